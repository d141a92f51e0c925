// Which tickets the print queue sends, and to which printer, over real SQLite, the real orders
// service and ticket operations and scripted printers: paid, cancelled, added to, backed up,
// retried, reprinted, restarted. Each ticket is named by what it says.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import { WAIT } from '../data/testing/wait';
import type { PrintQueue } from './printQueue';
import type { ImageSection, ReceiptElement } from './types';
import { drawn } from './testing/drawnTickets';
import { printingLayer, quietRealtime, type PrintingLayer } from './testing/printingLayer';

vi.mock('./receiptRenderer', (orig) => import('./testing/drawnTickets').then((m) => m.recordingRenderer(orig)));

let t: PrintingLayer;
let timers: ManualTimers;
let queue: PrintQueue | null;

beforeEach(async () => {
  drawn.list = [];
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  t = await printingLayer(['Kitchen', 'Bar', 'Front']);
  timers = manualTimers(Date.now());
  queue = null;
  await t.put('menuItems', { id: 'm-steak', main_category: 'Kitchen' });
  await t.put('menuItems', { id: 'm-beer', main_category: 'Bar' });
});
afterEach(() => {
  queue?.stop();
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  t?.dispose();
});

// A fresh queue, as after a sign-in or a restart: only the database and storage carry over.
function freshQueue(): PrintQueue {
  queue?.stop();
  queue = t.queue.createPrintQueue({
    realtime: quietRealtime,
    sync: { sync: async () => true },
    notify: { success: () => undefined, error: () => undefined, loading: () => undefined },
    events: null,
    timers,
    now: timers.now,
    ledger: t.ledger.createPrintLedger({ now: timers.now }),
    setStation: () => undefined,
  });
  return queue;
}

const steak = (qty: number) => ({ menu_item_id: 'm-steak', menu_item_name: 'Steak', quantity: qty, unit_price: 300, subtotal: 300 * qty });
const beer = (qty: number) => ({ menu_item_id: 'm-beer', menu_item_name: 'Beer', quantity: qty, unit_price: 50, subtotal: 50 * qty });

async function putOrder(extra: Record<string, unknown> = {}) {
  await t.put('orders', {
    id: 'o-1',
    order_number: 7,
    status: 'pending',
    payment_status: 'pending',
    table_number: '4',
    created_at: new Date().toISOString(),
    items: [
      { id: 'l-1', status: 'pending', ...steak(1) },
      { id: 'l-2', status: 'pending', ...beer(2) },
    ],
    total_amount: 400,
    is_printed: 0,
    synced: 1,
    ...extra,
  });
}

// What a ticket says: its banner, its label and its item lines ("bill" for the customer bill).
function describeTicket(elements: ReceiptElement[]): string {
  if (JSON.stringify(elements).includes('TO PAY')) return 'bill';
  const banner = elements.find((e) => e.kind === 'banner') as Extract<ReceiptElement, { kind: 'banner' }> | undefined;
  const rows = elements.filter((e): e is Extract<ReceiptElement, { kind: 'row' }> => e.kind === 'row');
  const head = rows[0];
  const label = head ? head.cells[1].split(' · ').pop() : '?';
  const lines = rows.slice(1).map((r) => `${r.cells[0].replace(' ×', '')}×${r.cells[1]}`);
  return [banner?.text, label, ...lines].filter(Boolean).join(' ');
}

// Every ticket each printer received, in order.
function received(): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const job of t.printers.jobs) {
    const list = (out[job.printer] ??= []);
    let first: string | null = null;
    for (const s of job.sections) {
      if ('Cut' in s) {
        if (first) list.push(first);
        first = null;
      } else if (first === null) {
        const data = (s as ImageSection).Image.data;
        const found = drawn.list.find((d) => d.pages.includes(data));
        first = found ? describeTicket(found.elements) : 'unknown image';
      }
    }
  }
  return out;
}

