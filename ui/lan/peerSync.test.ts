// Peer sync's rules over real SQLite: which pulled rows replace local ones, what a `changes`
// page holds, when pulls and nudges go out, what a pull keeps when a page fails, and an order taken
// on one till reaching the other.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { takeOrder, twoTills, type Till, type Tills } from './testing/twoTills';
import { PEER_PULL_STUCK_MS } from './peerSync';

let t: Tills;
// The peer calls of sync itself (the print roles are asked on their own every round).
const syncCalls = () => t.calls.filter((c) => c.kind !== 'print_role');

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await twoTills();
});
afterEach(() => {
  t?.dispose();
  vi.restoreAllMocks();
});

const iso = (ms: number) => new Date(ms).toISOString();

// A row stored as it stands (no new version, no journal entry).
async function storeAsIs(till: Till, table: 'orders' | 'payments', row: Record<string, unknown>) {
  await till.rows.upsertRow(table, { created_at: iso(t.timers.now()), ...row, _peer_merge: true });
}

describe('merging pulled orders', () => {
  const cases: {
    name: string;
    local?: Record<string, unknown>;
    incoming: Record<string, unknown>;
    merged: number;
    expected?: Record<string, unknown>;
  }[] = [
    { name: 'a new order', incoming: { id: 'o1', peer_v: 5, total_amount: 10 }, merged: 1, expected: { total_amount: 10, synced: 1, is_printed: 0, peer_uploaded: false } },
    { name: 'a new order printed at its till', incoming: { id: 'o1', peer_v: 5, total_amount: 10, is_printed: 1 }, merged: 1, expected: { synced: 1, is_printed: 1 } },
    { name: 'a newer unprinted version of an order printed here', local: { id: 'o1', peer_v: 5, is_printed: 1, synced: 1 }, incoming: { id: 'o1', peer_v: 6, is_printed: 0 }, merged: 1, expected: { peer_v: 6, is_printed: 1 } },
    { name: 'a newer version of a pushed order', local: { id: 'o1', peer_v: 5, total_amount: 10, synced: 1 }, incoming: { id: 'o1', peer_v: 6, total_amount: 20 }, merged: 1, expected: { total_amount: 20, peer_v: 6 } },
    { name: 'an equal version', local: { id: 'o1', peer_v: 5, total_amount: 10, synced: 1 }, incoming: { id: 'o1', peer_v: 5, total_amount: 20 }, merged: 0, expected: { total_amount: 10 } },
    { name: 'an older version', local: { id: 'o1', peer_v: 5, total_amount: 10, synced: 1 }, incoming: { id: 'o1', peer_v: 4, total_amount: 20 }, merged: 0, expected: { total_amount: 10 } },
    { name: 'a local change not yet pushed', local: { id: 'o1', peer_v: 5, total_amount: 10, synced: 0 }, incoming: { id: 'o1', peer_v: 99, total_amount: 20 }, merged: 0, expected: { total_amount: 10, synced: 0 } },
    { name: 'a row without id', incoming: { peer_v: 5, total_amount: 10 }, merged: 0 },
    { name: 'a row whose id is no text', incoming: { id: { x: 1 }, peer_v: 5, total_amount: 10 }, merged: 0 },
    { name: 'a row whose id is a number', incoming: { id: 7, peer_v: 5, total_amount: 10 }, merged: 1 },
    { name: 'a version that is no number against a stored row', local: { id: 'o1', peer_v: 5, synced: 1 }, incoming: { id: 'o1', peer_v: 'soon' }, merged: 0 },
  ];
  it.each(cases)('$name', async ({ local, incoming, merged, expected }) => {
    if (local) await storeAsIs(t.b, 'orders', local);
    expect(await t.b.peerSync.mergePeerOrders([incoming], t.a.serverId)).toBe(merged);
    if (!local) expect(t.b.local('orders').map((o) => o.id)).toEqual(merged ? [String(incoming.id)] : []);
    if (expected) expect(t.b.localById('orders', 'o1')).toMatchObject(expected);
  });

  // A newer copy from the other till never takes back what this till knows: a payment still live
  // here keeps the order paid; one cancelled (on either till) lets the copy reopen it.
  it.each([
    { payment: 'paid', kept: { status: 'done', payment_status: 'paid' } },
    { payment: 'cancelled', kept: { status: 'pending', payment_status: 'pending' } },
  ])('keeps a paid order paid while its payment here is $payment', async ({ payment, kept }) => {
    await storeAsIs(t.b, 'orders', { id: 'o1', peer_v: 5, status: 'done', payment_status: 'paid', is_printed: 1, synced: 1 });
    await storeAsIs(t.b, 'payments', { id: 'p1', order_id: 'o1', peer_v: 5, status: payment, amount: 10, synced: 1 });
    expect(await t.b.peerSync.mergePeerOrders([{ id: 'o1', peer_v: 6, status: 'pending', payment_status: 'pending', notes: 'peer' }], t.a.serverId)).toBe(1);
    expect(t.b.localById('orders', 'o1')).toMatchObject({ ...kept, notes: 'peer', is_printed: 1, synced: 1 });
  });

  it("merges a page's payments before its orders, so an order reopened on the other till reopens here", async () => {
    await storeAsIs(t.b, 'orders', { id: 'o1', peer_v: 5, status: 'done', payment_status: 'paid', synced: 1 });
    await storeAsIs(t.b, 'payments', { id: 'p1', order_id: 'o1', peer_v: 5, status: 'paid', amount: 10, synced: 1 });
    await storeAsIs(t.a, 'orders', { id: 'o1', peer_v: 7, status: 'pending', payment_status: 'pending', synced: 1 });
    await storeAsIs(t.a, 'payments', { id: 'p1', order_id: 'o1', peer_v: 7, status: 'cancelled', amount: 10, synced: 1 });
    t.a.rows.seedPeerJournal([{ table: 'orders', id: 'o1' }, { table: 'payments', id: 'p1' }]);
    await t.b.peerSync.pullFromPeer(t.a.serverId);
    expect(t.b.localById('payments', 'p1')).toMatchObject({ status: 'cancelled' });
    expect(t.b.localById('orders', 'o1')).toMatchObject({ status: 'pending', payment_status: 'pending' });
  });

  it('stores a row of this till that comes back without an origin, as uploaded, and cleans what only the origin pushes', async () => {
    const back = {
      id: 'o2',
      peer_v: 7,
      peer_origin: t.b.serverId,
      peer_uploaded: false,
      raw_json: '{"stale":true}',
      order_number_series: 'x',
      meta: { pending_additions: [{ a: 1 }], pending_item_cancellations: [1], sync_backoff: { n: 2 }, note: 'kept' },
    };
    expect(await t.b.peerSync.mergePeerOrders([back], t.a.serverId)).toBe(1);
    const row = t.b.localById('orders', 'o2')!;
    expect(row.peer_origin).toBeUndefined();
    expect(row).toMatchObject({ peer_uploaded: true, synced: 1, meta: { note: 'kept' } });
    expect(row.meta).toEqual({ note: 'kept' });
    expect(row.order_number_series).toBeUndefined();
    expect(row.stale).toBeUndefined();
  });

  it('keeps the origin a row names, else the local one, else the till it came from', async () => {
    await storeAsIs(t.b, 'orders', { id: 'o4', peer_v: 1, peer_origin: 'tillz', synced: 1 });
    await t.b.peerSync.mergePeerOrders(
      [
        { id: 'o3', peer_v: 2, peer_origin: 'tillq' },
        { id: 'o4', peer_v: 2 },
        { id: 'o5', peer_v: 2, peer_uploaded: true },
      ],
      t.a.serverId,
    );
    expect(['o3', 'o4', 'o5'].map((id) => t.b.localById('orders', id)!.peer_origin)).toEqual(['tillq', 'tillz', t.a.serverId]);
    expect(t.b.localById('orders', 'o5')!.peer_uploaded).toBe(true);
  });

  it.each([null, 'orders', { id: 'o1' }, 7])('merges nothing from a member that is not a list (%j)', async (rows) => {
    expect(await t.b.peerSync.mergePeerOrders(rows, t.a.serverId)).toBe(0);
    expect(await t.b.peerSync.mergePeerPayments(rows, t.a.serverId)).toBe(0);
    expect(t.b.local('orders')).toHaveLength(0);
  });

  // One row, or one of a page of many (read and written as a batch).
  it.each([
    ['orders', 1],
    ['payments', 1],
    ['orders', 40],
    ['payments', 40],
  ] as const)('leaves a local write that lands between the merge\'s read and its write waiting to be pushed (%s, %i rows)', async (table, count) => {
    const ids = Array.from({ length: count }, (_, i) => `r${i}`);
    const raceId = ids[Math.floor(count / 2)];
    for (const id of ids) await storeAsIs(t.b, table, { id, order_id: `o-${id}`, peer_v: 5, notes: 'before', synced: 1 });
    const { layer } = t.b;
    let raced = false;
    layer.native.setTransportForTests({
      call: async (cmd, args) => {
        const answer = await layer.bridge.call(cmd, args as never);
        // Right after the merge has read the row, the cashier's change lands.
        if (!raced && cmd === 'plugin:sql|select' && String((args as { query?: unknown }).query).startsWith('select') && JSON.stringify(args).includes(`"${raceId}"`)) {
          raced = true;
          await t.b.rows.upsertRow(table, { ...t.b.localById(table, raceId)!, notes: 'cashier', synced: 0 });
        }
        return answer;
      },
    });
    const incoming = ids.map((id) => ({ id, order_id: `o-${id}`, peer_v: 999_999_999_999_999, notes: 'peer' }));
    const merge = table === 'orders' ? t.b.peerSync.mergePeerOrders : t.b.peerSync.mergePeerPayments;
    expect(await merge(incoming, t.a.serverId)).toBe(count - 1);
    expect(raced).toBe(true);
    expect(t.b.localById(table, raceId)).toMatchObject({ notes: 'cashier', synced: 0 });
    expect(t.b.local(table).filter((r) => r.notes === 'peer')).toHaveLength(count - 1);
    expect((await t.b.rows.readUnsyncedRows(table)).map((r) => r.id)).toEqual([raceId]);
  });

  // A service change that read the order before the merge and writes it afterwards, keeping its
  // push state (as a placeholder order written with a payment does): it must not land over the
  // merged row, so the merge waits for it and then applies the newer row.
  it.each([
    ['the order', (till: Till, work: () => Promise<void>) => till.orderRows.withOrderLock('o7', work)],
    ['the order among others', (till: Till, work: () => Promise<void>) => till.orderRows.withOrderLocks(['o8', 'o7'], work)],
  ] as const)('waits in the lock of %s for a change of that order queued first', async (_queue, queue) => {
    await storeAsIs(t.b, 'orders', { id: 'o7', peer_v: 5, notes: 'before', synced: 1 });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const change = queue(t.b, async () => {
      const read = t.b.localById('orders', 'o7')!;
      await gate;
      await t.b.rows.upsertRow('orders', { ...read, notes: 'cashier' });
    });
    const merge = t.b.peerSync.mergePeerOrders([{ id: 'o7', peer_v: 999_999_999_999_999, notes: 'peer' }], t.a.serverId);
    await t.settle();
    release();
    await change;
    expect(await merge).toBe(1);
    expect(t.b.localById('orders', 'o7')).toMatchObject({ notes: 'peer', synced: 1, peer_v: 999_999_999_999_999 });
  });
});

