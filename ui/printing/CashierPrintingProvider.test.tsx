// The provider over the dashboard: the queue runs, and the station is offered, only while a
// cashier is signed in; the context is there for every role.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { manualTimers } from '../data/testing/manualTimers';
import { WAIT } from '../data/testing/wait';
import { printingLayer, type PrintingLayer } from './testing/printingLayer';

let t: PrintingLayer;
const quiet = () => () => undefined;
const deps = {
  realtime: { subscribeNewOrder: quiet, subscribeOrderUpdated: quiet, subscribeItemsAdded: quiet, subscribeReprint: quiet, subscribeReconnect: quiet },
  sync: { sync: async () => true },
  notify: { success: () => undefined, error: () => undefined, loading: () => undefined },
  timers: manualTimers(Date.now()),
};

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  t = await printingLayer(['Kitchen']);
  t.registry.setMainPrinter('Kitchen');
  await t.put('orders', {
    id: 'waiting',
    status: 'pending',
    payment_status: 'pending',
    created_at: new Date().toISOString(),
    items: [{ id: 'w-1', menu_item_name: 'Shiro', quantity: 1, subtotal: 90 }],
    is_printed: 0,
    synced: 1,
  });
});
afterEach(() => {
  cleanup();
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  t?.dispose();
});

async function renderAs(role: string) {
  const { AuthProvider } = await import('../data/AuthProvider');
  const { createAuthSession } = await import('../data/authSession');
  const session = await import('../data/session');
  const station = await import('../services/printStation');
  session.setSessionUser({ id: 'u1', username: 'x', role } as never);
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  const { CashierPrintingProvider, useCashierPrintingContext } = t.queue;
  function Status() {
    const ctx = useCashierPrintingContext();
    return <p>{ctx.qzStatus.connected ? 'printer ok' : 'printer down'}</p>;
  }
  const view = render(
    <AuthProvider session={auth}>
      <CashierPrintingProvider deps={deps}>
        <Status />
      </CashierPrintingProvider>
    </AuthProvider>,
  );
  return { view, station };
}

it('prints what waited for a cashier at sign-in and offers the station until the cashier leaves', async () => {
  const { view, station } = await renderAs('cashier');
  await screen.findByText('printer ok');
  await waitFor(() => expect(Number(t.order('waiting')?.is_printed)).toBe(1), WAIT);
  expect(t.printers.jobs.map((j) => j.printer)).toEqual(['Kitchen']);
  expect(station.getPrintStation()).not.toBeNull();
  view.unmount();
  expect(station.getPrintStation()).toBeNull();
});

it('keeps the queue off for other roles', async () => {
  const { station } = await renderAs('waiter');
  await screen.findByText('printer ok');
  await new Promise((r) => setTimeout(r, 50));
  expect(t.printers.jobs).toEqual([]);
  expect(station.getPrintStation()).toBeNull();
});

it('names the provider when the context is used outside it', async () => {
  function Orphan() {
    t.queue.useCashierPrintingContext();
    return null;
  }
  expect(() => render(<Orphan />)).toThrow('useCashierPrintingContext must be used within a CashierPrintingProvider');
});
