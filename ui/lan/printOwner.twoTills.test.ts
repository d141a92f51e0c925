// One printing till per order, over two and three tills of one branch, each with its own SQLite
// file and page storage, with the shop's cloud up and down: every order's tickets are printed by
// exactly one till, whichever till took it and however it reached the others.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { createPrintLedger } from '../printing/printLedger';
import type { PrintQueue } from '../printing/printQueue';
import { takeOrder, twoTills, type Tills, type Till } from './testing/twoTills';

const cloud = devcloudPerFile();
let t: Tills;
// Which till printed which order, in order.
let printed: string[];
// Which till printed an "ITEMS ADDED" ticket of which order, in order.
let added: string[];
// Each till's print queue, its ticket operations recording what they print.
let queues: Map<Till, PrintQueue>;

afterEach(async () => {
  await t?.settle();
  for (const till of t?.tills ?? []) await till.payments.settlePaymentPushes();
  t?.dispose();
  vi.restoreAllMocks();
});

interface Branch {
  count?: 2 | 3;
  // The tills whose switch "This till prints the branch's tickets" is off.
  off?: string[];
  online?: boolean;
}

async function branch({ count = 2, off = [], online = false }: Branch): Promise<Tills> {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  printed = [];
  added = [];
  queues = new Map();
  t = await twoTills({ count, start: false, online, cloud: { apiBase: cloud.apiBase } });
  for (const till of t.tills) {
    till.storage.setItem('pos_till_code', till.name);
    if (off.includes(till.name)) till.storage.setItem('app_station_prints_branch_tickets', '0');
    till.printOwner.setPrintOwnerClock(() => t.timers.now());
    till.crossTillPeer.setCrossTillClock(t.timers);
  }
  for (const till of t.tills) await till.startPeerSync();
  await t.settle();
  return t;
}

const byName = (name: string) => t.tills.find((x) => x.name === name)!;

// The till's real print queue (not started: the rounds below run its polls), printing to nothing.
function queueOf(till: Till): PrintQueue {
  let q = queues.get(till);
  if (q) return q;
  const none = async () => true;
  q = till.printQueue.createPrintQueue({
    tickets: {
      printOrderNative: none,
      printAddedItemsNative: async (orderId) => {
        added.push(`${till.name}:${String(orderId)}`);
        return true;
      },
      printCancelledOrderNative: none,
      printCancelledItemNative: none,
      testPrintNative: none,
    },
    realtime: { subscribeNewOrder: () => () => undefined, subscribeOrderUpdated: () => () => undefined, subscribeItemsAdded: () => () => undefined, subscribeReprint: () => () => undefined, subscribeReconnect: () => () => undefined },
    sync: { sync: async () => true },
    notify: { success: () => undefined, error: () => undefined, loading: () => undefined },
    events: null,
    timers: { setTimeout: () => null, clearTimeout: () => undefined },
    now: () => t.timers.now(),
    // What this till printed is this till's: kept in its own storage, as on its own page.
    ledger: createPrintLedger({ now: () => t.timers.now(), storage: () => till.storage }),
    stationPrints: () => till.printOwner.thisTillPrintsBranchTickets(),
    activePrinter: () => '',
    setStation: () => undefined,
  });
  queues.set(till, q);
  return q;
}

// One run of the print queue's orders poll on a till: what it would print, printed and marked;
// then the queue's own additions poll.
async function printRound(till: Till): Promise<void> {
  if (!till.printOwner.thisTillPrintsBranchTickets()) return;
  const res = (await till.orders.getUnprinted()) as any;
  const list: Record<string, any>[] = res?.data?.data?.orders ?? res?.data?.orders ?? [];
  for (const order of list.filter((o) => till.printOwner.printsOrderHere(o))) {
    printed.push(`${till.name}:${order.id}`);
    await till.orders.markPrinted(order.id);
  }
  await queueOf(till).pollUnprintedItemAdditions();
}

// Time passes on the branch: peer rounds every 3 s, and every till's queue polls after each.
async function run(ms: number, tills: Till[] = t.tills): Promise<void> {
  for (let left = ms; left > 0; left -= 3000) {
    await t.advance(Math.min(3000, left));
    for (const till of tills) await printRound(till);
  }
}

const printsOf = (id: string) => printed.filter((p) => p.endsWith(`:${id}`)).map((p) => p.split(':')[0]);
const additionPrintsOf = (orderId: string) => added.filter((p) => p.endsWith(`:${orderId}`)).map((p) => p.split(':')[0]);

