// An organization's credit changed in the cloud (an order of it confirmed and charged): every
// screen that shows balances, the credit bar or the ledger reads them again.
export const ORG_CREDIT_CHANGED_EVENT = 'organizations:credit-changed';

export interface OrgCreditChange {
  organization_id: string | null;
  order_id: string | null;
}

export function announceOrgCreditChange(change: OrgCreditChange): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent<OrgCreditChange>(ORG_CREDIT_CHANGED_EVENT, { detail: change }));
}

// Calls the listener on each change until the returned function is called.
export function onOrgCreditChange(listener: (change: OrgCreditChange) => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  const handle = (e: Event) => listener(((e as CustomEvent<OrgCreditChange>).detail ?? { organization_id: null, order_id: null }) as OrgCreditChange);
  window.addEventListener(ORG_CREDIT_CHANGED_EVENT, handle);
  return () => window.removeEventListener(ORG_CREDIT_CHANGED_EVENT, handle);
}