describe('a page of many rows', () => {
  const sqlCalls = (till: Till) => till.layer.bridge.calls.filter((c) => c.cmd.startsWith('plugin:sql|')).length;
  const many = (n: number, row: (i: number) => Record<string, unknown>) => Array.from({ length: n }, (_, i) => ({ peer_v: 1_000 + i, ...row(i) }));

  it('merges with a few statements whatever its size, and serves with a few reads', async () => {
    // Some rows are held already: one older (replaced), one as new (kept), one not yet pushed (kept).
    await storeAsIs(t.b, 'orders', { id: 'o1', peer_v: 1, notes: 'old', synced: 1 });
    await storeAsIs(t.b, 'orders', { id: 'o2', peer_v: 1_002, notes: 'same', synced: 1 });
    await storeAsIs(t.b, 'orders', { id: 'o3', peer_v: 1, notes: 'mine', synced: 0 });
    const orders = many(150, (i) => ({ id: `o${i}`, notes: 'peer' }));
    // Two payments of o0 (one already held, from the other side) make it paid twice.
    await storeAsIs(t.b, 'payments', { id: 'pb', order_id: 'o0', peer_v: 1, amount: 5, synced: 1 });
    const payments = many(150, (i) => ({ id: `p${i}`, order_id: `o${i}`, amount: 5 }));

    let before = sqlCalls(t.b);
    expect(await t.b.peerSync.mergePeerOrders(orders, t.a.serverId)).toBe(148);
    expect(sqlCalls(t.b) - before).toBeLessThanOrEqual(2);
    before = sqlCalls(t.b);
    expect(await t.b.peerSync.mergePeerPayments(payments, t.a.serverId)).toBe(150);
    // Read, write, the twice-paid check's read, its two marks and the toast's order read.
    expect(sqlCalls(t.b) - before).toBeLessThanOrEqual(6);

    expect(t.b.local('orders')).toHaveLength(150);
    expect(t.b.localById('orders', 'o1')).toMatchObject({ notes: 'peer', synced: 1, peer_origin: t.a.serverId });
    expect(t.b.localById('orders', 'o2')).toMatchObject({ notes: 'same' });
    expect(t.b.localById('orders', 'o3')).toMatchObject({ notes: 'mine', synced: 0 });
    expect(['pb', 'p0'].map((id) => t.b.localById('payments', id)!.duplicate_payment)).toEqual([true, true]);
    expect(t.b.localById('payments', 'p1')!.duplicate_payment).toBeUndefined();
    expect(t.b.toasts.filter((x) => x.includes('paid on two tills'))).toHaveLength(1);

    for (let i = 0; i < 60; i += 1) {
      await t.a.rows.upsertRow('orders', { id: `n${i}`, created_at: iso(t.timers.now()), synced: 0 });
      await t.a.rows.upsertRow('payments', { id: `q${i}`, order_id: `n${i}`, created_at: iso(t.timers.now()), synced: 0 });
    }
    before = sqlCalls(t.a);
    const page = (await t.a.peerSync.answerPeerCall({ kind: 'changes', from: t.b.serverId, body: { since: 0, limit: 100 } })) as Record<string, any>;
    expect(sqlCalls(t.a) - before).toBeLessThanOrEqual(2);
    expect([page.orders.length, page.payments.length]).toEqual([50, 50]);
    expect(page.orders.map((o: { id: string }) => o.id)).toEqual(Array.from({ length: 50 }, (_, i) => `n${i}`));
  });
});

