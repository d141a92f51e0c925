// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The payments service over a real SQLite file and a real devcloud process.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let payments: typeof import('./payments');
let verification: typeof import('./paymentVerification');
let cross: typeof import('./crossTill');

const PAY_TIME = '2026-03-14T09:30:00.000Z';
const ORDER_TIME = '2026-03-13T18:00:00.000Z';

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  payments = await import('./payments');
  verification = await import('./paymentVerification');
  cross = await import('./crossTill');
  payments.setPaymentsClock(() => new Date(PAY_TIME));
  layer.setOnline(true);
  await cloud.clearLog();
});
afterEach(async () => {
  await payments?.settlePaymentPushes();
  await cloud.clearFaults();
  vi.restoreAllMocks();
  layer?.dispose();
});

type Row = Record<string, any>;

function rows(table: string, where = '1 = 1', ...args: unknown[]): Row[] {
  return (layer.bridge.connection().prepare(`SELECT * FROM ${table} WHERE ${where}`).all(...args) as Row[]).map((r) => ({
    ...r,
    ...JSON.parse(String(r.raw_json)),
    synced: r.synced,
  }));
}

function row(table: string, id: unknown): Row | undefined {
  return rows(table, 'id = ?', String(id))[0];
}

// A read of the payments whose cloud history page is held once fetched, until released.
async function readWithHistoryHeld() {
  const { api } = await import('../data/apiClient');
  const realGet = api.get.bind(api);
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  let seen!: () => void;
  const fetched = new Promise<void>((r) => (seen = r));
  vi.spyOn(api, 'get').mockImplementation((async (url: string, config?: unknown) => {
    const res = await realGet(url, config as never);
    if (String(url).includes('/payments/history')) {
      seen();
      await gate;
    }
    return res;
  }) as never);
  return { read: payments.paymentsAdapter.getAll(), fetched, release };
}

async function seedOrder(id: string, extra: Row = {}) {
  await layer.rows.upsertRow('orders', {
    id,
    status: 'pending',
    payment_status: 'pending',
    total_amount: 120,
    created_at: ORDER_TIME,
    items: [{ menu_item_id: 'm1', quantity: 2, subtotal: 120 }],
    synced: 1,
    ...extra,
  });
}

function token() {
  return layer.enrollment.getDeviceToken()!;
}

async function cloudPayments(): Promise<Row[]> {
  const res = await cloud.api('GET', '/payments/history?date_from=2000-01-01', { token: token() });
  return res.body.data.payments;
}

async function requestsTo(pathPart: string, method?: string) {
  return (await cloud.log()).filter((e) => e.method !== 'OPTIONS' && e.path.includes(pathPart) && (!method || e.method === method));
}

