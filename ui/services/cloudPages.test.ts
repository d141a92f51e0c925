// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The cloud's lists past their first page reach the till: payments and orders over a real SQLite
// file and a real devcloud that pages its orders by 250 and its payment history by 500.
import type { InternalAxiosRequestConfig } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';

const cloud = devcloudPerFile({ env: { DEVCLOUD_ORDERS_PAGE_LIMIT: '250' } });
let layer: FreshCloudLayer;
let payments: typeof import('./payments');
let orders: typeof import('./orders');
let common: typeof import('./orderCommon');

type Row = Record<string, any>;

const NOW = '2026-03-14T09:30:00.000Z';
const ROWS = 600;

// Requests the till sent, with their options, and the page whose answer is lost on its way back.
let sent: { url: string; params: Row; timeout: number | undefined }[] = [];
let losePage: { path: string; page: number } | null = null;
// Runs once the first page of a list has come back, before the till asks the next.
let afterFirstPage: { path: string; run: () => Promise<void> } | null = null;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  payments = await import('./payments');
  orders = await import('./orders');
  common = await import('./orderCommon');
  payments.setPaymentsClock(() => new Date(NOW));
  layer.setOnline(true);
  sent = [];
  losePage = null;
  afterFirstPage = null;
  layer.api.api.interceptors.request.use((config: InternalAxiosRequestConfig) => {
    sent.push({ url: String(config.url), params: { ...(config.params ?? {}) }, timeout: config.timeout });
    return config;
  });
  layer.api.api.interceptors.response.use(async (res) => {
    const page = Number(res.config?.params?.page);
    if (afterFirstPage && String(res.config?.url) === afterFirstPage.path && res.config?.params?.page === undefined) {
      const { run } = afterFirstPage;
      afterFirstPage = null;
      await run();
    }
    if (losePage && String(res.config?.url) === losePage.path && page === losePage.page) {
      return Promise.reject(Object.assign(new Error('socket hang up'), { code: 'ECONNRESET', config: res.config, request: {} }));
    }
    return res;
  });
});
afterEach(async () => {
  await payments?.settlePaymentPushes();
  await common?.settleBackgroundWork();
  vi.restoreAllMocks();
  layer?.dispose();
});

function localIds(table: string): string[] {
  return (layer.bridge.connection().prepare(`SELECT id FROM "${table}"`).all() as { id: string }[]).map((r) => r.id);
}

// Another till of the branch pushes `n` paid orders with their payments, all within the last days.
async function anotherTillSold(n: number): Promise<void> {
  const other = await cloud.enroll('Other till');
  const base = Date.parse(NOW) - 3_600_000;
  for (let start = 0; start < n; start += 200) {
    const batch = Array.from({ length: Math.min(200, n - start) }, (_, k) => start + k);
    const at = (i: number) => new Date(base - i * 60_000).toISOString();
    const body = {
      orders: batch.map((i) => ({
        id: `o-${i}`,
        status: 'done',
        payment_status: 'paid',
        type: 'cafe',
        total_amount: 50,
        items: [{ id: `l-${i}`, menu_item_id: 'm1', menu_item_name: 'Tea', quantity: 1, unit_price: 50, subtotal: 50 }],
        created_at: at(i),
      })),
      payments: batch.map((i) => ({
        id: `p-${i}`,
        order_id: `o-${i}`,
        amount: 50,
        payment_method: 'cash',
        status: 'paid',
        paid_at: at(i),
        created_at: at(i),
      })),
    };
    const res = await cloud.api('POST', '/orders/sync', { token: other.token, body });
    expect(res.status).toBe(200);
  }
}

interface Reader {
  name: string;
  path: string;
  table: string;
  idPrefix: string;
  // The page sizes the devcloud answers (the first page is asked without a limit).
  pages: number[];
  read(): Promise<Row[]>;
}