describe('answering changes', () => {
  async function ordersOnA(n: number, createdAt = iso(t.timers.now())) {
    for (let i = 0; i < n; i += 1) await t.a.rows.upsertRow('orders', { id: `n${i}`, created_at: createdAt, synced: 0 });
  }
  const page = (body: unknown) => t.a.peerSync.answerPeerCall({ kind: 'changes', from: t.b.serverId, body }) as Promise<Record<string, any>>;

  it.each([
    [0, 100],
    [-5, 1],
    [1000, 200],
    [undefined, 100],
    ['7', 7],
  ])('limit %j gives %i rows of 210, the rest for later', async (limit, rows) => {
    await ordersOnA(210);
    const p = await page({ since: 0, epoch: null, limit });
    expect(p.orders).toHaveLength(rows);
    expect(p.more).toBe(true);
    expect(p.rev).toBe(rows);
    expect(p.orders[0].raw_json).toBeUndefined();
  });

  it('answers the journal from its beginning to a peer that knows another epoch, and the rest to one that knows this one', async () => {
    await ordersOnA(3);
    const first = await page({ since: 0, epoch: '', limit: 2 });
    expect(first).toMatchObject({ rev: 2, more: true });
    const rest = await page({ since: first.rev, epoch: first.epoch, limit: 2 });
    expect(rest.orders.map((o: any) => o.id)).toEqual(['n2']);
    expect(rest).toMatchObject({ rev: 3, more: false, epoch: first.epoch });
    expect((await page({ since: 2, epoch: 'another', limit: 10 })).orders).toHaveLength(3);
  });

  it('leaves out an order older than 48 h and a peer-only row, while their entries still advance rev', async () => {
    await ordersOnA(1, iso(t.timers.now() - 49 * 3_600_000));
    await t.a.rows.upsertRow('orders', { id: 'peer-only', peer_origin: t.b.serverId, peer_uploaded: false, synced: 0 });
    // An order of another till that is not uploaded yet never earns a journal entry; seed one.
    t.a.rows.seedPeerJournal([{ table: 'orders', id: 'peer-only' }]);
    await t.a.rows.upsertRow('payments', { id: 'p1', order_id: 'x', created_at: iso(t.timers.now()), status: 'paid' });
    const p = await page({});
    expect(p.orders).toEqual([]);
    expect(p.payments.map((x: any) => x.id)).toEqual(['p1']);
    expect(p).toMatchObject({ rev: 3, more: false });
  });

  it('treats a body that is not an object as {}, and refuses a kind it does not know', async () => {
    await ordersOnA(2);
    expect((await page('nonsense')).orders).toHaveLength(2);
    await expect(t.a.peerSync.answerPeerCall({ kind: 'gossip', from: '', body: {} })).rejects.toThrow('Unknown peer call gossip');
    expect(await t.a.peerSync.answerPeerCall({ kind: 'hello', from: '', body: null })).toEqual({ server_id: t.a.serverId, till_code: null, online: false });
  });
});

