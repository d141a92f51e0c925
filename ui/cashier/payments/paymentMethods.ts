// The payment methods the dialogs offer, read from the settings service's answer.
import { isTruthyFlag, payloadList } from '../../services/cloudPayload';
import type { PaymentMethodLike } from '../verification/referenceRules';
import { parsedJson, recordOf, textOf } from '../values';

export interface PaymentMethodOption extends PaymentMethodLike {
  // The method key stored on payments (`name`, else the id).
  name: string;
  display_name: string;
}

// A method's key as stored: payments carry it to the cloud, which matches it letter for letter.
function keyOf(v: unknown): string | null {
  if (typeof v === 'string') return v.trim() === '' ? null : v;
  return textOf(v);
}

// The method a payment dialog opens on, whatever the one before was paid with.
export const CASH_METHOD = 'cash';

const isCash = (m: PaymentMethodOption) => m.name.trim().toLowerCase() === CASH_METHOD;

// The list in `data.data`, else in `data`; active ones only, cash first, the rest in the given order.
export function activePaymentMethods(answer: unknown): PaymentMethodOption[] {
  const methods = (payloadList(recordOf(answer)?.data, 'payment_methods') ?? []).flatMap((m): PaymentMethodOption[] => {
    if (!isTruthyFlag(m.is_active)) return [];
    const name = keyOf(m.name) ?? keyOf(m.id);
    if (!name) return [];
    return [{ ...m, name, display_name: textOf(m.display_name) ?? name }];
  });
  return [...methods.filter(isCash), ...methods.filter((m) => !isCash(m))];
}

export function methodNamed(methods: readonly PaymentMethodOption[], name: string | null | undefined): PaymentMethodOption | null {
  return methods.find((m) => m.name === name) ?? null;
}

// Where the money goes, for methods whose receipts are checked.
export function payToOf(method: PaymentMethodLike | null | undefined): string | null {
  const c = recordOf(parsedJson(method?.verification_config));
  return textOf(c?.pay_to) ?? textOf(c?.account_number);
}
