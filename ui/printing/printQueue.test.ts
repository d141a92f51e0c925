// The cashier's print queue over real SQLite, the real ticket operations and scripted printers;
// the loop's timers and clock are manual.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import { WAIT } from '../data/testing/wait';
import type { NotifyOptions } from '../data/notify';
import type { PrintQueue, PrintQueueDeps } from './printQueue';
import { LIST_CMD, printingLayer, quietRealtime, type PrintingLayer } from './testing/printingLayer';

const UUID = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
let t: PrintingLayer;
let timers: ManualTimers;
let queues: PrintQueue[];
let toasts: string[];
let toastOptions: (NotifyOptions | undefined)[];
let refreshes: number;
let stations: (object | null)[];

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  t = await printingLayer(['Kitchen', 'Bar', 'Butchery']);
  timers = manualTimers(Date.now());
  queues = [];
  toasts = [];
  toastOptions = [];
  refreshes = 0;
  stations = [];
  await t.put('menuItems', { id: 'm-steak', main_category: 'Kitchen' });
  await t.put('menuItems', { id: 'm-beer', main_category: 'Bar' });
  t.registry.setDepartmentPrinterMap({ kitchen: 'Kitchen', bar: 'Bar' });
});
afterEach(() => {
  for (const q of queues) q.stop();
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  t?.dispose();
});

function makeQueue(extra: PrintQueueDeps = {}): PrintQueue {
  const events = new EventTarget();
  events.addEventListener(t.queue.REFRESH_EVENT, () => refreshes++);
  const note = (kind: string) => (message: string, options?: NotifyOptions) => {
    toasts.push(`${kind}: ${message}`);
    toastOptions.push(options);
  };
  const q = t.queue.createPrintQueue({
    realtime: quietRealtime,
    sync: { sync: async () => true },
    notify: { success: note('success'), error: note('error'), loading: note('loading') },
    events,
    timers,
    now: timers.now,
    ledger: t.ledger.createPrintLedger({ now: timers.now }),
    setStation: (s) => void stations.push(s),
    ...extra,
  });
  queues.push(q);
  return q;
}

async function putOrder(id: string, extra: Record<string, unknown> = {}) {
  await t.put('orders', {
    id,
    order_number: 7,
    status: 'pending',
    payment_status: 'pending',
    table_number: '4',
    created_at: new Date(timers.now()).toISOString(),
    items: [
      { id: `${id}-1`, menu_item_id: 'm-steak', menu_item_name: 'Steak', quantity: 1, subtotal: 300, status: 'pending' },
      { id: `${id}-2`, menu_item_id: 'm-beer', menu_item_name: 'Beer', quantity: 2, subtotal: 100, status: 'pending' },
    ],
    is_printed: 0,
    synced: 1,
    ...extra,
  });
}

const printersOfJobs = () => t.printers.jobs.map((j) => j.printer).sort();
const printedFlag = (id: string) => Number(t.order(id)?.is_printed);

