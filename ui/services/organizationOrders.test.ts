// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Organization orders and the credit ledger end to end: the orders and organizations services over
// a real SQLite file against a real devcloud process.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let orders: typeof import('./orders');
let common: typeof import('./orderCommon');
let sync: typeof import('./orderSync');

const ORG = 'org-ministry';

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  layer.session.setSessionUser({ id: 'user-admin', role: 'admin' });
  orders = await import('./orders');
  common = await import('./orderCommon');
  sync = await import('./orderSync');
  await cloud.clearLog();
});
afterEach(async () => {
  await common?.settleBackgroundWork();
  vi.restoreAllMocks();
  layer?.dispose();
});

const orgs = () => layer.registry.services.organizations;

function line(menuItem: string, quantity: number, price: number) {
  return { menu_item_id: menuItem, menu_item_name: menuItem, quantity, unit_price: price, subtotal: quantity * price, main_category: 'barista' };
}

async function createOrgOrder(extra: Record<string, unknown> = {}) {
  const res = await orders.createCafe({
    employee_id: 'user-admin',
    created_by_id: 'user-admin',
    type: 'cafe',
    organization_id: ORG,
    order_type_label: 'Org: Ministry of Culture',
    placed_by_name: 'Selam Bekele',
    items: [line('item-macchiato', 40, 45)],
    total_amount: 1800,
    ...extra,
  });
  return res.data.data as Record<string, any>;
}

function localOrder(id: string) {
  const row = layer.bridge.connection().prepare('SELECT * FROM orders WHERE id = ?').get(id) as Record<string, unknown> | undefined;
  return row ? { ...JSON.parse(String(row.raw_json)), synced: row.synced } : undefined;
}

const token = () => layer.enrollment.getDeviceToken()!;

async function cloudOrder(id: string) {
  const res = await cloud.api('GET', `/orders/${id}`, { token: token() });
  return res.status === 200 ? res.body.data.order : null;
}

async function balance(): Promise<number> {
  return (await orgs().getCreditSummary(ORG)).data.data.credit_balance as number;
}

async function requests(method: string, pathPart: string) {
  return (await cloud.log()).filter((e) => e.method === method && e.path.includes(pathPart));
}

describe('numbering', () => {
  it("numbers an order made offline after the organization's highest local number, then takes the cloud's", async () => {
    await layer.rows.upsertRow('orders', { id: 'o-seven', organization_id: ORG, org_order_number: 7, status: 'pending', synced: 1 });
    layer.setOnline(false);
    const first = await createOrgOrder();
    const second = await createOrgOrder();
    expect([first.org_order_number, second.org_order_number]).toEqual([8, 9]);
    layer.setOnline(true);
    await sync.pushUnsyncedOrders();
    const [a, b] = [await cloudOrder(first.id), await cloudOrder(second.id)];
    expect([a.org_order_number, b.org_order_number]).toEqual([1, 2]);
    expect([localOrder(first.id)!.org_order_number, localOrder(second.id)!.org_order_number]).toEqual([1, 2]);
  });
});

describe('an overridden total', () => {
  it('grows by what is added, on the till and in the cloud, also when the cloud merges in another till\'s addition', async () => {
    const o = await createOrgOrder({ total_amount: 1500, is_price_override: true });
    await common.settleBackgroundWork();
    expect((await cloudOrder(o.id)).total_amount).toBe(1500);

    await orders.addItems(o.id, { items: [line('item-tea', 2, 25)], addition_id: 'add-tea', updated_by: 'user-admin' });
    expect(localOrder(o.id)!.total_amount).toBe(1550);
    await common.settleBackgroundWork();
    expect((await cloudOrder(o.id)).total_amount).toBe(1550);
    expect(localOrder(o.id)).toMatchObject({ total_amount: 1550, synced: 1 });

    // Another till's addition reaches the cloud; this till then pushes its whole order without it.
    const other = await cloud.api('POST', `/orders/${o.id}/items`, { token: token(), body: { items: [line('item-firfir', 1, 120)], addition_id: 'other-till' } });
    expect(other.body.data.order.total_amount).toBe(1670);
    await orders.updateStatus(o.id, 'preparing');
    await common.settleBackgroundWork();
    expect(await cloudOrder(o.id)).toMatchObject({ status: 'preparing', total_amount: 1670 });
  });

  it('leaves the line sum in charge of an order without an override', async () => {
    const o = await createOrgOrder({ total_amount: 1500 });
    await orders.addItems(o.id, { items: [line('item-tea', 2, 25)], addition_id: 'add-plain' });
    expect(localOrder(o.id)!.total_amount).toBe(1850);
  });
});