type Step =
  | 'poll'
  | 'restart'
  | 'pay'
  | 'cancel'
  | 'accept'
  | 'release'
  | 'cloudCopy'
  | { refuse: string[] }
  | { hold: string[] }
  | { list: string[] }
  | { add: Record<string, unknown>[] }
  | { addWhileHeld: Record<string, unknown>[] }
  | { reprint: string | null }
  | { retryStuck: true };

interface Case {
  name: string;
  route: Record<string, unknown>;
  backup?: boolean;
  bill?: string;
  steps: Step[];
  expected: Record<string, string[]>;
  printed: boolean;
}

const twoPrinters = { kitchen: 'Kitchen', bar: 'Bar' };

const cases: Case[] = [
  {
    name: 'printer off, order paid, printer on: printed once',
    route: twoPrinters,
    steps: [{ refuse: ['Kitchen', 'Bar'] }, 'poll', 'pay', 'poll', 'restart', 'accept', 'poll', 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 2×Beer'] },
    printed: true,
  },
  {
    name: 'paid before its first poll',
    route: twoPrinters,
    steps: ['pay', 'poll', 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 2×Beer'] },
    printed: true,
  },
  {
    name: 'cancelled while the printer was off: nothing',
    route: twoPrinters,
    steps: [{ refuse: ['Kitchen', 'Bar'] }, 'poll', 'cancel', 'accept', 'poll'],
    expected: {},
    printed: false,
  },
  {
    name: 'items added while the printer was off: on the first tickets only',
    route: twoPrinters,
    steps: [{ refuse: ['Kitchen', 'Bar'] }, 'poll', { add: [beer(2), steak(1)] }, 'poll', 'accept', 'poll', 'poll'],
    expected: { Kitchen: ['KITCHEN 2×Steak'], Bar: ['BAR 4×Beer'] },
    printed: true,
  },
  {
    name: "items added while the printer was off, then the cloud's copy of the order: still on the first tickets only",
    route: twoPrinters,
    steps: [{ refuse: ['Kitchen', 'Bar'] }, 'poll', { add: [beer(2)] }, 'cloudCopy', 'accept', 'poll', 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 4×Beer'] },
    printed: true,
  },
  {
    name: 'items added while a failing attempt was on its way: still on the first tickets only',
    route: twoPrinters,
    steps: [{ refuse: ['Kitchen', 'Bar'] }, { hold: ['Kitchen', 'Bar'] }, { addWhileHeld: [beer(2)] }, 'accept', 'poll', 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 4×Beer'] },
    printed: true,
  },
  {
    name: 'items added after the first tickets: an added-items ticket',
    route: twoPrinters,
    steps: ['poll', { add: [beer(2)] }, 'poll', 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 2×Beer', 'ITEMS ADDED BAR 2×Beer'] },
    printed: true,
  },
  {
    name: 'items added after the kitchen printed and the bar failed',
    route: twoPrinters,
    steps: [{ refuse: ['Bar'] }, 'poll', { add: [beer(2), steak(1)] }, 'poll', 'accept', 'poll', 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak', 'ITEMS ADDED KITCHEN 1×Steak'], Bar: ['BAR 2×Beer', 'ITEMS ADDED BAR 2×Beer'] },
    printed: true,
  },
  {
    name: 'items added while the first tickets were on their way',
    route: twoPrinters,
    steps: [{ hold: ['Kitchen', 'Bar'] }, { addWhileHeld: [beer(2)] }, 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 2×Beer', 'ITEMS ADDED BAR 2×Beer'] },
    printed: true,
  },
  {
    name: 'backup on, kitchen off and gone from the list: its ticket goes to the backup once',
    route: { kitchen: 'Kitchen', bar: 'Front' },
    backup: true,
    bill: 'Front',
    steps: [{ refuse: ['Kitchen'] }, 'poll', { list: ['Bar', 'Front'] }, 'poll', 'poll'],
    expected: { Front: ['BAR 2×Beer', 'bill', 'KITCHEN 1×Steak'] },
    printed: true,
  },
  {
    name: 'backup on, kitchen off then on: the kitchen gets its ticket once',
    route: { kitchen: 'Kitchen', bar: 'Front' },
    backup: true,
    bill: 'Front',
    steps: [{ refuse: ['Kitchen'] }, 'poll', 'poll', 'accept', 'poll', 'poll'],
    expected: { Front: ['BAR 2×Beer', 'bill'], Kitchen: ['KITCHEN 1×Steak'] },
    printed: true,
  },
  {
    name: 'a retry sends only what failed, also after a restart',
    route: twoPrinters,
    steps: [{ refuse: ['Bar'] }, 'poll', 'restart', 'poll', 'accept', 'poll', 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 2×Beer'] },
    printed: true,
  },
  {
    name: 'the stuck print retried by hand sends only what failed',
    route: twoPrinters,
    steps: [{ refuse: ['Bar'] }, 'poll', 'poll', 'poll', 'accept', { retryStuck: true }, 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 2×Beer'] },
    printed: true,
  },
  {
    name: 'a forced reprint sends everything again, on purpose',
    route: twoPrinters,
    steps: ['poll', { add: [beer(1)] }, 'poll', { reprint: null }, 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak', 'KITCHEN 1×Steak'], Bar: ['BAR 2×Beer', 'ITEMS ADDED BAR 1×Beer', 'BAR 3×Beer'] },
    printed: true,
  },
  {
    name: "a department's reprint sends only its tickets",
    route: twoPrinters,
    steps: ['poll', { reprint: 'bar' }, 'poll'],
    expected: { Kitchen: ['KITCHEN 1×Steak'], Bar: ['BAR 2×Beer', 'BAR 2×Beer'] },
    printed: true,
  },
];

async function run(step: Step): Promise<void> {
  const q = queue!;
  if (step === 'poll') {
    await q.pollUnprintedOrders();
    await q.pollUnprintedItemAdditions();
  } else if (step === 'restart') freshQueue();
  else if (step === 'pay' || step === 'cancel') {
    const o = t.order('o-1')!;
    const { is_printed: _p, ...rest } = o;
    await t.put('orders', step === 'pay' ? { ...rest, status: 'done', payment_status: 'paid' } : { ...rest, status: 'cancelled' });
  } else if (step === 'accept') t.printers.refuse.clear();
  else if (step === 'release') t.printers.release();
  else if (step === 'cloudCopy') {
    // The cloud's copy of the order, as a pull or a realtime event brings it: its own meta.
    // The addition went up: the local row is in step with the cloud, which may replace it.
    const { is_printed: _p, meta, synced: _s, ...cloud } = t.order('o-1')!;
    await t.put('orders', { ...t.order('o-1')!, meta: { ...meta, pending_additions: [] }, synced: 1 });
    await (await import('../services/orderSync')).persistServerOrders([{ ...cloud, meta: { source: 'cloud' } }]);
  }
  else if ('refuse' in step) for (const p of step.refuse) t.printers.refuse.set(p, 'printer is off');
  else if ('hold' in step) for (const p of step.hold) t.printers.hold.add(p);
  else if ('list' in step) t.printers.names.splice(0, t.printers.names.length, ...step.list);
  else if ('add' in step) expect((await t.orders.addItems('o-1', { items: step.add })).data).toMatchObject({ status: 'success' });
  else if ('addWhileHeld' in step) {
    const poll = q.pollUnprintedOrders();
    await vi.waitFor(() => expect(t.printers.held()).toBeGreaterThan(0), WAIT);
    await t.orders.addItems('o-1', { items: step.addWhileHeld });
    t.printers.hold.clear();
    t.printers.release();
    await poll;
  } else if ('reprint' in step) expect(await q.printOrderImmediately('o-1', { force: true, department: step.reprint })).toBe(true);
  else if ('retryStuck' in step) {
    const stuck = q.state().stuckPrintOrders;
    expect(stuck.map((s) => s.id)).toEqual(['o-1']);
    expect(await q.retryStuckPrint(stuck[0].id)).toBe(true);
  }
}

describe('which tickets go out', () => {
  it.each(cases)('$name', async (c) => {
    t.registry.setDepartmentPrinterMap(c.route);
    if (c.backup) {
      t.registry.setSimplePrintMode(true);
      t.registry.setMainPrinter('Front');
    }
    if (c.bill) {
      t.registry.setCustomerBillPrinter(c.bill);
      await t.settings.writeSetting('customer_bill_config', { enabled: true, copies: 1 });
    }
    await putOrder();
    freshQueue();
    for (const step of c.steps) await run(step);
    expect(received()).toEqual(c.expected);
    expect(Number(t.order('o-1')?.is_printed)).toBe(c.printed ? 1 : 0);
  });
});

describe('stuck prints', () => {
  it('lists a paid order that could not print, also after a restart, until it prints', async () => {
    t.registry.setDepartmentPrinterMap(twoPrinters);
    await putOrder({ status: 'done', payment_status: 'paid' });
    t.printers.refuse.set('Kitchen', 'printer is off');
    const q = freshQueue();
    for (let i = 0; i < 3; i++) await q.pollUnprintedOrders();
    expect(q.state().stuckPrintOrders).toEqual([{ id: 'o-1', table_number: '4', attempts: 3, error: 'Printing failed on "Kitchen": printer is off' }]);

    const after = freshQueue();
    after.start();
    await vi.waitFor(() => expect(after.state().stuckPrintOrders.map((s) => s.attempts)).toEqual([4]), WAIT);
    t.printers.refuse.clear();
    await after.pollUnprintedOrders();
    expect(after.state().stuckPrintOrders).toEqual([]);
    expect(freshQueue().state().stuckPrintOrders).toEqual([]);
    expect(received()).toEqual({ Bar: ['BAR 2×Beer'], Kitchen: ['KITCHEN 1×Steak'] });
  });

  it('lists an addition with no routed printer after its third failure and prints it from there once routed', async () => {
    t.registry.setDepartmentPrinterMap({ kitchen: 'Kitchen', bar: 'Gone' });
    await putOrder({ is_printed: 1 });
    const q = freshQueue();
    await t.orders.addItems('o-1', { items: [beer(1)] });
    for (let i = 0; i < 3; i++) await q.pollUnprintedItemAdditions();
    const [stuck] = q.state().stuckPrintOrders;
    expect(stuck).toMatchObject({ id: 'o-1', attempts: 3, kind: 'addition', key: expect.stringMatching(/^addition:/) });
    expect(stuck.error).toMatch(/had no routed printer/);
    expect(t.printers.jobs).toEqual([]);

    t.registry.setDepartmentPrinterMap({ kitchen: 'Kitchen', bar: 'Bar' });
    expect(await q.retryStuckPrint(stuck.key)).toBe(true);
    expect(q.state().stuckPrintOrders).toEqual([]);
    await q.pollUnprintedItemAdditions();
    expect(received()).toEqual({ Bar: ['ITEMS ADDED BAR 1×Beer'] });
  });

  it('lists a cancellation ticket that failed three times and retries it there', async () => {
    t.registry.setDepartmentPrinterMap(twoPrinters);
    await t.settings.writeSetting('print_cancelled_order_tickets', 'true');
    await putOrder({ status: 'cancelled', is_printed: 1, updated_at: new Date().toISOString() });
    t.printers.refuse.set('Bar', 'paper out');
    const q = freshQueue();
    for (let i = 0; i < 3; i++) await q.pollCancellations();
    expect(q.state().stuckPrintOrders).toMatchObject([{ id: 'o-1', attempts: 3, kind: 'cancel', key: 'cancel:o-1' }]);
    t.printers.refuse.clear();
    expect(await q.retryStuckPrint('cancel:o-1')).toBe(true);
    await q.pollCancellations();
    expect(received()).toEqual({ Kitchen: ['ORDER CANCELLED KITCHEN 1×Steak'], Bar: ['ORDER CANCELLED BAR 2×Beer'] });
  });
});
