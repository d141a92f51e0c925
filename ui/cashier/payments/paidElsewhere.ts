// An order paid somewhere else while this till had it open for payment: the payment dialog closes
// and says where, by whom and when, rather than letting the cashier take the money a second time.
import { useEffect, useRef } from 'react';
import { notify } from '../../data/notify';
import { whoPaidOrder, type OrderPayer } from '../../services/paymentTaker';
import { realIntervalTimers, type IntervalTimers } from '../intervalTimers';
import { clockTimeOf } from '../verification/referenceRules';

// Peer merges and the cloud's pulls announce themselves; the look at the local rows every few
// seconds covers any write that does not.
export const PAID_ELSEWHERE_CHECK_MS = 2_000;
export const PAID_ELSEWHERE_TOAST_MS = 8_000;
const CHANGE_EVENTS = ['local-data-changed', 'cashier:refresh-dashboard'] as const;

// "Paid on Till B by Hana at 17:53"; the parts not known are left out.
export function paidElsewhereText(taker: OrderPayer): string {
  const till = taker.till ? `Till ${taker.till}` : taker.here ? 'this till' : 'another till';
  const by = taker.cashier ? ` by ${taker.cashier}` : '';
  const time = clockTimeOf(taker.at);
  return `Paid on ${till}${by}${time ? ` at ${time}` : ''}`;
}

export type PaidLookup = (orderId: string) => Promise<OrderPayer | null>;

// The cashier's refusal of a second payment, naming the payment that won when this till holds it.
export async function alreadyPaidText(orderId: unknown, lookup: PaidLookup = whoPaidOrder): Promise<string> {
  const id = orderId === null || orderId === undefined ? '' : String(orderId);
  try {
    const taker = id ? await lookup(id) : null;
    if (taker) return paidElsewhereText(taker);
  } catch {
    // the plain refusal below
  }
  return 'Payment already created for this order';
}

export interface PaidElsewhereWatch {
  open: boolean;
  orderId: string | null;
  // While this dialog's own payment is written the order turns paid here; that is no news.
  busy: boolean;
  close: () => void;
  timers?: IntervalTimers;
  lookup?: PaidLookup;
}

export function usePaidElsewhere({ open, orderId, busy, close, timers = realIntervalTimers, lookup = whoPaidOrder }: PaidElsewhereWatch): void {
  const latest = useRef({ busy, close, lookup });
  latest.current = { busy, close, lookup };
  useEffect(() => {
    if (!open || !orderId) return;
    let live = true;
    let told = false;
    const check = async () => {
      if (latest.current.busy || told) return;
      let taker: OrderPayer | null = null;
      try {
        taker = await latest.current.lookup(orderId);
      } catch {
        return;
      }
      if (!live || !taker || latest.current.busy || told) return;
      told = true;
      latest.current.close();
      notify.message(paidElsewhereText(taker), { id: `paid-elsewhere-${orderId}`, duration: PAID_ELSEWHERE_TOAST_MS });
    };
    void check();
    const onChange = () => void check();
    for (const name of CHANGE_EVENTS) window.addEventListener(name, onChange);
    const handle = timers.setInterval(() => void check(), PAID_ELSEWHERE_CHECK_MS);
    return () => {
      live = false;
      for (const name of CHANGE_EVENTS) window.removeEventListener(name, onChange);
      timers.clearInterval(handle);
    };
  }, [open, orderId, timers]);
}