describe('pulling', () => {
  async function orderOn(till: Till, id: string) {
    await till.rows.upsertRow('orders', { id, created_at: iso(t.timers.now()), synced: 0 });
  }

  it('pulls every 3 s while offline and online once per till listed; nudges only while offline; a nudge received online still pulls', async () => {
    t.a.setOnline(true);
    t.b.setOnline(true);
    await orderOn(t.a, 'o1');
    // A till just started catches up once with each till it lists, online too.
    await t.advance(3000);
    expect(syncCalls().map((c) => c.kind)).toEqual(['changes', 'changes']);
    expect(t.b.localById('orders', 'o1')).toBeDefined();
    t.calls.length = 0;
    await orderOn(t.a, 'o1b');
    await t.advance(6000);
    expect(syncCalls()).toEqual([]);
    expect(t.b.localById('orders', 'o1b')).toBeUndefined();

    t.a.setOnline(false);
    await orderOn(t.a, 'o2');
    await t.advance(400);
    expect(syncCalls().map((c) => c.kind)).toEqual(['nudge', 'changes']);
    expect(t.b.localById('orders', 'o2')).toBeDefined();
  });

  it('keeps the cursor of the last page merged when a later page fails or is not a page; tells the screens once per pull', async () => {
    for (let i = 0; i < 150; i += 1) await orderOn(t.a, `o${i}`);
    t.a.setOnline(true); // no nudges from A
    let told = 0;
    const onChange = () => (told += 1);
    window.addEventListener('local-data-changed', onChange);
    let pages = 0;
    t.replyAs(t.a, 'changes', (_body, own) => (++pages === 2 ? 'not a page' : own()));
    await expect(t.b.peerSync.pullFromPeer(t.a.serverId)).rejects.toThrow();
    expect(t.b.peerSync.peerCursor(t.a.serverId).rev).toBe(100);
    expect(t.b.local('orders')).toHaveLength(100);
    expect(told).toBe(1);

    t.replyAs(t.a, 'changes', null);
    t.partition(t.a, t.b);
    await expect(t.b.peerSync.pullFromPeer(t.a.serverId)).rejects.toMatch(/^unreachable/);
    expect(t.b.peerSync.peerCursor(t.a.serverId).rev).toBe(100);

    t.heal(t.a, t.b);
    expect(await t.b.peerSync.pullFromPeer(t.a.serverId)).toBe(50);
    expect(t.b.peerSync.peerCursor(t.a.serverId)).toMatchObject({ rev: 150 });
    // Three pages, one notice.
    for (let i = 150; i < 400; i += 1) await orderOn(t.a, `o${i}`);
    expect(await t.b.peerSync.pullFromPeer(t.a.serverId)).toBe(250);
    window.removeEventListener('local-data-changed', onChange);
    expect(told).toBe(3);
    expect(t.b.peerSync.peerCursor(t.a.serverId)).toMatchObject({ rev: 400 });
    expect(JSON.parse(t.b.storage.getItem('pos_peer_cursors')!)[t.a.serverId].rev).toBe(400);
  });

  it('warns once in 10 minutes about a till whose clock differs', async () => {
    t.partition(t.a, t.b, "clock_skew: The two tills' clocks differ by more than 5 minutes");
    await t.advance(3000);
    await t.advance(3000);
    const skew = (till: Till) => till.toasts.filter((m) => m.includes('their clocks differ by more than 5 minutes'));
    expect(skew(t.b)).toHaveLength(1);
    await t.advance(600_000);
    expect(skew(t.b)).toHaveLength(2);
  });
});

