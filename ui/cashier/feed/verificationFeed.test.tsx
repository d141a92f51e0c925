// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The receipt-check feed over real SQLite and a devcloud, shown through the recent payments
// panel: shared checks, corrections online, offline and refused, and the load failures.
import { formatMoney } from '../../data/money';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { PaymentVerificationFeed, Row } from '../home/dashboardTypes';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

let toasts: string[];
let feed: PaymentVerificationFeed;
let payments: typeof import('../../services/payments');

beforeEach(async () => {
  const { notify } = await import('../../data/notify');
  payments = await import('../../services/payments');
  toasts = [];
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
  t.setOnline(true);
});
afterEach(async () => {
  cleanup();
  await payments?.settlePaymentPushes();
  await cloud.clearFaults();
});

let seq = 0;
const uid = (name: string) => `${name}-${Date.now().toString(36)}-${seq++}`;

async function transfer(extra: Row = {}): Promise<string> {
  const orderId = uid('order');
  await t.rows.upsertRow('orders', {
    id: orderId,
    order_number: 40 + seq,
    status: 'pending',
    payment_status: 'pending',
    total_amount: 120,
    created_at: new Date().toISOString(),
    items: [{ menu_item_id: 'm1', menu_item_name: 'Shiro', quantity: 1, subtotal: 120 }],
    synced: 1,
  });
  const created = await payments.paymentsAdapter.create({
    order_id: orderId,
    amount: 120,
    payment_method: 'telebirr',
    status: 'paid',
    processed_by: 'user-cashier',
    reference: 'CE12ABC3D4',
    ...extra,
  });
  await payments.settlePaymentPushes();
  return created.data.data!.payment.id as string;
}

const localPayments = (ids: string[]) => ids.map((id) => t.local('payments', 'id = ?', id)[0]);

async function showFeed(ids: string[], timers?: ManualTimers) {
  const { usePaymentVerificationFeed } = await import('./usePaymentVerificationFeed');
  const { RecentPaymentsPanel } = await import('./RecentPaymentsPanel');
  const rows = localPayments(ids);
  function Home() {
    feed = usePaymentVerificationFeed({ timers });
    const [open, setOpen] = useState<Set<string>>(new Set(ids));
    return (
      <RecentPaymentsPanel
        payments={rows}
        loading={false}
        expandedPaymentIds={open}
        loadingOrderIds={new Set()}
        orderDetailsById={{}}
        orderIndex={{ byId: new Map(), byRemoteId: new Map(), byLocalId: new Map() }}
        formatCurrency={(v) => formatMoney(v)}
        getOrderUnitBreakdown={(o) => ({ items: (o?.items as Row[]) ?? [], subtotal: 0 })}
        getItemSubtotalBirr={(i) => Number((i as Row)?.subtotal) || 0}
        getPaymentAmountForSelection={(p) => Number(p?.amount) || 0}
        toggleRecentPaymentDetails={(p) =>
          setOpen((s) => {
            const n = new Set(s);
            if (!n.delete(p.id)) n.add(p.id);
            return n;
          })
        }
        checksByPaymentId={feed.byPaymentId}
        onFixReference={feed.fixReference}
        checksLoadError={feed.loadError}
      />
    );
  }
  render(<Home />);
}

const rowsList = () => within(screen.getByRole('list', { name: 'Payments' })).getAllByRole('button', { expanded: true });
const fixSection = () => screen.queryByRole('region', { name: 'Payments that need a fix' });

