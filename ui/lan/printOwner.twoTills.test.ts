// One printing till per order, over two and three tills of one branch, each with its own SQLite
// file and page storage, with the shop's cloud up and down: every order's tickets are printed by
// exactly one till, whichever till took it and however it reached the others.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { takeOrder, twoTills, type Tills, type Till } from './testing/twoTills';

const cloud = devcloudPerFile();
let t: Tills;
// Which till printed which order, in order.
let printed: string[];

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

// One run of the print queue's orders poll on a till: what it would print, printed and marked.
async function printRound(till: Till): Promise<void> {
  if (!till.printOwner.thisTillPrintsBranchTickets()) return;
  const res = (await till.orders.getUnprinted()) as any;
  const list: Record<string, any>[] = res?.data?.data?.orders ?? res?.data?.orders ?? [];
  for (const order of list.filter((o) => till.printOwner.printsOrderHere(o))) {
    printed.push(`${till.name}:${order.id}`);
    await till.orders.markPrinted(order.id);
  }
}

// Time passes on the branch: peer rounds every 3 s, and every till's queue polls after each.
async function run(ms: number, tills: Till[] = t.tills): Promise<void> {
  for (let left = ms; left > 0; left -= 3000) {
    await t.advance(Math.min(3000, left));
    for (const till of tills) await printRound(till);
  }
}

const printsOf = (id: string) => printed.filter((p) => p.endsWith(`:${id}`)).map((p) => p.split(':')[0]);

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
});