describe('one live payment per order', () => {
  it('joins concurrent creates for one order, stores one payment locally and in the cloud, and answers later attempts with it', async () => {
    await seedOrder('o1');
    const request = { order_id: 'o1', amount: 120, payment_method: 'cash', status: 'paid', processed_by: 'u1' };
    const answers = await Promise.all(Array.from({ length: 5 }, () => payments.paymentsAdapter.create({ ...request })));
    const ids = new Set(answers.map((a) => a.data.data!.payment.id));
    expect(ids.size).toBe(1);
    expect(rows('payments', 'order_id = ?', 'o1')).toHaveLength(1);
    await payments.settlePaymentPushes();
    expect((await cloudPayments()).filter((p) => p.order_id === 'o1')).toHaveLength(1);

    const again = await payments.paymentsAdapter.create({ ...request, amount: 99 });
    expect(again.status).toBe(200);
    expect(again.data.data).toMatchObject({ existing: true, payment: { id: [...ids][0], amount: 120 } });
    expect(rows('payments', 'order_id = ?', 'o1')).toHaveLength(1);
  });

  it('joins concurrent replays of one client order id (UUID form) under the order it names', async () => {
    const client = '7A1B2C3D-4E5F-4a6b-8c7d-9E0F1A2B3C4D';
    await seedOrder(client.toLowerCase());
    const answers = await Promise.all(
      [0, 1, 2].map(() => payments.paymentsAdapter.create({ client_order_id: client, amount: 120, payment_method: 'telebirr', status: 'pending', reference: 'CE12ABC3D4' })),
    );
    expect(new Set(answers.map((a) => a.data.data!.payment.id)).size).toBe(1);
    const stored = rows('payments', 'order_id = ?', client.toLowerCase());
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ status: 'pending', verification_status: 'pending', reference: 'CE12ABC3D4' });
    // A pending transfer does not close the order.
    expect(row('orders', client.toLowerCase())).toMatchObject({ status: 'pending', payment_status: 'pending' });
  });

  it('lets a cancelled payment be replaced and reopens the order it paid', async () => {
    await seedOrder('o2');
    const first = await payments.paymentsAdapter.create({ order_id: 'o2', amount: 120, payment_method: 'cash', status: 'paid' });
    expect(row('orders', 'o2')).toMatchObject({ status: 'done', payment_status: 'paid' });
    await payments.paymentsAdapter.updateStatus(first.data.data!.payment.id, { status: 'cancelled' });
    expect(row('orders', 'o2')).toMatchObject({ status: 'pending', payment_status: 'pending' });
    const second = await payments.paymentsAdapter.create({ order_id: 'o2', amount: 120, payment_method: 'cash', status: 'paid' });
    expect(second.status).toBe(201);
    await expect(payments.paymentsAdapter.updateStatus(first.data.data!.payment.id, 'pending')).rejects.toMatchObject({
      response: { status: 400, data: { message: 'A payment for this order already exists.' } },
    });
    expect(second.data.data!.payment.id).not.toBe(first.data.data!.payment.id);
    await payments.settlePaymentPushes();
    const inCloud = (await cloudPayments()).filter((p) => p.order_id === 'o2');
    expect(inCloud.map((p) => p.status).sort()).toEqual(['cancelled', 'paid']);
  });

  it.each([
    [{ amount: 10 }, 'A payment needs the order it pays.'],
    [{ order_id: 'o3', amount: 'ten' }, 'The payment amount must be a number of at least 0.'],
    [{ order_id: 'o3', amount: -1 }, 'The payment amount must be a number of at least 0.'],
    [{ order_id: 'o3', amount: 10, status: 'refunded' }, 'Invalid payment status.'],
  ])('refuses a bad request %j with a clear message and stores nothing', async (request, message) => {
    await seedOrder('o3');
    await expect(payments.paymentsAdapter.create(request as never)).rejects.toMatchObject({ response: { status: 400, data: { message } } });
    expect(rows('payments')).toHaveLength(0);
    expect(row('orders', 'o3')).toMatchObject({ payment_status: 'pending' });
  });

  it('stamps the payment with the time it is made, not the order time', async () => {
    await seedOrder('o4');
    const res = await payments.paymentsAdapter.create({ order_id: 'o4', amount: 120, payment_method: 'cash' });
    expect(res.data.data!.payment).toMatchObject({ paid_at: PAY_TIME, created_at: PAY_TIME });
    await payments.settlePaymentPushes();
    expect((await cloudPayments()).find((p) => p.order_id === 'o4')).toMatchObject({ paid_at: PAY_TIME });
  });
});

