// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Organizations against a real devcloud process and a real SQLite file.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { WAIT } from '../data/testing/wait';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let mod: typeof import('./organizations');

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  mod = await import('./organizations');
  await cloud.clearLog();
});
afterEach(() => {
  vi.restoreAllMocks();
  layer?.dispose();
});

const orgs = () => layer.registry.services.organizations;
const sql = () => layer.bridge.connection();

type Body = { status: string; data: Record<string, any>; message?: string };
const body = (res: { data: unknown }) => res.data as Body;

function localIds(): string[] {
  return (sql().prepare('SELECT id FROM organizations ORDER BY id').all() as { id: string }[]).map((r) => r.id);
}

async function storeLocalOrder(order: Record<string, unknown>) {
  await layer.rows.upsertRow('orders', { status: 'pending', ...order });
}

describe('the organization list', () => {
  it("answers the cloud's list unchanged online and stores it; offline the local rows by name", async () => {
    const res = await orgs().getAll();
    const list = body(res).data.organizations;
    expect(list.map((o: { name: string }) => o.name)).toEqual(['Ministry of Culture', 'Ethio Tech PLC']);
    expect(list[0]).toHaveProperty('credit_balance', 0);
    await vi.waitFor(() => expect(localIds()).toEqual(['org-ethio-tech', 'org-ministry']), WAIT);
    layer.setOnline(false);
    const offline = await orgs().getAll();
    expect(offline.status).toBe(200);
    expect(body(offline).status).toBe('success');
    expect(body(offline).data.organizations.map((o: { name: string }) => o.name)).toEqual(['Ethio Tech PLC', 'Ministry of Culture']);
  });

  it('lists inactive organizations only when asked, and then drops synced rows the cloud no longer has', async () => {
    await orgs().getAll();
    await vi.waitFor(() => expect(localIds()).toHaveLength(2), WAIT);
    await layer.rows.upsertRow('organizations', { id: 'org-old', name: 'Old Client', is_active: 0, synced: 1 });
    await layer.rows.upsertRow('organizations', { id: 'org-here', name: 'Made Here', is_active: 1, synced: 0 });
    await orgs().getAll(false);
    await new Promise((r) => setTimeout(r, 50));
    expect(localIds()).toContain('org-old');
    layer.setOnline(false);
    expect(body(await orgs().getAll(true)).data.organizations.map((o: { id: string }) => o.id)).toEqual([
      'org-ethio-tech',
      'org-here',
      'org-ministry',
      'org-old',
    ]);
    expect(body(await orgs().getAll()).data.organizations.map((o: { id: string }) => o.id)).not.toContain('org-old');
    layer.setOnline(true);
    await orgs().getAll(true);
    const [sent] = (await cloud.log()).filter((e) => e.path === '/api/organizations');
    expect(sent.query).toEqual({});
    await vi.waitFor(() => expect(localIds()).toEqual(['org-ethio-tech', 'org-here', 'org-ministry']), WAIT);
    const last = (await cloud.log()).filter((e) => e.path === '/api/organizations').pop()!;
    expect(last.query).toEqual({ include_inactive: 'true' });
  });

  it('answers one organization from the cloud, else the local row, else a clear failure', async () => {
    expect(body(await orgs().getById('org-ministry')).data.organization).toMatchObject({ name: 'Ministry of Culture', credit_balance: 0 });
    layer.setOnline(false);
    await expect(orgs().getById('org-ministry')).rejects.toThrow('Organization not available offline');
    await layer.rows.upsertRow('organizations', { id: 'org-ministry', name: 'Ministry (local)', is_active: 0, synced: 1 });
    expect(body(await orgs().getById('org-ministry')).data.organization).toMatchObject({ name: 'Ministry (local)' });
    layer.setOnline(true);
    await cloud.fault({ path: '/api/organizations/org-ministry', mode: 'down' });
    expect(body(await orgs().getById('org-ministry')).data.organization).toMatchObject({ name: 'Ministry (local)' });
  });

  it('stores only what changed, and removes missing synced rows only when asked', async () => {
    await layer.rows.bulkUpsertRows('organizations', [
      { id: 'a', name: 'A', is_active: 1, synced: 1 },
      { id: 'b', name: 'B', is_active: 1, synced: 1 },
      { id: 'c', name: 'C', is_active: 1, synced: 1 },
      { id: 'd', name: 'D', is_active: 1, synced: 0 },
    ]);
    const list = [
      { id: 'a', name: 'A', is_active: true },
      { id: 'b', name: 'B2', is_active: false },
      { id: 'e', name: 'E' },
    ];
    expect(await orgs().persistServerOrganizations(list)).toEqual({ upserted: 2, deleted: 0 });
    expect(localIds()).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(await orgs().persistServerOrganizations(list, true)).toEqual({ upserted: 0, deleted: 1 });
    expect(sql().prepare('SELECT id, name, is_active, synced FROM organizations ORDER BY id').all()).toEqual([
      { id: 'a', name: 'A', is_active: 1, synced: 1 },
      { id: 'b', name: 'B2', is_active: 0, synced: 1 },
      { id: 'd', name: 'D', is_active: 1, synced: 0 },
      { id: 'e', name: 'E', is_active: 1, synced: 1 },
    ]);
  });
});