// Two beers added to an order on a till (forwarded by its service where the order says so).
async function addBeers(till: Till, orderId: string): Promise<void> {
  const res = (await till.orders.addItems(orderId, {
    items: [{ menu_item_id: 'item-beer', menu_item_name: 'Beer', quantity: 2, unit_price: 50, subtotal: 100 }],
    updated_by: 'user-cashier',
  })) as any;
  expect(res?.data?.status, JSON.stringify(res?.data)).toBe('success');
  await t.settle();
}

// The addition rows of an order on a till.
const additionsOn = (till: Till, orderId: string) => till.local('itemAdditions', 'order_id = ?', orderId);

function cutOff(till: Till): void {
  for (const other of t.tills) if (other !== till) t.partition(till, other);
}

function heal(till: Till): void {
  for (const other of t.tills) if (other !== till) t.heal(till, other);
}

describe('one printing till per order, the cloud out of reach', () => {
  it.each([
    { name: 'both tills print: each prints the orders it took', off: [], takers: ['A', 'B'], want: { A: ['A'], B: ['B'] } },
    { name: 'A does not print: B prints A\'s orders and its own', off: ['A'], takers: ['A', 'B'], want: { A: ['B'], B: ['B'] } },
    { name: 'B does not print: A prints both', off: ['B'], takers: ['A', 'B'], want: { A: ['A'], B: ['A'] } },
  ])('$name', async ({ off, takers, want }) => {
    await branch({ off });
    await run(6000);
    const orders: Record<string, string> = {};
    for (const name of takers) orders[name] = (await takeOrder(byName(name))).id;
    await run(12000);
    for (const name of takers) expect(printsOf(orders[name]), `the order taken on ${name}`).toEqual(want[name as 'A' | 'B']);
    // A printed copy is what every printing till ends with.
    for (const till of t.tills.filter((x) => !off.includes(x.name))) for (const id of Object.values(orders)) expect(Number(till.localById('orders', id)?.is_printed), `${till.name} ${id}`).toBe(1);
  });

  it('both tills print and are cut apart: each prints what it took, once, before and after they meet again', async () => {
    await branch({});
    await run(6000);
    t.partition(t.a, t.b);
    const onA = (await takeOrder(t.a)).id;
    const onB = (await takeOrder(t.b)).id;
    await run(12000);
    t.heal(t.a, t.b);
    await run(15000);
    expect([printsOf(onA), printsOf(onB)]).toEqual([['A'], ['B']]);
  });

  it('no till prints: the cashiers are told on both, and nothing prints', async () => {
    await branch({ off: ['A', 'B'] });
    await run(6000);
    const id = (await takeOrder(t.a)).id;
    await run(9000);
    expect(printsOf(id)).toEqual([]);
    for (const till of t.tills) expect(till.printOwner.noTillPrintsTickets(t.timers.now()), till.name).toBe(true);
    // One till turns its switch on: the others stop saying so, and it prints the waiting order.
    t.b.storage.setItem('app_station_prints_branch_tickets', '1');
    await run(9000);
    expect(t.a.printOwner.noTillPrintsTickets(t.timers.now())).toBe(false);
    expect(printsOf(id)).toEqual(['B']);
  });

  it.each([
    { name: 'the first printing till by code prints a non-printing till\'s orders', cut: null, want: ['A'] },
    { name: 'with A gone before the order was taken, B prints it, and A does not once back', cut: 'before', want: ['B'] },
    { name: 'with A gone after the order was stamped for it, B takes it over', cut: 'after', want: ['B'] },
  ])('three tills, C does not print: $name', async ({ cut, want }) => {
    await branch({ count: 3, off: ['C'] });
    await run(6000);
    if (cut === 'before') {
      cutOff(t.a);
      await run(15000);
    }
    let id: string;
    if (cut === 'after') {
      id = (await takeOrder(t.c!)).id;
      cutOff(t.a);
      // A is gone before it pulled the order; the others wait before they take it over.
      await run(3000, [t.b]);
      expect(printsOf(id)).toEqual([]);
    } else {
      id = (await takeOrder(t.c!)).id;
    }
    await run(45000, cut ? [t.b, t.c!] : t.tills);
    if (cut) heal(t.a);
    await run(15000);
    expect(printsOf(id)).toEqual(want);
    // The print mark reaches every till, C's own copy too; the version stays C's.
    const onC = t.c!.localById('orders', id)!;
    for (const till of t.tills) {
      expect(Number(till.localById('orders', id)?.is_printed), till.name).toBe(1);
      expect(till.localById('orders', id)?.peer_v, till.name).toBe(onC.peer_v);
    }
  });
});