describe('one order paid on two tills that could not reach each other', () => {
  it('marks both payments on both tills and tells each cashier once', async () => {
    await t.a.rows.upsertRow('orders', { id: 'o1', created_at: iso(t.timers.now()), till_code: 'A', till_order_number: 3, synced: 0 });
    await t.advance(3000);
    t.partition(t.a, t.b);
    await t.a.rows.upsertRow('payments', { id: 'pa', order_id: 'o1', status: 'paid', created_at: iso(t.timers.now()), synced: 0 });
    await t.b.rows.upsertRow('payments', { id: 'pb', order_id: 'o1', status: 'paid', created_at: iso(t.timers.now()), synced: 0 });
    // A cancelled one and a department part-payment do not count.
    await t.b.rows.upsertRow('payments', { id: 'pc', order_id: 'o1', status: 'CANCELLED', created_at: iso(t.timers.now()), synced: 0 });
    await t.b.rows.upsertRow('payments', { id: 'pd', order_id: 'o1', status: 'paid', meta: { scope: 'department' }, created_at: iso(t.timers.now()), synced: 0 });
    await t.advance(3000);
    t.heal(t.a, t.b);
    await t.advance(3000);
    await t.advance(3000);
    for (const till of [t.a, t.b]) {
      const flagged = till.local('payments', 'order_id = ?', 'o1').filter((p) => p.duplicate_payment === true).map((p) => p.id);
      expect(flagged.sort()).toEqual(['pa', 'pb']);
      expect(till.toasts.filter((m) => m.startsWith('error: Order A-3 was paid on two tills'))).toEqual([
        'error: Order A-3 was paid on two tills while they couldn\'t reach each other. Check whether the customer paid twice — the owner will see it as "Paid twice?".',
      ]);
    }
    // The own payment keeps waiting for its push.
    expect(t.a.localById('payments', 'pa')).toMatchObject({ synced: 0, duplicate_payment: true });
  });
});