describe('the payment and its order in one batch', () => {
  function failWritesOf(table: string) {
    const c = layer.bridge.connection();
    c.exec(`CREATE TRIGGER fail_ins BEFORE INSERT ON ${table} BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;`);
    c.exec(`CREATE TRIGGER fail_upd BEFORE UPDATE ON ${table} BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;`);
  }

  it('create writes both rows with one batch command', async () => {
    await seedOrder('o10');
    const before = layer.bridge.calls.length;
    await payments.paymentsAdapter.create({ order_id: 'o10', amount: 120, payment_method: 'cash', status: 'paid' });
    const batches = layer.bridge.calls.slice(before).filter((c) => c.cmd === 'atomic_upsert_rows');
    expect(batches).toHaveLength(1);
    expect((batches[0].args.writes as Row[]).map((w) => w.table)).toEqual(['payments', 'orders']);
  });

  it.each(['orders', 'payments'])('a batch that fails on %s leaves both rows unchanged and create rejects', async (table) => {
    await seedOrder('o11');
    const orderBefore = layer.bridge.connection().prepare('SELECT * FROM orders WHERE id = ?').get('o11');
    failWritesOf(table);
    await expect(payments.paymentsAdapter.create({ order_id: 'o11', amount: 120, payment_method: 'cash', status: 'paid' })).rejects.toMatchObject({
      response: { status: 500, data: { message: expect.stringContaining('database or disk is full') } },
    });
    expect(rows('payments')).toHaveLength(0);
    expect(layer.bridge.connection().prepare('SELECT * FROM orders WHERE id = ?').get('o11')).toEqual(orderBefore);
    expect(await requestsTo('/payments')).toHaveLength(0);
  });

  it('confirm rejects when its batch fails, leaving the payment pending and the order open', async () => {
    await seedOrder('o12');
    const created = await payments.paymentsAdapter.create({ order_id: 'o12', amount: 120, payment_method: 'cbe', status: 'pending', reference: 'FT25295ZQ8K1' });
    const id = created.data.data!.payment.id;
    await payments.settlePaymentPushes();
    const orderBefore = layer.bridge.connection().prepare('SELECT * FROM orders WHERE id = ?').get('o12');
    failWritesOf('orders');
    await expect(payments.paymentsAdapter.confirm(id, { processed_by: 'u1' })).rejects.toMatchObject({ response: { status: 500 } });
    expect(row('payments', id)).toMatchObject({ status: 'pending', synced: 1 });
    expect(layer.bridge.connection().prepare('SELECT * FROM orders WHERE id = ?').get('o12')).toEqual(orderBefore);
  });

  it('confirm rejects when the till that owns the payment cannot be reached, and changes nothing here', async () => {
    await seedOrder('o13');
    const created = await payments.paymentsAdapter.create({ order_id: 'o13', amount: 120, payment_method: 'cbe', status: 'pending' });
    const id = created.data.data!.payment.id;
    cross.setCrossTill({
      ...cross.localOnlyCrossTill,
      forwardPaymentAction: async () => {
        throw new cross.PeerForwardError('This order was taken on Till B, which isn\u2019t reachable right now.');
      },
    });
    await expect(payments.paymentsAdapter.confirm(id, { processed_by: 'u1' })).rejects.toThrow(/Till B/);
    expect(row('payments', id)).toMatchObject({ status: 'pending' });
    expect(row('orders', 'o13')).toMatchObject({ status: 'pending', payment_status: 'pending' });
  });

  it('another till holding the order refuses the payment, writes nothing and releases nothing of its own', async () => {
    await seedOrder('o16');
    const released: string[] = [];
    cross.setCrossTill({
      ...cross.localOnlyCrossTill,
      reservePaymentHold: async () => {
        throw new cross.PaymentHoldError('Till B is taking payment for this order right now.');
      },
      releasePaymentHold: (id) => released.push(id),
    });
    const attempt = payments.paymentsAdapter.create({ order_id: 'o16', amount: 120, payment_method: 'cash' });
    await expect(attempt).rejects.toBeInstanceOf(cross.PaymentHoldError);
    await expect(attempt).rejects.toThrow('Till B is taking payment for this order right now.');
    expect(rows('payments')).toHaveLength(0);
    expect(row('orders', 'o16')).toMatchObject({ payment_status: 'pending' });
    expect(released).toEqual([]);
  });

  it('an order of another till is paid there (unless the call came from that till), with the hold released after a local write', async () => {
    await seedOrder('o17', { peer_origin: 'till-b', peer_uploaded: false });
    const forwardedTo: string[] = [];
    const released: string[] = [];
    cross.setCrossTill({
      ...cross.localOnlyCrossTill,
      payOnOriginTill: async (order, payment) => {
        forwardedTo.push(String(order.peer_origin));
        return { payment: { id: 'paid-on-b', order_id: payment.order_id, status: 'paid' }, existing: false };
      },
      releasePaymentHold: (id) => released.push(id),
    });
    const res = await payments.paymentsAdapter.create({ order_id: 'o17', amount: 120, payment_method: 'cash' });
    expect(res.data.data).toMatchObject({ forwarded: true, payment: { id: 'paid-on-b' } });
    expect(forwardedTo).toEqual(['till-b']);
    expect(rows('payments')).toHaveLength(0);

    const local = await payments.paymentsAdapter.create({ order_id: 'o17', amount: 120, payment_method: 'cash', _from_peer: true });
    expect(local.status).toBe(201);
    expect(forwardedTo).toEqual(['till-b']);
    expect(released).toEqual(['o17']);
  });

  it('confirm of a pushed payment marks it paid with its order, sends the confirmation, and marks both synced', async () => {
    await seedOrder('o14');
    const created = await payments.paymentsAdapter.create({ order_id: 'o14', amount: 120, payment_method: 'cbe', status: 'pending' });
    const id = created.data.data!.payment.id;
    await payments.settlePaymentPushes();
    const res = await payments.paymentsAdapter.confirm(id, { processed_by: 'u9' });
    expect(res.data.data!.payment).toMatchObject({ id, status: 'paid', processed_by: 'u9' });
    await payments.settlePaymentPushes();
    expect(await requestsTo(`/payments/${id}/confirm`, 'POST')).toHaveLength(1);
    expect(row('payments', id)).toMatchObject({ status: 'paid', synced: 1 });
    expect(row('orders', 'o14')).toMatchObject({ status: 'done', payment_status: 'paid', synced: 1 });
    expect((await cloudPayments()).find((p) => p.id === id)).toMatchObject({ status: 'paid', processed_by: 'u9' });
  });

  it('confirm of an order the till does not hold writes a placeholder order that is never pushed', async () => {
    await seedOrder('o15');
    const created = await payments.paymentsAdapter.create({ order_id: 'o15', amount: 120, payment_method: 'cbe', status: 'pending' });
    layer.bridge.connection().prepare('DELETE FROM orders WHERE id = ?').run('o15');
    await payments.paymentsAdapter.confirm(created.data.data!.payment.id, {});
    expect(row('orders', 'o15')).toMatchObject({ status: 'done', payment_status: 'paid', synced: 1, meta: { placeholder: true } });
  });
});