describe('orders poll', () => {
  it('marks an order the ledger has without printing it again, and prints the others once', async () => {
    const q = makeQueue();
    await putOrder('o-1');
    await putOrder('o-2');
    t.ledger.createPrintLedger().record('o-1');
    await q.pollUnprintedOrders();
    expect(printedFlag('o-1')).toBe(1);
    expect(printedFlag('o-2')).toBe(1);
    expect(printersOfJobs()).toEqual(['Bar', 'Kitchen']);
    expect(toasts).toEqual(['success: Order #7 printed (table 4)']);
    // Drawn with the kit's printer icon, one toast however many orders print at once.
    expect(toastOptions).toEqual([expect.objectContaining({ id: t.queue.ORDER_PRINTED_TOAST_ID, icon: expect.anything() })]);
    expect(refreshes).toBe(1);
    await q.pollUnprintedOrders();
    expect(t.printers.jobs).toHaveLength(2);
  });

  it('reprints a printed order when forced, only the department asked for', async () => {
    const q = makeQueue();
    await putOrder('o-3');
    expect(await q.printOrderImmediately('o-3')).toBe(true);
    expect(await q.printOrderImmediately('o-3')).toBe(true);
    expect(printersOfJobs()).toEqual(['Bar', 'Kitchen']);
    t.printers.jobs.length = 0;
    expect(await q.printOrderImmediately('o-3', { force: true, department: 'Bar' })).toBe(true);
    expect(printersOfJobs()).toEqual(['Bar']);
    expect(toasts.filter((m) => m === 'success: Order printed successfully')).toHaveLength(2);
    expect(toastOptions.every((o) => o?.icon)).toBe(true);
  });

  it('backs off 4, 8, 16, 30 and 30 s while the orders cannot be read, and is back to 2 s after one success', async () => {
    const q = makeQueue();
    const db = t.bridge.connection();
    db.exec('ALTER TABLE orders RENAME TO orders_away');
    const gaps: number[] = [];
    let last = timers.now();
    const nextGap = async () => {
      await vi.waitFor(() => expect(timers.pending()).toHaveLength(1), WAIT);
      const at = timers.pending()[0].at;
      gaps.push((at - last) / 1000);
      last = at;
    };
    q.start();
    for (let i = 0; i < 5; i++) {
      await nextGap();
      if (i === 4) db.exec('ALTER TABLE orders_away RENAME TO orders');
      timers.advance(last - timers.now());
    }
    await nextGap();
    expect(gaps).toEqual([4, 8, 16, 30, 30, 2]);
  });

  it('lists an order as stuck after its third failure, whatever its id looks like, and forgets it once printed', async () => {
    const q = makeQueue();
    await putOrder(UUID, { table_number: '9' });
    await putOrder('42');
    t.printers.refuse.set('Kitchen', 'paper out');
    t.printers.refuse.set('Bar', 'paper out');
    for (let i = 0; i < 3; i++) await q.pollUnprintedOrders();
    expect(q.state().stuckPrintOrders).toEqual([
      { id: UUID, table_number: '9', attempts: 3, error: 'Printing failed on "Kitchen", "Bar": paper out' },
      { id: '42', table_number: '4', attempts: 3, error: 'Printing failed on "Kitchen", "Bar": paper out' },
    ]);
    expect(q.state().qzStatus).toEqual({ connected: false, error: 'Printing failed on "Kitchen", "Bar": paper out' });
    // The failure toast at most once per 30 s.
    expect(toasts.filter((m) => m.startsWith('error: Thermal printer printing failed: '))).toHaveLength(1);
    expect(printedFlag(UUID)).toBe(0);

    t.printers.refuse.clear();
    expect(await q.retryStuckPrint(UUID)).toBe(true);
    expect(q.state().stuckPrintOrders.map((s) => s.id)).toEqual(['42']);
    expect(q.state().qzStatus).toEqual({ connected: true, error: null });
    expect(printedFlag(UUID)).toBe(1);
  });

  it('retries only the printer that failed, also after a restart, and a forced reprint prints everywhere', async () => {
    t.registry.setDepartmentPrinterMap({ kitchen: { stations: [{ label: 'GRILL', printer: 'Butchery' }, { label: 'HOT', printer: 'Kitchen' }] }, bar: 'Bar' });
    await putOrder('o-5');
    t.printers.refuse.set('Kitchen', 'cover open');
    await makeQueue().pollUnprintedOrders();
    expect(printersOfJobs()).toEqual(['Bar', 'Butchery']);
    expect(printedFlag('o-5')).toBe(0);

    // A new sign-in: a fresh queue over the same storage.
    queues[0].stop();
    const q = makeQueue();
    await q.pollUnprintedOrders();
    expect(printersOfJobs()).toEqual(['Bar', 'Butchery']);
    t.printers.refuse.clear();
    await q.pollUnprintedOrders();
    expect(printersOfJobs()).toEqual(['Bar', 'Butchery', 'Kitchen']);
    expect(printedFlag('o-5')).toBe(1);
    expect(t.ledger.createPrintLedger().targetsOf('o-5')).toEqual([]);

    t.printers.jobs.length = 0;
    expect(await q.printOrderImmediately('o-5', { force: true })).toBe(true);
    expect(printersOfJobs()).toEqual(['Bar', 'Butchery', 'Kitchen']);
  });

  it('lets print-now wait for the attempt in flight and answer its outcome', async () => {
    const q = makeQueue();
    await putOrder('o-6', { items: [{ id: 'x', menu_item_id: 'm-steak', menu_item_name: 'Steak', quantity: 1, subtotal: 1 }] });
    t.printers.hold.add('Kitchen');
    t.printers.refuse.set('Kitchen', 'jammed');
    const poll = q.pollUnprintedOrders();
    await vi.waitFor(() => expect(t.printers.held()).toBe(1), WAIT);
    let answered: boolean | null = null;
    const now = q.printOrderImmediately('o-6').then((v) => (answered = v));
    await new Promise((r) => setTimeout(r, 20));
    expect(answered).toBeNull();
    t.printers.release();
    await poll;
    await now;
    expect(answered).toBe(false);
    expect(printedFlag('o-6')).toBe(0);
  });

  it('prints nothing of the loop where this till is not the branch station, but what its cashier asks for', async () => {
    t.registry.setStationPrintsBranchTickets(false);
    const q = makeQueue();
    await putOrder('o-7');
    await t.put('itemAdditions', { id: 'add-1', order_id: 'o-7', items: [{ id: 'y', menu_item_id: 'm-beer', quantity: 1 }], printed: 0, synced: 1 });
    q.start();
    await vi.waitFor(() => expect(timers.pending()).toHaveLength(1), WAIT);
    timers.advance(2_000);
    await vi.waitFor(() => expect(timers.pending()).toHaveLength(1), WAIT);
    await q.pollUnprintedItemAdditions();
    expect(await q.printOrderImmediately('o-7', { force: true }, 'station')).toBe(false);
    expect(t.printers.jobs).toEqual([]);
    expect(stations).toEqual([]);
    expect(printedFlag('o-7')).toBe(0);

    expect(await q.printOrderImmediately('o-7')).toBe(true);
    expect(printersOfJobs()).toEqual(['Bar', 'Kitchen']);

    // Turned on again: the next cycle takes the station and prints the addition.
    t.registry.setStationPrintsBranchTickets(true);
    timers.advance(2_000);
    await vi.waitFor(() => expect(t.printers.jobs).toHaveLength(3), WAIT);
    expect(stations).toHaveLength(1);
    q.stop();
    expect(stations).toEqual([expect.any(Object), null]);
  });

  it('lists the printers once for the orders of a pass, and afresh for the next pass', async () => {
    const q = makeQueue();
    // More orders than print at the same time: the later ones start after the first listing.
    const count = t.queue.ORDERS_AT_ONCE + 4;
    for (let i = 0; i < count; i++) await putOrder(`o-pass-${i}`);
    const listings = () => t.bridge.calls.filter((c) => c.cmd === LIST_CMD).length;
    await q.pollUnprintedOrders();
    expect(t.printers.jobs).toHaveLength(2 * count);
    expect(listings()).toBe(1);
    // A printer that shows up is used by the next pass.
    t.printers.names.push('Grill');
    t.registry.setDepartmentPrinterMap({ kitchen: 'Grill', bar: 'Bar' });
    await putOrder('o-16');
    await q.pollUnprintedOrders();
    expect(listings()).toBe(2);
    expect(t.printers.jobsFor('Grill')).toHaveLength(1);
  });

  it('prints orders stored from the cloud at once, not on its next round', async () => {
    const q = makeQueue();
    q.start();
    await vi.waitFor(() => expect(timers.pending()).toHaveLength(1), WAIT);
    const { persistServerOrders } = await import('../services/orderSync');
    await persistServerOrders([
      {
        id: 'o-17',
        order_number: 8,
        status: 'pending',
        payment_status: 'pending',
        table_number: '2',
        created_at: new Date(timers.now()).toISOString(),
        items: [{ id: 'o-17-1', menu_item_id: 'm-steak', menu_item_name: 'Steak', quantity: 1, subtotal: 300, status: 'pending' }],
      },
    ]);
    await vi.waitFor(() => expect(printedFlag('o-17')).toBe(1), WAIT);
    expect(printersOfJobs()).toEqual(['Kitchen']);
    expect(timers.pending()).toHaveLength(1);
  });
});