describe('an order taken on one till while the cloud is out of reach', () => {
  const orderOnA = (id: string) => t.a.rows.upsertRow('orders', { id, created_at: iso(t.timers.now()), synced: 0 });

  it('reaches the other till on its next pull, as a peer-only row that is not pushed from there', async () => {
    const order = await takeOrder(t.a);
    expect(t.b.localById('orders', order.id)).toBeUndefined();
    await t.advance(3000);
    const onB = t.b.localById('orders', order.id);
    // Its print state is A's: not printed yet.
    expect(onB).toMatchObject({ id: order.id, synced: 1, is_printed: 0, peer_origin: t.a.serverId, peer_uploaded: false, total_amount: 90 });
    expect(t.b.peerSync.isPeerOnlyRow(onB)).toBe(true);
    expect(t.a.localById('orders', order.id)).toMatchObject({ synced: 0 });
  });

  it('reaches the other till at once by a nudge that comes while that till pulls, before any timed pull', async () => {
    let pages = 0;
    t.replyAs(t.a, 'changes', async (_body, own) => {
      const page = await own();
      // The page is read; the order is taken and its nudge reaches B before the page does.
      if (++pages === 1) {
        await orderOnA('o-late');
        await t.b.peerSync.answerPeerCall({ kind: 'nudge', from: t.a.serverId, body: {} });
      }
      return page;
    });
    await t.b.peerSync.pullFromPeer(t.a.serverId);
    await t.settle();
    expect(pages).toBe(2);
    expect(t.b.localById('orders', 'o-late')).toMatchObject({ peer_origin: t.a.serverId });
  });

  it('reaches the other till by its nudge when an earlier pull lost its page (the page there reloaded under it)', async () => {
    let lost = true;
    t.replyAs(t.a, 'changes', async (_body, own) => {
      if (lost) {
        lost = false;
        return new Promise(() => undefined);
      }
      return own();
    });
    void t.b.peerSync.pullFromPeer(t.a.serverId);
    await t.settle();
    await t.advance(PEER_PULL_STUCK_MS);
    t.replyAs(t.a, 'changes', null);
    const order = await takeOrder(t.a);
    await t.advance(400);
    expect(t.b.localById('orders', order.id)).toMatchObject({ peer_origin: t.a.serverId });
  });

  it('does not start a second pull beside one that is still hearing from the till', async () => {
    let calls = 0;
    t.replyAs(t.a, 'changes', async (_body, own) => {
      calls += 1;
      return own();
    });
    const first = t.b.peerSync.pullFromPeer(t.a.serverId);
    const second = await t.b.peerSync.pullFromPeer(t.a.serverId);
    await first;
    await t.settle();
    expect(second).toBe(0);
    // The second became one more pull after the first, not one beside it.
    expect(calls).toBe(2);
  });

  it('reaches the other till at once by a nudge, before any timed pull', async () => {
    const order = await takeOrder(t.a);
    await t.advance(400);
    expect(syncCalls().map((c) => `${c.from === t.a.serverId ? 'A' : 'B'}:${c.kind}`)).toEqual(['A:nudge', 'B:changes']);
    expect(t.b.localById('orders', order.id)).toMatchObject({ peer_origin: t.a.serverId });
  });
});