describe("an organization's orders", () => {
  beforeEach(async () => {
    await storeLocalOrder({
      id: 'o-old',
      organization_id: 'org-ministry',
      created_at: '2026-03-01T08:00:00.000Z',
      synced: 1,
    });
    await storeLocalOrder({
      id: 'o-new',
      organization_id: 'org-ministry',
      created_at: '2026-03-02T08:00:00.000Z',
      org_customer_name: 'Almaz',
      org_customer_phone: '0911',
      placed_by_name: 'Dawit',
      synced: 0,
    });
    await storeLocalOrder({ id: 'o-other', organization_id: 'org-ethio-tech', created_at: '2026-03-03T08:00:00.000Z', synced: 0 });
  });

  it("adds the till's unpushed orders to the cloud's list, newest first", async () => {
    const res = await orgs().getOrders('org-ministry');
    const list = body(res).data.orders;
    expect(list.map((o: { id: string }) => o.id)).toEqual(['o-new']);
    expect(list[0]).toMatchObject({ placed_by_name: 'Dawit', meta: { org_customer_name: 'Almaz', org_customer_phone: '0911' } });
    expect(body(res).status).toBe('success');
  });

  it('uses every local order when the cloud is out of reach, and fails clearly when there is none', async () => {
    for (const arrange of [() => cloud.fault({ mode: 'down' }), async () => layer.setOnline(false)]) {
      await arrange();
      const list = body(await orgs().getOrders('org-ministry')).data.orders;
      expect(list.map((o: { id: string }) => o.id)).toEqual(['o-new', 'o-old']);
      await expect(orgs().getOrders('org-nobody')).rejects.toThrow('Organization orders not available offline');
      await cloud.clearFaults();
      layer.setOnline(true);
    }
  });

  it("answers the numbers the cloud gave an order it stored", async () => {
    const { token } = await cloud.enroll('Another till');
    for (const id of ['o-cloud-1', 'o-cloud-2']) {
      const r = await cloud.api('POST', '/orders', {
        token,
        body: { id, organization_id: 'org-ethio-tech', status: 'pending', items: [], total_amount: 90, created_at: '2026-03-04T08:00:00.000Z' },
      });
      expect(r.status).toBeLessThan(300);
    }
    const list = body(await orgs().getOrders('org-ethio-tech')).data.orders as Record<string, unknown>[];
    const numbers = ['o-cloud-1', 'o-cloud-2'].map((id) => list.find((o) => o.id === id)?.org_order_number);
    expect(numbers).toEqual([1, 2]);
    expect(list.find((o) => o.id === 'o-cloud-1')?.order_number).toEqual(expect.any(Number));
  });

  it("passes on the cloud's refusal, and answers an empty list when the cloud has none and neither has the till", async () => {
    const e = await orgs().getOrders('org-nobody').catch((x) => x);
    expect(e.response).toMatchObject({ status: 404, data: { message: 'Organization not found' } });
    const res = await orgs().getOrders('org-ethio-tech');
    expect(body(res).data.orders.map((o: { id: string }) => o.id)).toEqual(['o-other']);
    sql().prepare("DELETE FROM orders WHERE id = 'o-other'").run();
    expect(body(await orgs().getOrders('org-ethio-tech')).data.orders).toEqual([]);
  });
});