describe('offline and the background push', () => {
  it('creates offline without a request, then pushes the payment once online and marks it and its order synced', async () => {
    await seedOrder('o20');
    await seedOrder('o21', { synced: 0 });
    layer.setOnline(false);
    const a = await payments.paymentsAdapter.create({ order_id: 'o20', amount: 120, payment_method: 'cash', status: 'paid' });
    const b = await payments.paymentsAdapter.create({ order_id: 'o21', amount: 120, payment_method: 'cash', status: 'paid' });
    expect(a.status).toBe(201);
    await payments.settlePaymentPushes();
    expect(await requestsTo('/payments')).toHaveLength(0);
    expect(row('payments', a.data.data!.payment.id)).toMatchObject({ synced: 0, peer_uploaded: false });

    layer.setOnline(true);
    expect(await payments.pushUnsyncedPayments()).toBe(2);
    expect(row('payments', a.data.data!.payment.id)).toMatchObject({ synced: 1, peer_uploaded: true });
    expect(row('payments', b.data.data!.payment.id)).toMatchObject({ synced: 1 });
    // The order already in the cloud follows its payment; one never pushed waits for its own push.
    expect(row('orders', 'o20')).toMatchObject({ payment_status: 'paid', synced: 1 });
    expect(row('orders', 'o21')).toMatchObject({ payment_status: 'paid', synced: 0 });
    expect((await cloudPayments()).map((p) => p.order_id).sort()).toEqual(['o20', 'o21']);
    expect(await payments.pushUnsyncedPayments()).toBe(0);
  });

  it('a retried push is stored once and answered with the same payment', async () => {
    await seedOrder('o22');
    layer.setOnline(false);
    const res = await payments.paymentsAdapter.create({ order_id: 'o22', amount: 55.5, payment_method: 'cash' });
    const wire = payments.toPaymentPayload(res.data.data!.payment);
    const first = await cloud.api('POST', '/payments', { token: token(), body: wire });
    const second = await cloud.api('POST', '/payments', { token: token(), body: wire });
    expect([first.status, second.status]).toEqual([201, 200]);
    expect(second.body.data.payment).toEqual(first.body.data.payment);
    expect((await cloudPayments()).filter((p) => p.order_id === 'o22')).toHaveLength(1);
    // A later push of the same payment with a corrected reference restarts its check.
    await cloud.api('POST', '/payments', { token: token(), body: { ...wire, reference: 'CE11111111' } });
    await cloud.api('POST', '/payments', { token: token(), body: { ...wire, reference: 'ce-2222 2222' } });
    const check = await cloud.api('GET', `/payment-verifications/payments/${wire.id}`, { token: token() });
    expect(check.body.data.verification).toMatchObject({
      reference: 'CE22222222',
      status: 'pending',
      payments: [{ id: wire.id, reference_history: [{ reference: 'CE11111111' }] }],
    });
    const other = await cloud.api('POST', '/payments', { token: token(), body: { ...wire, id: 'another-id' } });
    expect(other.status).toBe(400);
    expect(other.body.message).toContain('already exists');
  });

  it.each([
    ['the cloud is down', { mode: 'down' as const, method: 'POST', path: '/api/payments' }],
    ['the answer names no payment', { status: 200, method: 'POST', path: '/api/payments', body: { status: 'success' } }],
    ['the cloud answers 500', { status: 500, method: 'POST', path: '/api/payments', body: { status: 'error', message: 'boom' } }],
  ])('confirm still resolves when %s, and the payment stays unsynced until a later push', async (_label, fault) => {
    await seedOrder('o23');
    await cloud.fault(fault);
    const created = await payments.paymentsAdapter.create({ order_id: 'o23', amount: 120, payment_method: 'cbe', status: 'pending' });
    const id = created.data.data!.payment.id;
    const res = await payments.paymentsAdapter.confirm(id, { processed_by: 'u1' });
    expect(res.data.data!.payment).toMatchObject({ status: 'paid' });
    await payments.settlePaymentPushes();
    expect(row('payments', id)).toMatchObject({ status: 'paid', synced: 0 });
    await cloud.clearFaults();
    expect(await payments.pushUnsyncedPayments()).toBe(1);
    expect(row('payments', id)).toMatchObject({ synced: 1 });
    expect((await cloudPayments()).find((p) => p.id === id)).toMatchObject({ status: 'paid' });
  });
});

