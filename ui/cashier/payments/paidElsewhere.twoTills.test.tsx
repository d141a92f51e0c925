// A payment dialog open on one till while another till of the branch pays the same order: it
// closes and says where, by whom and when. Two tills' data layers, the dialog rendered on Till B.
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { takeOrder, twoTills, type Till, type Tills } from '../../lan/testing/twoTills';
import type { IntervalTimers } from '../intervalTimers';

let net: Tills;
let ticks: (() => void)[];
const timers: IntervalTimers = {
  setInterval: (fn) => {
    ticks.push(fn);
    return fn;
  },
  clearInterval: (h) => {
    ticks = ticks.filter((f) => f !== h);
  },
};

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  ticks = [];
  net = await twoTills();
  net.a.crossTill.setTillCode('A');
  net.b.crossTill.setTillCode('B');
  for (const t of net.tills) await t.rows.upsertRow('users', { id: 'user-hana', full_name: 'Hana', username: 'hana', role: 'cashier' });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  net.dispose();
});

const hhmm = (iso: unknown) => {
  const d = new Date(String(iso));
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

// The dialog as Till B's home mounts it (the last till built: its modules are the ones imported here).
async function openOnB(order: Record<string, unknown>) {
  const { ConfirmPaymentDialog } = await import('./ConfirmPaymentDialog');
  const { whoPaidOrder } = await import('../../services/paymentTaker');
  const closes: boolean[] = [];
  function Screen() {
    const [open, setOpen] = useState(true);
    const [method, setMethod] = useState('cash');
    return (
      <ConfirmPaymentDialog
        open={open}
        onOpenChange={(next) => {
          closes.push(next);
          setOpen(next);
        }}
        confirmProcessPaymentOrder={order}
        isBlockingPaymentUi={false}
        isProcessing={false}
        paymentMethod={method}
        setPaymentMethod={setMethod}
        onConfirm={() => undefined}
        formatCurrency={(n) => `${n.toFixed(2)} Birr`}
        paidWatch={{ timers, lookup: whoPaidOrder }}
      />
    );
  }
  render(<Screen />);
  await screen.findByRole('button', { name: /^Confirm / });
  return closes;
}

async function payOnA(a: Till, orderId: string) {
  const created = (await a.payments.paymentsAdapter.create({ order_id: orderId, amount: 90, payment_method: 'cash', status: 'paid', processed_by: 'user-hana' })) as any;
  return String(created.data.data.payment.id);
}

describe('a payment dialog whose order another till paid', () => {
  it.each([
    // B's own order: A's payment is forwarded to B and written there; B's dialog sees it on its next look.
    { taken: 'B', reaches: 'the till that took it writes the forwarded payment' },
    // A's order, paid on A: B hears of it by peer sync, and the merge tells the dialog at once.
    { taken: 'A', reaches: 'peer sync brings the payment' },
  ])('closes with where, by whom and when (order taken on $taken: $reaches)', async ({ taken }) => {
    const { a, b } = net;
    const owner = taken === 'A' ? a : b;
    const order = await takeOrder(owner);
    const other = owner === a ? b : a;
    await other.peerSync.pullFromPeer(owner.serverId);
    expect(other.localById('orders', String(order.id))).toBeTruthy();

    const closes = await openOnB(b.localById('orders', String(order.id))!);
    const paymentId = await payOnA(a, String(order.id));
    await net.settle();
    if (taken === 'A') {
      await act(async () => {
        await b.peerSync.pullFromPeer(a.serverId);
      });
    } else {
      await act(async () => {
        for (const tick of ticks) tick();
      });
    }
    const stored = b.localById('payments', paymentId)!;
    expect(stored).toMatchObject({ paid_on_till_code: "A", processed_by_name: "Hana" });
    const text = `Paid on Till A by Hana at ${hhmm(stored.paid_at)}`;
    await waitFor(() => expect(b.toasts).toContain(`plain: ${text}`));
    expect(closes).toEqual([false]);
    expect(screen.queryByRole('button', { name: /^Confirm / })).toBeNull();
  });

  it("a till's refusal of a second payment names the payment that won", async () => {
    const { a, b } = net;
    const order = await takeOrder(b);
    await a.peerSync.pullFromPeer(b.serverId);
    const paymentId = await payOnA(a, String(order.id));
    await net.settle();
    const { alreadyPaidText } = await import('./paidElsewhere');
    const stored = b.localById('payments', paymentId)!;
    expect(await alreadyPaidText(order.id)).toBe(`Paid on Till A by Hana at ${hhmm(stored.paid_at)}`);
    // An order this till does not know as paid keeps the plain refusal.
    expect(await alreadyPaidText('no-such-order')).toBe('Payment already created for this order');
  });
});