const readers: Reader[] = [
  {
    name: 'payments',
    path: '/payments/history',
    table: 'payments',
    idPrefix: 'p-',
    pages: [500, 100],
    async read() {
      const res = await payments.paymentsAdapter.getAll();
      expect(res.status).toBe(200);
      return res.data.data!.payments;
    },
  },
  {
    name: 'orders',
    path: '/orders',
    table: 'orders',
    idPrefix: 'o-',
    pages: [250, 250, 100],
    async read() {
      const res = await orders.getAll({});
      expect(res.status).toBe(200);
      return (res.data as Row).data;
    },
  },
];

describe.each(readers)('$name past the first page', (reader) => {
  const listed = () => sent.filter((s) => s.url === reader.path);

  it(`follows the pages until the count is covered, each call with a 3 s limit`, async () => {
    await anotherTillSold(ROWS);
    const answer = await reader.read();
    const cloudIds = (ids: string[]) => ids.filter((id) => id.startsWith(reader.idPrefix));
    expect(cloudIds(localIds(reader.table))).toHaveLength(ROWS);
    expect(cloudIds(answer.map((r) => String(r.id)))).toHaveLength(ROWS);
    const calls = listed();
    expect(calls.map((c) => c.params.page)).toEqual([undefined, ...reader.pages.slice(1).map((_, i) => i + 2)]);
    expect(calls.slice(1).every((c) => c.params.limit === reader.pages[0])).toBe(true);
    expect(calls.map((c) => c.timeout)).toEqual(reader.pages.map(() => 3000));
  });

  it('a failure on page 2 keeps page 1 merged and still answers the local rows', async () => {
    await anotherTillSold(ROWS);
    losePage = { path: reader.path, page: 2 };
    const answer = await reader.read();
    const local = localIds(reader.table).filter((id) => id.startsWith(reader.idPrefix));
    expect(local).toHaveLength(reader.pages[0]);
    expect(answer.map((r) => String(r.id)).filter((id) => id.startsWith(reader.idPrefix)).sort()).toEqual(local.sort());
    expect(listed().map((c) => c.params.page)).toEqual([undefined, 2]);
  });
});

describe('asking no more than needed', () => {
  it('stops at a cloud that answers its first page again for every page', async () => {
    const first = [1, 2, 3].map((i) => ({ id: `same-${i}`, status: 'done', items: [], created_at: NOW }));
    await cloud.fault({ method: 'GET', path: '/api/orders', status: 200, body: { status: 'success', data: { orders: first, count: ROWS } } });
    try {
      const answer = await readers[1].read();
      expect(answer.map((o) => o.id).sort()).toEqual(['same-1', 'same-2', 'same-3']);
      expect(sent.filter((s) => s.url === '/orders').map((c) => c.params.page)).toEqual([undefined, 2]);
    } finally {
      await cloud.clearFaults();
    }
  });

  it('an order taken elsewhere while the list pages pushes the oldest onto a further page, which is read too', async () => {
    await anotherTillSold(500);
    afterFirstPage = {
      path: '/orders',
      run: async () => {
        const late = await cloud.enroll('Late till');
        const order = { id: 'late-1', status: 'pending', type: 'cafe', total_amount: 20, items: [], created_at: NOW };
        expect((await cloud.api('POST', '/orders/sync', { token: late.token, body: { orders: [order], payments: [] } })).status).toBe(200);
      },
    };
    await readers[1].read();
    expect(localIds('orders').filter((id) => id.startsWith('o-'))).toHaveLength(500);
    expect(sent.filter((s) => s.url === '/orders').map((c) => c.params.page)).toEqual([undefined, 2, 3]);
  });

  it('a second read of the same history while the first still pages joins it', async () => {
    await anotherTillSold(ROWS);
    const [a, b] = await Promise.all([readers[0].read(), readers[0].read()]);
    expect(a.filter((p) => String(p.id).startsWith('p-'))).toHaveLength(ROWS);
    expect(b.filter((p) => String(p.id).startsWith('p-'))).toHaveLength(ROWS);
    expect(sent.filter((s) => s.url === '/payments/history').map((c) => c.params.page)).toEqual([undefined, 2]);
    await readers[0].read();
    expect(sent.filter((s) => s.url === '/payments/history')).toHaveLength(4);
  });

  it('a caller that names a page gets that page only', async () => {
    await anotherTillSold(ROWS);
    await payments.paymentsAdapter.getAll({ page: 1, limit: 100 });
    expect(localIds('payments')).toHaveLength(100);
    expect(sent.filter((s) => s.url === '/payments/history')).toHaveLength(1);
  });
});