describe('reads', () => {
  it('getAll merges the cloud history, keeps unpushed local changes, and settles pending cash with its order', async () => {
    const other = await cloud.enroll('Other till');
    await cloud.api('POST', '/payments', { token: other.token, body: { id: 'cloud-only', order_id: 'ox', amount: 30, payment_method: 'cash', status: 'paid' } });
    await seedOrder('o30');
    layer.setOnline(false);
    const cash = await payments.paymentsAdapter.create({ order_id: 'o30', amount: 120, payment_method: 'cash', status: 'pending' });
    layer.setOnline(true);
    const res = await payments.paymentsAdapter.getAll();
    const list = res.data.data!.payments;
    expect(list.map((p) => p.id).sort()).toEqual(['cloud-only', cash.data.data!.payment.id].sort());
    expect(row('payments', 'cloud-only')).toMatchObject({ synced: 1, peer_uploaded: true });
    expect(row('payments', cash.data.data!.payment.id)).toMatchObject({ status: 'paid', synced: 0 });
    expect(row('orders', 'o30')).toMatchObject({ status: 'done', payment_status: 'paid' });
    const local = await payments.paymentsAdapter.getAll({}, { localOnly: true });
    expect(local.data.data!.payments).toHaveLength(2);
  });

  it('a history page read before this till pushed a payment does not bring back the older copy', async () => {
    await seedOrder('o35');
    const created = await payments.paymentsAdapter.create({ order_id: 'o35', amount: 120, payment_method: 'telebirr', status: 'pending' });
    const id = created.data.data!.payment.id;
    await payments.settlePaymentPushes();
    const { read, fetched, release } = await readWithHistoryHeld();
    // The cloud's page (still pending) is in hand; the cashier confirms and the change goes up.
    await fetched;
    await payments.paymentsAdapter.confirm(id, { processed_by: 'user-cashier' });
    await payments.settlePaymentPushes();
    expect(row('payments', id)).toMatchObject({ status: 'paid', synced: 1 });
    release();
    await read;
    expect(row('payments', id)).toMatchObject({ status: 'paid', synced: 1 });
  });

  it('getPending settles cash, leaves transfers and rows of an unuploaded peer till pending', async () => {
    await seedOrder('o31');
    await seedOrder('o32');
    await seedOrder('o33');
    layer.setOnline(false);
    const cash = await payments.paymentsAdapter.create({ order_id: 'o31', amount: 120, payment_method: 'Cash', status: 'pending' });
    const transfer = await payments.paymentsAdapter.create({ order_id: 'o32', amount: 120, payment_method: 'telebirr', status: 'pending' });
    await layer.rows.upsertRow('payments', { id: 'peer-cash', order_id: 'o33', amount: 120, payment_method: 'cash', status: 'pending', peer_origin: 'till-b', peer_uploaded: false });
    const res = await payments.paymentsAdapter.getPending();
    expect(res.data.data!.payments.map((p) => p.id).sort()).toEqual(['peer-cash', transfer.data.data!.payment.id].sort());
    expect(row('payments', cash.data.data!.payment.id)).toMatchObject({ status: 'paid', synced: 0 });
    expect(row('orders', 'o31')).toMatchObject({ payment_status: 'paid' });
    expect(row('orders', 'o33')).toMatchObject({ payment_status: 'pending' });
  });

  it('getById answers the cloud copy online and the local record offline, 404 when neither has it', async () => {
    await seedOrder('o34');
    const created = await payments.paymentsAdapter.create({ order_id: 'o34', amount: 120, payment_method: 'cash' });
    const id = created.data.data!.payment.id;
    await payments.settlePaymentPushes();
    const online = await payments.paymentsAdapter.getById(id);
    expect((online.data as Row).data.payment).toMatchObject({ id, amount: 120 });
    layer.setOnline(false);
    const offline = await payments.paymentsAdapter.getById(id);
    expect((offline.data as Row).data).toMatchObject({ id, order_id: 'o34' });
    expect((await payments.paymentsAdapter.getById('nope')).status).toBe(404);
  });

  it('the services facade resolves the payment facade', async () => {
    expect(layer.registry.services.payments).toBeInstanceOf(payments.PaymentFacade);
  });
});