describe('one printing till per order, through the cloud', () => {
  it.each([
    { name: 'A does not print: its order reaches B from the cloud and prints there once', off: ['A'], want: ['B'] },
    { name: 'both print: the cloud copy of A\'s order does not print at B', off: [], want: ['A'] },
  ])('$name', async ({ off, want }) => {
    await branch({ off, online: true });
    await run(6000);
    const id = (await takeOrder(t.a)).id;
    await t.a.syncNow();
    await t.b.pullNow();
    expect(t.b.localById('orders', id)).toBeTruthy();
    await run(9000);
    expect(printsOf(id)).toEqual(want);
  });

  it('A does not print: its order taken with the cloud down reaches B by peer sync first, then the cloud, and prints once', async () => {
    await branch({ off: ['A'] });
    await run(6000);
    const id = (await takeOrder(t.a)).id;
    await run(6000);
    expect(printsOf(id)).toEqual(['B']);
    for (const till of t.tills) till.setOnline(true);
    await t.a.syncNow();
    await t.b.syncNow();
    await run(9000);
    expect(printsOf(id)).toEqual(['B']);
  });

  it('an order taken in the cloud (no till took it) prints at the first printing till only', async () => {
    await branch({ count: 3, off: ['A'], online: true });
    await run(6000);
    const order = { id: 'cloud-order-1', status: 'pending', payment_status: 'pending', total_amount: 90, items: [], created_at: new Date(t.timers.now()).toISOString() };
    for (const till of t.tills) await till.orderSync.persistServerOrders([order]);
    await run(9000);
    expect(printsOf(order.id)).toEqual(['B']);
  });

  it.each([
    { name: 'right after the tills meet again', apart: true },
    { name: 'right after the tills start', apart: false },
  ])('an order taken in the cloud that reaches both tills $name prints at one till only', async ({ apart }) => {
    await branch({ online: true });
    if (apart) {
      await run(6000);
      // Long enough apart that neither counts what it last heard of the other.
      t.partition(t.a, t.b);
      await run(15000);
      t.heal(t.a, t.b);
    }
    const order = { id: 'cloud-order-2', status: 'pending', payment_status: 'pending', total_amount: 90, items: [], created_at: new Date(t.timers.now()).toISOString() };
    for (const till of t.tills) await till.orderSync.persistServerOrders([order]);
    // Both look at it at once, before either has asked the other again.
    for (const till of t.tills) await printRound(till);
    await run(9000);
    expect(printsOf(order.id)).toEqual(['A']);
  });

  it('an order taken in the cloud prints once when the first printing till goes unheard for a few seconds before its mark arrives', async () => {
    await branch({});
    await run(6000);
    const order = { id: 'cloud-order-2', status: 'pending', payment_status: 'pending', total_amount: 90, items: [], created_at: new Date(t.timers.now()).toISOString() };
    for (const till of t.tills) await till.orderSync.persistServerOrders([order]);
    // A prints it at once; B is cut off from A before it hears so, for longer than an answer counts.
    await printRound(t.a);
    cutOff(t.b);
    await run(15000, [t.b]);
    heal(t.b);
    await run(9000);
    expect(printsOf(order.id)).toEqual(['A']);
  });
});