describe('cloud-only operations', () => {
  it('refuse offline with a clear text and send nothing', async () => {
    layer.setOnline(false);
    const M = mod.OrganizationMessages;
    const cases: [() => Promise<unknown>, string][] = [
      [() => orgs().create({ name: 'X' }), M.create],
      [() => orgs().update('org-ministry', { name: 'X' }), M.update],
      [() => orgs().deactivate('org-ministry'), M.deactivate],
      [() => orgs().getCreditSummary('org-ministry'), M.credit],
      [() => orgs().addPayment('org-ministry', { id: 'p-off', amount: 1, payment_date: '2026-03-01' }), M.addPayment],
      [() => orgs().addTransaction('org-ministry', { id: 't-off', transaction_date: '2026-03-01', services: [] }), M.addTransaction],
      [() => orgs().getTransactions('org-ministry'), M.transactions],
    ];
    for (const [op, message] of cases) {
      const e = (await op().catch((x) => x)) as { message: string; response: unknown };
      expect(e.message).toBe(message);
      expect(e.response).toMatchObject({ status: 503, data: { status: 'error', message } });
    }
    expect(await cloud.log()).toEqual([]);
  });

  it('create, credit, ledger and deactivation at the cloud', async () => {
    layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier' });
    const created = await orgs().create({ name: 'Addis Hotel', contact_name: 'Tigist', phone: '0911222333' });
    expect(created.status).toBe(201);
    const id = body(created).data.organization.id as string;
    await orgs().update(id, { notes: 'Pays monthly' });
    await orgs().addPayment(id, { id: 'p-advance', amount: 1000, payment_date: '2026-03-01', notes: 'Advance' });
    await orgs().addPayment(id, { id: 'p-march', amount: 500, payment_date: '2026-03-10' });
    const tx = await orgs().addTransaction(id, {
      id: 't-lunch',
      transaction_date: '2026-03-05',
      notes: 'Conference lunch',
      services: [
        { description: 'Lunch x 10', cost: 300 },
        { description: 'Coffee x 10', cost: 120.5 },
      ],
    });
    expect(body(tx).data.transaction).toMatchObject({ total_amount: 420.5 });
    const credit = body(await orgs().getCreditSummary(id)).data;
    expect(credit.credit_balance).toBe(1079.5);
    expect(credit.organization).toMatchObject({ name: 'Addis Hotel', notes: 'Pays monthly', credit_balance: 1079.5 });
    expect(credit.payments.map((p: { amount: number }) => p.amount)).toEqual([500, 1000]);
    const advance = credit.payments.find((p: { notes: string }) => p.notes === 'Advance');
    expect(credit.transactions[0]).toMatchObject({ payment_id: advance.id, services: [{ description: 'Lunch x 10', cost: 300 }, { cost: 120.5 }] });
    for (let i = 0; i < 4; i++) {
      await orgs().addTransaction(id, { id: `t-${i}`, transaction_date: `2026-03-1${i}`, services: [{ description: `S${i}`, cost: 10 }] });
    }
    const page = body(await orgs().getTransactions(id, 2, 2)).data;
    expect([page.page, page.totalPages, page.count, page.transactions.length]).toEqual([2, 3, 5, 2]);
    await orgs().deactivate(id);
    expect(body(await orgs().getAll()).data.organizations.map((o: { id: string }) => o.id)).not.toContain(id);
    expect(body(await orgs().getAll(true)).data.organizations.find((o: { id: string }) => o.id === id)).toMatchObject({ is_active: false });
    await vi.waitFor(() => expect(localIds()).toContain(id), WAIT);
  });

  it('passes on cloud refusals', async () => {
    layer.session.setSessionUser({ id: 'user-sara', role: 'waiter' });
    const refused = await orgs().create({ name: 'Y' }).catch((x) => x);
    expect(refused.response.status).toBe(403);
    layer.session.setSessionUser({ id: 'user-admin', role: 'admin' });
    const dup = await orgs().create({ name: 'ethio tech plc' }).catch((x) => x);
    expect(dup.response).toMatchObject({ status: 409, data: { message: 'An organization with this name already exists' } });
    const bad = await orgs().addPayment('org-ministry', { id: 'p-neg', amount: -5, payment_date: '2026-03-01' }).catch((x) => x);
    expect(bad.response.status).toBe(400);
  });
});