describe('additions and cancellations', () => {
  it('keeps an addition without a routed printer unprinted and prints it once a printer is routed', async () => {
    // Unrouted departments print on the active printer, here one the plugin does not list.
    t.registry.setDepartmentPrinterMap({ kitchen: 'Gone' });
    const q = makeQueue();
    await putOrder('o-8');
    await t.put('itemAdditions', { id: 'add-2', order_id: 'o-8', items: JSON.stringify([{ id: 'z', menu_item_id: 'm-beer', menu_item_name: 'Beer', quantity: 1 }]), printed: 0, synced: 1 });
    await q.pollUnprintedItemAdditions();
    const printed = () => Number((t.bridge.connection().prepare('SELECT printed FROM itemAdditions WHERE id = ?').get('add-2') as { printed: number }).printed);
    expect(printed()).toBe(0);
    expect(t.ledger.createPrintLedger().has('addition:add-2')).toBe(false);
    expect(t.printers.jobs).toEqual([]);

    t.registry.setDepartmentPrinterMap({ kitchen: 'Gone', bar: 'Bar' });
    await q.pollUnprintedItemAdditions();
    expect(printed()).toBe(1);
    expect(printersOfJobs()).toEqual(['Bar']);
    expect(toasts).toContain('success: Added items printed');
  });

  it('prints cancellation tickets of the last 24 hours once, only while the branch asks for them', async () => {
    const q = makeQueue();
    const hoursAgo = (h: number) => new Date(Date.now() - h * 3_600_000).toISOString();
    await putOrder('o-old', { status: 'cancelled', is_printed: 1, updated_at: hoursAgo(25) });
    await putOrder('o-new', { status: 'cancelled', is_printed: 1, updated_at: hoursAgo(1) });
    await putOrder('o-item', {
      status: 'pending',
      is_printed: 1,
      items: [{ id: 'gone', menu_item_id: 'm-beer', menu_item_name: 'Beer', quantity: 1, status: 'cancelled', cancelled_at: hoursAgo(2) }],
    });
    await q.pollCancellations();
    await q.pollItemCancellations();
    expect(t.printers.jobs).toEqual([]);

    await t.settings.writeSetting('print_cancelled_order_tickets', 'true');
    for (let i = 0; i < 2; i++) {
      await q.pollCancellations();
      await q.pollItemCancellations();
    }
    expect(printersOfJobs()).toEqual(['Bar', 'Bar', 'Kitchen']);
    const ledger = t.ledger.createPrintLedger();
    expect(['cancel:o-new', 'cancel:o-old', 'item-cancel:gone'].map((k) => ledger.has(k))).toEqual([true, false, true]);
    expect(toasts).toEqual(['success: Cancelled order ticket printed', 'success: Cancelled item ticket printed']);
    expect(toastOptions.map((o) => Boolean(o?.icon))).toEqual([true, true]);
  });
});