describe('starting', () => {
  it('starts once, hands the stored key to the hub, and journals the orders of the last 72 h with their payments again', async () => {
    t.dispose();
    t = await twoTills({ start: false });
    const now = t.timers.now();
    await storeAsIs(t.a, 'orders', { id: 'recent', created_at: iso(now - 24 * 3_600_000), synced: 1, peer_uploaded: true });
    await storeAsIs(t.a, 'orders', { id: 'old', created_at: iso(now - 5 * 24 * 3_600_000), synced: 1 });
    await storeAsIs(t.a, 'payments', { id: 'pay', order_id: 'recent', status: 'paid', synced: 1 });
    expect(t.a.hubKey).toBeNull();
    await t.a.startPeerSync();
    await t.a.startPeerSync();
    await t.b.startPeerSync();
    await t.settle();
    expect(t.a.hubKey).toMatch(/^[0-9a-f]{64}$/);
    expect(t.a.layer.bridge.calls.filter((c) => c.cmd === 'lan_status')).toHaveLength(1);
    expect(t.a.layer.bridge.calls.filter((c) => c.cmd === 'lan_set_peer_key')).toHaveLength(1);
    expect(await t.b.peerSync.pullFromPeer(t.a.serverId)).toBe(2);
    expect(t.b.local('orders').map((o) => o.id)).toEqual(['recent']);
    expect(t.b.localById('payments', 'pay')).toMatchObject({ peer_origin: t.a.serverId });
  });
});

describe('three tills', () => {
  it('a till cut off from the one that took an order does not get it through a third', async () => {
    t.dispose();
    t = await twoTills({ count: 3 });
    const c = t.c!;
    t.partition(t.a, c);
    const order = await takeOrder(t.a);
    await t.advance(3000);
    await t.advance(3000);
    expect(t.b.localById('orders', order.id)).toMatchObject({ peer_origin: t.a.serverId });
    expect(c.localById('orders', order.id)).toBeUndefined();
    t.heal(t.a, c);
    await t.advance(3000);
    expect(c.localById('orders', order.id)).toMatchObject({ peer_origin: t.a.serverId });
  });
});