describe('receipt checks and reference fixes', () => {
  async function pushedTransfer(orderId: string) {
    await seedOrder(orderId);
    const created = await payments.paymentsAdapter.create({ order_id: orderId, amount: 120, payment_method: 'telebirr', status: 'pending', reference: 'CE12ABC3D4' });
    await payments.settlePaymentPushes();
    return created.data.data!.payment.id as string;
  }

  it('a history page read before a reference was corrected does not bring back the old reference', async () => {
    const id = await pushedTransfer('o41');
    const { read, fetched, release } = await readWithHistoryHeld();
    // The cloud's page (the old reference) is in hand; the cashier corrects the reference online.
    await fetched;
    expect(await payments.paymentsAdapter.fixReference(id, 'CE98XYZ7K1')).toMatchObject({ queued: false });
    release();
    await read;
    expect(row('payments', id)).toMatchObject({ reference: 'CE98XYZ7K1' });
    vi.restoreAllMocks();
    await payments.paymentsAdapter.getAll();
    expect(row('payments', id)).toMatchObject({ reference: 'CE98XYZ7K1' });
  });

  it('queues a fix made offline, stores it locally as pending, and re-sends it before the next read online', async () => {
    const id = await pushedTransfer('o40');
    layer.setOnline(false);
    const fixed = await payments.paymentsAdapter.fixReference(id, 'ce 99-xyz1234', { id: 'u1', name: 'Cashier One' });
    expect(fixed).toEqual({ queued: true, verification: null });
    expect(verification.readFixQueue()).toMatchObject([{ payment_id: id, reference: 'ce 99-xyz1234', cashier_name: 'Cashier One' }]);
    expect(row('payments', id)).toMatchObject({ reference: 'ce 99-xyz1234', verification_status: 'pending', synced: 1 });
    expect(await payments.paymentsAdapter.recentChecks()).toEqual([]);
    await expect(payments.paymentsAdapter.checkForPayment(id)).rejects.toThrow('offline');
    expect(await requestsTo('/payment-verifications')).toHaveLength(0);

    layer.setOnline(true);
    const checks = await payments.paymentsAdapter.recentChecks();
    expect(verification.readFixQueue()).toEqual([]);
    expect(checks.find((c) => (c.payments as Row[])[0]?.id === id)).toMatchObject({
      reference: 'CE99XYZ1234',
      status: 'pending',
      payments: [{ reference_history: [{ reference: 'CE12ABC3D4', changed_by_name: 'Cashier One' }] }],
    });
    expect(row('payments', id)).toMatchObject({ reference: 'CE99XYZ1234' });
    expect(await payments.paymentsAdapter.checkForPayment(id)).toMatchObject({ reference: 'CE99XYZ1234' });
    expect(await requestsTo('/reference', 'POST')).toHaveLength(1);
  });

  it('queues a fix whose request gets no answer, and rejects one the cloud refuses', async () => {
    const id = await pushedTransfer('o41');
    await cloud.fault({ mode: 'down', method: 'POST', path: '/api/payment-verifications/**', times: 1 });
    expect(await payments.paymentsAdapter.fixReference(id, 'CE00000001')).toEqual({ queued: true, verification: null });
    expect(verification.readFixQueue()).toHaveLength(1);
    expect(await payments.paymentsAdapter.checkForPayment(id)).toMatchObject({ reference: 'CE00000001' });
    expect(verification.readFixQueue()).toEqual([]);

    await layer.rows.upsertRow('payments', { id: 'only-here', order_id: 'o41', status: 'cancelled', synced: 1, peer_uploaded: true });
    await expect(payments.paymentsAdapter.fixReference('only-here', 'CE00000002')).rejects.toMatchObject({ response: { status: 404 } });
    expect(verification.readFixQueue()).toEqual([]);
  });

  it('a fix for a payment not yet pushed stays on the payment and travels with its push', async () => {
    await seedOrder('o42');
    layer.setOnline(false);
    const created = await payments.paymentsAdapter.create({ order_id: 'o42', amount: 120, payment_method: 'telebirr', status: 'pending' });
    const id = created.data.data!.payment.id;
    layer.setOnline(true);
    expect(await payments.paymentsAdapter.checkForPayment(id)).toBeNull();
    await cloud.clearLog();
    expect(await payments.paymentsAdapter.fixReference(id, 'CE55555555')).toEqual({ queued: true, verification: null });
    expect(verification.readFixQueue()).toEqual([]);
    expect(await requestsTo('/payment-verifications')).toHaveLength(0);
    await payments.pushUnsyncedPayments();
    expect(await payments.paymentsAdapter.checkForPayment(id)).toMatchObject({ reference: 'CE55555555', status: 'pending' });
  });
});