describe('checks of the feed', () => {
  it('a check covering two payments is listed once among the fixes and shown on both rows', async () => {
    const batch = uid('batch');
    const a = await transfer({ reference_batch: batch });
    const b = await transfer({ reference_batch: batch });
    const alone = await transfer();
    await cloud.decideCheck(a, { status: 'not_found', provider_label: 'Telebirr' });
    await cloud.decideCheck(alone, { status: 'verified' });
    await showFeed([a, b, alone]);
    await waitFor(() => expect(fixSection()).not.toBeNull());
    expect(feed.byPaymentId.get(a)).toBe(feed.byPaymentId.get(b));
    expect(feed.byPaymentId.get(a)!.payments.map((p) => p.id).sort()).toEqual([a, b].sort());
    const section = fixSection()!;
    expect(within(section).getByRole('heading').textContent).toBe('1 payment needs a fix');
    expect(within(section).getAllByRole('listitem')).toHaveLength(1);
    expect(within(section).getByText('240.00 Birr · Telebirr')).toBeTruthy();
    expect(within(section).getByText('Not found')).toBeTruthy();
    const chips = rowsList().map((r) => within(r).queryByTitle(/^No receipt found for this reference · CE12ABC3D4$/));
    expect(chips.map(Boolean)).toEqual([true, true, false]);
    expect(within(rowsList()[2]).getByTitle(/^Receipt matches the bill/).textContent).toBe('Verified');
  });

  it('a fix on one payment of a shared check restarts it for both, its earlier reference named once', async () => {
    const batch = uid('batch');
    const a = await transfer({ reference_batch: batch });
    const b = await transfer({ reference_batch: batch });
    await cloud.decideCheck(a, { status: 'not_found' });
    await showFeed([a, b]);
    await waitFor(() => expect(fixSection()).not.toBeNull());
    const input = within(fixSection()!).getByLabelText('Transaction reference');
    fireEvent.change(input, { target: { value: 'CE99XYZ1234' } });
    fireEvent.submit(input.closest('form')!);
    await waitFor(() => expect(feed.byPaymentId.get(b)?.reference).toBe('CE99XYZ1234'));
    expect(feed.byPaymentId.get(a)).toBe(feed.byPaymentId.get(b));
    expect(fixSection()).toBeNull();
    // Both stored payments carry the new reference, so a later push of either keeps it.
    expect(localPayments([a, b]).map((p) => [p.reference, p.verification_status])).toEqual([
      ['CE99XYZ1234', 'pending'],
      ['CE99XYZ1234', 'pending'],
    ]);
    const earlier = screen.getAllByText(/^Earlier:/).map((e) => e.textContent);
    expect(earlier).toHaveLength(2);
    for (const text of earlier) expect(text).toMatch(/^Earlier: CE12ABC3D4( \([^,]+\))?$/);
  });

  it('loadError: no answer is offline, an error answer is server; the reference-only note follows', async () => {
    // Made offline, never pushed: the cloud has no check for it.
    t.setOnline(false);
    const id = await transfer();
    t.setOnline(true);
    await cloud.fault({ mode: 'down', method: 'GET', path: '/api/payment-verifications/recent', times: 1 });
    await cloud.fault({ mode: 'status', status: 500, method: 'GET', path: '/api/payment-verifications/recent', times: 1 });
    const cases: [string, string][] = [
      ['offline', 'Check details show when the till is online. A fix is sent when it reconnects.'],
      ['server', "Couldn't load the check from the server. It may need updating."],
      [null as never, "No check found for this payment (older than a day, or this method isn't checked)."],
    ];
    // Each refresh meets the next fault: first the one without an answer.
    const timers = manualTimers();
    await showFeed([id], timers);
    for (const [i, [error, note]] of cases.entries()) {
      if (i > 0) await act(async () => feed.refresh());
      await waitFor(() => expect(feed.loadError).toBe(error));
      expect(screen.getByText(note)).toBeTruthy();
    }
  });

  it('reads odd checks from the cloud without failing: non-records left out, checks without payments kept under no payment', async () => {
    const id = await transfer();
    const odd = [null, 7, 'x', { id: 'no-payments', status: 'not_found', editable: true }, { id: 'bad-payments', status: 'duplicate', payments: 'p1' }];
    await cloud.fault({ mode: 'status', status: 200, method: 'GET', path: '/api/payment-verifications/recent', times: 1, body: { status: 'success', verifications: odd } });
    await showFeed([id], manualTimers());
    await waitFor(() => expect(feed.checks.map((c) => c.id)).toEqual(['no-payments', 'bad-payments']));
    expect(feed.byPaymentId.size).toBe(0);
    expect(feed.loadError).toBeNull();
    expect(screen.getByText(/^No check found for this payment/)).toBeTruthy();
  });

  it('going offline switches the note of a reference-only row within one polling interval', async () => {
    t.setOnline(false);
    const id = await transfer();
    t.setOnline(true);
    const { VERIFICATION_POLL_MS } = await import('./usePaymentVerificationFeed');
    const timers = manualTimers();
    await showFeed([id], timers);
    await waitFor(() => expect(screen.getByText(/^No check found for this payment/)).toBeTruthy());
    t.setOnline(false);
    await act(async () => timers.advance(VERIFICATION_POLL_MS - 1));
    expect(screen.queryByText(/^Check details show when the till is online/)).toBeNull();
    await act(async () => timers.advance(1));
    await waitFor(() => expect(screen.getByText('Check details show when the till is online. A fix is sent when it reconnects.')).toBeTruthy());
    expect(timers.pending()).toHaveLength(1);
    cleanup();
    expect(timers.pending()).toHaveLength(0);
  });
});