describe('the printed ledger', () => {
  it('keeps the 2,000 newest fresh entries plus the new key, and reads anything odd as empty', () => {
    const now = Date.parse('2026-12-19T12:00:00Z');
    const ledger = t.ledger.createPrintLedger({ now: () => now });
    const stored: Record<string, unknown> = { stale: now - 259_200_001, odd: 'yesterday' };
    for (let i = 0; i < 2_001; i++) stored[`o-${i}`] = now - 1_000 - i;
    localStorage.setItem(t.ledger.PRINTED_LEDGER_KEY, JSON.stringify(stored));
    ledger.record(' fresh ');
    const kept = JSON.parse(localStorage.getItem(t.ledger.PRINTED_LEDGER_KEY)!);
    expect(Object.keys(kept)).toHaveLength(2_001);
    expect(kept.fresh).toBe(now);
    expect(['o-0', 'o-1999', 'o-2000', 'stale', 'odd'].map((k) => k in kept)).toEqual([true, true, false, false, false]);
    expect(ledger.has('o-0')).toBe(true);
    expect(ledger.has('  ')).toBe(false);

    for (const bad of ['[1,2]', '{broken', '"text"', 'null']) {
      localStorage.setItem(t.ledger.PRINTED_LEDGER_KEY, bad);
      localStorage.setItem(t.ledger.PRINT_TARGETS_KEY, bad);
      expect(ledger.has('fresh'), bad).toBe(false);
      expect(ledger.targetsOf('fresh'), bad).toEqual([]);
    }
    ledger.rememberTargets('o-9', ['Bar', '', 'Bar']);
    expect(ledger.targetsOf('o-9')).toEqual(['Bar']);
  });
});
