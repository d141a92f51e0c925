// Placeholder until the verification feed lands.
import type { PaymentVerificationFeed } from '../home/dashboardTypes';

export const VERIFICATION_POLL_MS = 30_000;

export function usePaymentVerificationFeed(): PaymentVerificationFeed {
  return { checks: [], byPaymentId: new Map(), loadError: null, refresh: async () => undefined, fixReference: async () => undefined };
}