describe('corrections', () => {
  it.each([
    {
      what: 'made offline: queued, checked once the till is back',
      decide: { status: 'not_found' },
      before: () => t.setOnline(false),
      typed: 'CE99XYZ1234',
      toast: 'ok: Saved. It will be checked when the till is back online.',
    },
    {
      what: 'refused by the cloud: its message',
      decide: { status: 'not_found' },
      before: (id: string) => cloud.decideCheck(id, { status: 'verified' }),
      typed: 'CE99XYZ1234',
      toast: 'error: The reference is locked once accepted',
    },
    {
      what: 'checked again and verified',
      decide: { status: 'verified', editable: true },
      before: () => undefined,
      typed: null,
      toast: 'ok: Reference verified',
    },
    {
      what: 'a new reference, checked afresh',
      decide: { status: 'duplicate' },
      before: () => undefined,
      typed: 'CE99XYZ1235',
      toast: 'ok: Reference updated',
    },
  ])('a fix $what', async ({ decide, before, typed, toast }) => {
    const id = await transfer();
    await cloud.decideCheck(id, decide);
    await showFeed([id]);
    await waitFor(() => expect(feed.byPaymentId.get(id)?.status).toBe(decide.status));
    const input = within(rowsList()[0].parentElement!.querySelector('[role=region]') as HTMLElement).getByLabelText('Transaction reference');
    if (typed) fireEvent.change(input, { target: { value: typed } });
    await before(id);
    fireEvent.submit(input.closest('form')!);
    await waitFor(() => expect(toasts).toEqual([toast]));
    const check = (await cloud.api('GET', `/payment-verifications/payments/${id}`, { token: t.enrollment.getDeviceToken()! })).body.verification;
    if (toast.includes('Saved')) {
      expect(check.reference).toBe('CE12ABC3D4');
      expect(t.local('payments', 'id = ?', id)[0]).toMatchObject({ reference: 'CE99XYZ1234', verification_status: 'pending' });
      t.setOnline(true);
      await act(async () => feed.refresh());
      await waitFor(() => expect(feed.byPaymentId.get(id)?.reference).toBe('CE99XYZ1234'));
      expect(feed.byPaymentId.get(id)!.payments[0].reference_history).toEqual([{ reference: 'CE12ABC3D4', changed_by_name: expect.any(String) }]);
    } else if (toast.startsWith('error')) {
      expect(check).toMatchObject({ reference: 'CE12ABC3D4', status: 'verified' });
    } else {
      expect(check.reference).toBe(typed ?? 'CE12ABC3D4');
      await waitFor(() => expect(feed.byPaymentId.get(id)?.reference).toBe(check.reference));
    }
  });
});