describe('negative totals', () => {
  it('are refused by the order service and by the cloud, and nothing is stored', async () => {
    const e = await createOrgOrder({ total_amount: -5, is_price_override: true }).catch((x) => x);
    expect(e.response).toMatchObject({ status: 400, data: { error: 'invalid_request', message: orders.NEGATIVE_TOTAL_MESSAGE } });
    expect(layer.bridge.connection().prepare('SELECT count(*) AS n FROM orders').get()).toEqual({ n: 0 });

    const order = { id: 'o-neg', organization_id: ORG, items: [line('item-tea', 1, 25)], total_amount: -5 };
    const pushed = await cloud.api('POST', '/orders/sync', { token: token(), body: { orders: [order] } });
    expect(pushed.body.data).toMatchObject({ persisted_ids: [], rejected: [{ id: 'o-neg', message: 'total_amount must not be negative' }] });
    const posted = await cloud.api('POST', '/orders', { token: token(), body: order });
    expect(posted).toMatchObject({ status: 400, body: { error: 'invalid_request' } });
    expect(await cloudOrder('o-neg')).toBeNull();
  });
});

describe('confirming an organization order', () => {
  it('charges the total at confirmation against the balance: 403 for a cashier, 400 when already confirmed, refused offline', async () => {
    await orgs().addPayment(ORG, { id: 'p-1', amount: 5000, payment_date: '2026-03-01' });
    const o = await createOrgOrder({ total_amount: 1500, is_price_override: true });
    await common.settleBackgroundWork();
    expect(await balance()).toBe(5000);

    const refused = await orders.confirmOrganizationPayment(o.id, 'user-cashier').catch((x) => x);
    expect(refused.response.status).toBe(403);
    const ok = await orders.confirmOrganizationPayment(o.id, 'user-admin');
    expect(ok.status).toBe(200);
    expect(await balance()).toBe(3500);
    const listed = (await orgs().getAll()).data.data as { organizations: { id: string; credit_balance: number }[] };
    expect(listed.organizations.find((x) => x.id === ORG)?.credit_balance).toBe(3500);

    const again = await orders.confirmOrganizationPayment(o.id, 'user-admin').catch((x) => x);
    expect(again.response).toMatchObject({ status: 400 });
    expect(again.response.data.message).toContain('already confirmed');
    // Later pushes of the order do not move the charge, whatever copy a till sends.
    await orders.updateStatus(o.id, 'done');
    await common.settleBackgroundWork();
    const stale = { ...(await cloudOrder(o.id)), organization_charge: 0, organization_payment_confirmed: false, total_amount: 10 };
    await cloud.api('POST', '/orders/sync', { token: token(), body: { orders: [stale] } });
    expect(await balance()).toBe(3500);

    layer.setOnline(false);
    await expect(orders.confirmOrganizationPayment(o.id, 'user-admin')).rejects.toThrow(orders.ORG_CONFIRM_OFFLINE_MESSAGE);
  });

  it('refuses a cancelled order and charges nothing', async () => {
    await orgs().addPayment(ORG, { id: 'p-1', amount: 5000, payment_date: '2026-03-01' });
    const o = await createOrgOrder();
    await orders.updateStatus(o.id, 'cancelled');
    await common.settleBackgroundWork();
    expect(await cloudOrder(o.id)).toMatchObject({ status: 'cancelled' });
    const e = await orders.confirmOrganizationPayment(o.id, 'user-admin').catch((x) => x);
    expect(e.response).toMatchObject({ status: 400, data: { message: 'This order was cancelled' } });
    expect(await cloudOrder(o.id)).toMatchObject({ payment_status: expect.not.stringMatching(/^paid$/) });
    expect(await balance()).toBe(5000);
  });

  it('pushes an addition made offline before the charge, so the charge includes it', async () => {
    const o = await createOrgOrder({ total_amount: 1500, is_price_override: true });
    await common.settleBackgroundWork();
    layer.setOnline(false);
    await orders.addItems(o.id, { items: [line('item-tea', 4, 25)], addition_id: 'add-offline', updated_by: 'user-admin' });
    layer.setOnline(true);
    expect(localOrder(o.id)).toMatchObject({ synced: 0, total_amount: 1600 });

    await orders.confirmOrganizationPayment(o.id, 'user-admin');
    expect(await cloudOrder(o.id)).toMatchObject({ total_amount: 1600, organization_charge: 1600, payment_status: 'paid' });
    expect(await balance()).toBe(-1600);
    const sent = (await cloud.log()).filter((e) => e.method === 'POST').map((e) => e.path);
    expect(sent.indexOf(`/api/orders/${o.id}/organization-payment/confirm`)).toBeGreaterThan(sent.indexOf('/api/orders/sync'));
  });

  it('refuses while the order\'s changes cannot reach the cloud, and charges nothing', async () => {
    const o = await createOrgOrder();
    await common.settleBackgroundWork();
    layer.setOnline(false);
    await orders.addItems(o.id, { items: [line('item-tea', 1, 25)], addition_id: 'add-stuck' });
    layer.setOnline(true);
    await cloud.fault({ method: 'POST', path: '/api/orders/**', status: 500 });
    const e = await orders.confirmOrganizationPayment(o.id, 'user-admin').catch((x) => x);
    expect(e.message).toBe(orders.ORG_CONFIRM_UNSYNCED_MESSAGE);
    expect(e.response).toMatchObject({ status: 409, data: { message: orders.ORG_CONFIRM_UNSYNCED_MESSAGE } });
    expect(await requests('POST', '/organization-payment/confirm')).toHaveLength(0);
    await cloud.clearFaults();
    expect(await balance()).toBe(0);
  });
});