describe('orphan recovery', () => {
  it('gives paid orders without a payment a placeholder and removes placeholders whose order is gone', async () => {
    await seedOrder('paid-alone', { status: 'done', payment_status: 'paid', total_amount: 80 });
    await seedOrder('paid-with-payment', { status: 'done', payment_status: 'paid' });
    await layer.rows.upsertRow('payments', { id: 'p-real', order_id: 'paid-with-payment', status: 'paid', amount: 120, synced: 1 });
    await seedOrder('cancelled-paid', { status: 'cancelled', payment_status: 'paid' });
    await seedOrder('open');
    await seedOrder('peer-paid', { status: 'done', payment_status: 'paid', peer_origin: 'till-b', peer_uploaded: false });
    await layer.rows.upsertRow('payments', { id: 'p-stale', order_id: 'deleted-order', status: 'paid', payment_method: 'unreconciled', meta: { recovered_locally: true }, synced: 1 });
    // Settled without a till payment: on the organization's credit, and through the courier.
    await seedOrder('org-confirmed', { status: 'done', payment_status: 'paid', organization_id: 'org-1', total_amount: 555 });
    await seedOrder('courier-paid', { status: 'done', payment_status: 'paid', order_type: 'delivery', total_amount: 155 });
    await layer.rows.upsertRow('deliveryPayments', { id: 'dp-1', order_id: 'courier-paid', status: 'paid', amount: 155, synced: 1 });

    expect(await payments.recoverOrphanedLocalPayments()).toEqual({ recovered: 1, discarded: 1 });
    expect(rows('payments', 'order_id IN (?, ?)', 'org-confirmed', 'courier-paid')).toEqual([]);
    const placeholder = rows('payments', 'order_id = ?', 'paid-alone');
    expect(placeholder).toHaveLength(1);
    expect(placeholder[0]).toMatchObject({ payment_method: 'unreconciled', status: 'paid', amount: 80, synced: 1, meta: { recovered_locally: true } });
    expect(row('payments', 'p-stale')).toBeUndefined();
    expect(await payments.recoverOrphanedLocalPayments()).toEqual({ recovered: 0, discarded: 0 });
    // The placeholder is the order's live payment: the order is not paid twice.
    const again = await payments.paymentsAdapter.create({ order_id: 'paid-alone', amount: 80, payment_method: 'cash' });
    expect(again.data.data).toMatchObject({ existing: true });
    expect(await payments.pushUnsyncedPayments()).toBe(0);
  });

  it('rejects when the local rows cannot be read', async () => {
    layer.bridge.connection().exec('DROP TABLE payments');
    await expect(payments.recoverOrphanedLocalPayments()).rejects.toThrow();
  });
});