describe('an addition prints once, at the till that prints its order', () => {
  it.each([
    { name: 'made on the till that took the order', on: 'A' },
    { name: 'made on the other till', on: 'B' },
  ])('the cloud up, both tills print: $name', async ({ on }) => {
    await branch({ online: true });
    await run(6000);
    const id = (await takeOrder(t.a)).id;
    await t.a.syncNow();
    await t.b.pullNow();
    await run(6000);
    expect(printsOf(id)).toEqual(['A']);
    await addBeers(byName(on), id);
    for (const till of t.tills) await till.syncNow();
    for (const till of t.tills) expect(additionsOn(till, id), till.name).toHaveLength(1);
    await run(9000);
    expect(additionPrintsOf(id)).toEqual(['A']);
  });

  it.each([
    { name: 'two tills, made on the till whose switch is off', count: 2 as const, off: ['B'], taker: 'B', on: 'B' },
    { name: 'two tills, made on the printing till and forwarded to the till that took the order', count: 2 as const, off: ['B'], taker: 'B', on: 'A' },
    { name: 'three tills, made on a third till and forwarded to the till that took the order', count: 3 as const, off: ['C'], taker: 'C', on: 'B' },
  ])('the cloud down: $name', async ({ count, off, taker, on }) => {
    await branch({ count, off });
    await run(6000);
    const id = (await takeOrder(byName(taker))).id;
    await run(9000);
    expect(printsOf(id)).toEqual(['A']);
    await addBeers(byName(on), id);
    // The till that took the order holds the addition; it was not printed there.
    expect(additionsOn(byName(taker), id)).toHaveLength(1);
    await run(12000);
    expect(additionPrintsOf(id)).toEqual(['A']);
    // The print mark reaches every till, the one that took the order too.
    for (const till of t.tills) {
      const rows = additionsOn(till, id);
      expect(rows.map((r) => [Number(r.printed), r.printed_by]), till.name).toEqual([[1, t.a.serverId]]);
    }
    // The cloud returns: what each till sends and pulls prints nothing again.
    for (const till of t.tills) till.setOnline(true);
    for (const till of t.tills) await till.syncNow();
    for (const till of t.tills) await till.syncNow();
    await run(9000);
    expect(additionPrintsOf(id)).toEqual(['A']);
    expect(printsOf(id)).toEqual(['A']);
    for (const till of t.tills) expect(additionsOn(till, id).map((r) => Number(r.printed)), till.name).toEqual([1]);
  });

  it('an addition made on the till whose switch is off before it heard that the order printed prints on its own ticket', async () => {
    await branch({ off: ['B'] });
    await run(6000);
    const id = (await takeOrder(t.b)).id;
    // A pulls the order and prints it; the print mark has not reached B yet when B adds to it.
    for (let i = 0; i < 5 && printsOf(id).length === 0; i += 1) await run(3000);
    expect(printsOf(id)).toEqual(['A']);
    t.partition(t.a, t.b);
    expect(Number(t.b.localById('orders', id)?.is_printed)).toBe(0);
    await addBeers(t.b, id);
    t.heal(t.a, t.b);
    await run(12000);
    expect(additionPrintsOf(id)).toEqual(['A']);
    expect(printsOf(id)).toEqual(['A']);
  });

  it('an addition whose order has not reached the printing till waits for it, and prints once it has', async () => {
    await branch({ off: ['B'] });
    await run(6000);
    const id = (await takeOrder(t.b)).id;
    await run(9000);
    const additionId = 'addition-before-its-order';
    // The addition alone reaches A (its order's row is held back): nothing prints, nothing is lost.
    const fromB = await t.b.peerSync.peerChangesPage({ since: 0, epoch: '', limit: 100 });
    await t.a.layer.bridge.connection().prepare('DELETE FROM orders WHERE id = ?').run(id);
    await t.a.peerSync.mergePeerItemAdditions([{ id: additionId, order_id: id, items: [{ menu_item_id: 'item-beer', quantity: 1 }], added_at: new Date(t.timers.now()).toISOString(), printed: 0 }], t.b.serverId);
    await printRound(t.a);
    expect(additionPrintsOf(id)).toEqual([]);
    expect(additionsOn(t.a, id).map((r) => Number(r.printed))).toEqual([0]);
    await t.a.peerSync.mergePeerOrders(fromB.orders, t.b.serverId);
    await printRound(t.a);
    expect(additionPrintsOf(id)).toEqual(['A']);
  });

  it.each([
    { name: 'no id', row: { order_id: 'o-1', items: [] }, reason: 'it has no id' },
    { name: 'no order', row: { id: 'add-x', items: [] }, reason: 'it names no order' },
    { name: 'items that are no list', row: { id: 'add-x', order_id: 'o-1', items: 'two beers' }, reason: 'its items are not a list' },
  ])('a peer\'s addition with $name is refused with its reason', async ({ row, reason }) => {
    await branch({});
    const warn = vi.mocked(console.warn);
    expect(await t.a.peerSync.mergePeerItemAdditions([row, { id: 'add-good', order_id: 'o-1', items: [] }], t.b.serverId)).toBe(1);
    expect(warn.mock.calls.map((c) => String(c[0])).some((m) => m.includes(reason))).toBe(true);
    expect(additionsOn(t.a, 'o-1').map((r) => r.id)).toEqual(['add-good']);
  });

  it('a print mark held here is never taken back, and an addition of another order is not rewritten', async () => {
    await branch({});
    const a = { id: 'add-1', order_id: 'o-1', items: [], printed: 1, printed_by: t.a.serverId };
    expect(await t.a.peerSync.mergePeerItemAdditions([a], t.b.serverId)).toBe(1);
    expect(await t.a.peerSync.mergePeerItemAdditions([{ ...a, printed: 0, printed_by: undefined }], t.b.serverId)).toBe(0);
    expect(await t.a.peerSync.mergePeerItemAdditions([{ ...a, order_id: 'o-2', printed: 1 }], t.b.serverId)).toBe(0);
    expect(t.a.localById('itemAdditions', 'add-1')).toMatchObject({ order_id: 'o-1', printed: 1, printed_by: t.a.serverId });
  });
});