describe('merging long lists', () => {
  it("keeps the till's unpushed changes and print state in every slice of the cloud's orders", async () => {
    const sync = await import('./orderSync');
    const cloudOrders = Array.from({ length: ROWS }, (_, i) => ({ id: `o-${i}`, status: 'done', total_amount: 50, items: [], created_at: NOW }));
    await layer.rows.upsertRow('orders', { id: 'o-3', status: 'preparing', total_amount: 70, items: [], synced: 0 });
    await layer.rows.upsertRow('orders', { id: 'o-550', status: 'pending', is_printed: 1, meta: { printed_at_till: 'T1' }, items: [], synced: 1 });
    expect(await sync.persistServerOrders([...cloudOrders, null, { id: '' }, 'junk'])).toBe(ROWS - 1);
    const local = (id: string) => {
      const r = layer.bridge.connection().prepare('SELECT * FROM orders WHERE id = ?').get(id) as Row;
      return { ...JSON.parse(String(r.raw_json)), synced: r.synced };
    };
    expect(localIds('orders')).toHaveLength(ROWS);
    expect(local('o-3')).toMatchObject({ status: 'preparing', total_amount: 70, synced: 0 });
    expect(local('o-550')).toMatchObject({ status: 'done', is_printed: 1, meta: { printed_at_till: 'T1' }, synced: 1 });
    expect(local('o-599')).toMatchObject({ status: 'done', synced: 1 });
  });

  it('writes again only the orders the cloud changed since the last merge', async () => {
    const sync = await import('./orderSync');
    const cloudOrders = Array.from({ length: ROWS }, (_, i) => ({ id: `o-${i}`, status: 'done', total_amount: 50, table_number: null, items: [{ id: `l-${i}`, quantity: 1 }], created_at: NOW }));
    expect(await sync.persistServerOrders(cloudOrders)).toBe(ROWS);
    const versions = () => new Map(layer.bridge.connection().prepare("SELECT id, json_extract(raw_json, '$.peer_v') AS v FROM orders").all().map((r: any) => [r.id, r.v]));
    const before = versions();
    const changed = cloudOrders.map((o, i) => (i === 42 ? { ...o, status: 'cancelled' } : i === 43 ? { ...o, items: [{ id: 'l-43', quantity: 2 }] } : o));
    expect(await sync.persistServerOrders(changed)).toBe(2);
    const after = versions();
    expect([...after].filter(([id, v]) => before.get(id) !== v).map(([id]) => id).sort()).toEqual(['o-42', 'o-43']);
  });

  it("drops a recovery placeholder once a later page brings the order's payment, and keeps an unpushed change", async () => {
    await anotherTillSold(ROWS);
    await layer.rows.upsertRow('payments', { id: 'placeholder', order_id: 'o-590', status: 'paid', payment_method: 'unreconciled', meta: { recovered_locally: true }, synced: 1 });
    await layer.rows.upsertRow('payments', { id: 'p-7', order_id: 'o-7', amount: 50, status: 'cancelled', synced: 0 });
    await payments.paymentsAdapter.getAll();
    const ids = localIds('payments');
    expect(ids).not.toContain('placeholder');
    expect(ids.filter((id) => id.startsWith('p-'))).toHaveLength(ROWS);
    const p7 = layer.bridge.connection().prepare("SELECT raw_json, synced FROM payments WHERE id = 'p-7'").get() as Row;
    expect({ ...JSON.parse(String(p7.raw_json)), synced: p7.synced }).toMatchObject({ status: 'cancelled', synced: 0 });
  });
});