describe('ledger entries', () => {
  it('a top-up whose answer was lost after it was stored, retried with its id, is stored once', async () => {
    await cloud.fault({ mode: 'drop', method: 'POST', path: `/api/organizations/${ORG}/payments`, times: 1 });
    const payment = { id: 'p-drop', amount: 2500, payment_date: '2026-03-02', notes: 'Bank ref 77' };
    const lost = await orgs().addPayment(ORG, payment).catch((x) => x);
    expect(lost).toBeInstanceOf(Error);
    const retried = await orgs().addPayment(ORG, payment);
    expect(retried.status).toBe(200);
    expect(retried.data.data).toMatchObject({ payment: { id: 'p-drop', amount: 2500, notes: 'Bank ref 77' }, credit_balance: 2500, replayed: true });
    const summary = (await orgs().getCreditSummary(ORG)).data.data;
    expect(summary.payments.map((p: { id: string }) => p.id)).toEqual(['p-drop']);
    expect(summary.credit_balance).toBe(2500);
    expect(await requests('POST', '/payments')).toHaveLength(2);
  });

  it('a repeated transaction id answers what was stored; an id of another organization is refused', async () => {
    await orgs().addPayment(ORG, { id: 'p-base', amount: 1000, payment_date: '2026-03-01' });
    const tx = { id: 't-once', transaction_date: '2026-03-03', services: [{ description: 'Hall rent', cost: 400 }] };
    const first = await orgs().addTransaction(ORG, tx);
    expect(first.status).toBe(201);
    const again = await orgs().addTransaction(ORG, { ...tx, services: [{ description: 'Changed', cost: 1 }] });
    expect(again.data.data.transaction).toEqual(first.data.data.transaction);
    expect((await orgs().getCreditSummary(ORG)).data.data).toMatchObject({ credit_balance: 600, transactions: [{ id: 't-once', total_amount: 400 }] });

    const clash = await orgs().addPayment('org-ethio-tech', { id: 'p-base', amount: 10, payment_date: '2026-03-01' }).catch((x) => x);
    expect(clash.response).toMatchObject({ status: 409 });
    const bad = await cloud.api('POST', `/organizations/${ORG}/payments`, {
      token: token(),
      body: { id: 42, amount: 10, payment_date: '2026-03-01', user_id: 'user-admin' },
    });
    expect(bad.status).toBe(400);
  });
});
