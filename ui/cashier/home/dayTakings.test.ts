// The home's figures added up by SQLite against the loop over every payment, on generated days of
// a real SQLite file: the business day's edges, cancelled, refunded and pending payments,
// organization orders (by the payment and by its order), deliveries, payments of other cashiers
// (shared and separated), and members SQLite cannot read as the script does.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from '../../data/testing/dataLayer';
import { businessDayEnd, businessDayStart } from '../../data/businessDay';
import { organizationOrderIdsOf } from '../../data/dayFigures';
import { filteredRecentPayments, namesWhoTook, statsRangeBounds, todayStats, todayStatsOfTakings } from './dashboardRules';
import type { Row } from './dashboardTypes';

let layer: FreshDataLayer;
let takings: typeof import('../../data/dayTakings');
let recent: typeof import('./recentPayments');

beforeEach(async () => {
  layer = await freshDataLayer();
  await layer.db.getDb();
  takings = await import('../../data/dayTakings');
  recent = await import('./recentPayments');
});
afterEach(() => layer?.dispose());

// A small deterministic generator, so a failing case can be read again.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const NOW = new Date(2026, 11, 25, 14, 30);
const DAY = businessDayStart(new Date(2026, 11, 25));

function isoAt(ms: number, style: number): unknown {
  const d = new Date(ms);
  switch (style) {
    case 0:
      return d.toISOString();
    case 1:
      return d.toISOString().replace('.000Z', 'Z').replace(/\.\d{3}Z$/, 'Z');
    case 2: {
      // The same moment written at +03:00.
      const local = new Date(ms + 3 * 3_600_000).toISOString().slice(0, 23);
      return `${local}+03:00`;
    }
    case 3:
      return ms;
    case 4:
      // No zone: the script reads it as local time.
      return new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
    default:
      return `  ${d.toISOString()}`;
  }
}

interface Day {
  payments: Row[];
  orders: Row[];
  delivery: Row[];
}

function generate(seed: number, n: number, { messy }: { messy: boolean }): Day {
  const r = rng(seed);
  const pick = <T,>(xs: readonly T[]): T => xs[Math.floor(r() * xs.length)];
  const start = DAY.getTime();
  const end = businessDayEnd(DAY).getTime();
  // The edges of today and yesterday, and times around them.
  const edges = [start, start - 1, start + 1, end, end + 1, end - 1, start - 86_400_000, start - 86_400_000 - 1, end - 86_400_000, end - 86_400_000 + 1];
  const orders: Row[] = [];
  const payments: Row[] = [];
  for (let i = 0; i < n; i++) {
    const orderId = `o-${i}`;
    const org = r() < 0.1;
    orders.push({ id: orderId, organization_id: org ? 'org-1' : null, status: 'completed', payment_status: 'paid', total_amount: 10, created_at: new Date(start).toISOString() });
    const t = r() < 0.3 ? pick(edges) : start - 86_400_000 * 1.5 + Math.floor(r() * 86_400_000 * 3);
    const style = messy ? pick([0, 0, 1, 2, 3, 4, 5]) : pick([0, 0, 0, 1, 2]);
    const p: Row = {
      id: `p-${i}`,
      order_id: orderId,
      amount: messy ? pick([12.5, 10, 0, -5, 1.005, 99.99, '15.50', ' 7 ', null, 'x', true]) : pick([12.5, 10, 0, 1.005, 99.99, 250, 0.1]),
      payment_method: pick(['cash', 'telebirr', 'CBE']),
      status: messy ? pick(['paid', 'PAID', ' paid ', 'pending', 'cancelled', 'refunded', 'paid\t', null]) : pick(['paid', 'paid', 'paid', 'pending', 'cancelled', 'refunded', 'Paid']),
      processed_by: pick(['user-cashier', 'user-cashier', 'user-other', 'user-admin', undefined]),
      created_at: isoAt(t - pick([0, 0, 60_000, 86_400_000]), style),
    };
    const paidStyle = pick([0, 1, 2, 3]);
    const how = r();
    if (how < 0.5) p.paid_at = isoAt(t, messy ? style : paidStyle);
    else if (how < 0.6) p.actual_paid_at = isoAt(t, paidStyle);
    else if (how < 0.7) p.paid_at = '';
    if (r() < 0.05) p.organization_id = messy ? pick(['org-2', ' ', '', 7]) : 'org-2';
    if (messy && r() < 0.05) p.amount_cents = pick([1250, '1250', null]);
    if (r() < 0.1) p.processed_by_role = pick(['cashier', 'admin']);
    payments.push(p);
  }
  const delivery: Row[] = [
    { id: 'd-1', order_id: 'o-d1', amount_cents: 5000, method: 'Cash (Abebe)', status: 'paid', paid_at: new Date(start + 3_600_000).toISOString(), delivery: true },
    { id: 'd-2', order_id: 'o-d2', amount_cents: 7000, method: 'telebirr', status: 'paid', processed_by: 'user-cashier', paid_at: new Date(start - 3_600_000).toISOString(), delivery: true },
  ];
  return { payments, orders, delivery };
}

async function store(day: Day) {
  const handle = await layer.db.getDb();
  const { payments } = await import('../../data/schema');
  for (const p of day.payments) {
    await handle.insert(payments).values({ id: String(p.id), order_id: String(p.order_id), status: typeof p.status === 'string' ? p.status : null, synced: 1, raw_json: JSON.stringify(p) });
  }
  // Rows the records cannot be read from: they count for nothing either way.
  await handle.insert(payments).values({ id: 'broken', order_id: 'o-0', status: 'paid', synced: 1, raw_json: '{not json' });
  await handle.insert(payments).values({ id: 'listed', order_id: 'o-0', status: 'paid', synced: 1, raw_json: '[1, 2]' });
}

// The records as the old loop read them (every payment of the till).
async function allPayments(): Promise<Row[]> {
  return (await layer.rows.readRows('payments')) as Row[];
}

const separated = (me: string) => ({
  filterPayments: <T,>(list: T[]) => list.filter((p) => {
    const row = p as Row;
    const by = String(row.processed_by ?? '').trim();
    const role = String(row.processed_by_role ?? (by === 'user-other' ? 'cashier' : '')).toLowerCase();
    return !(by && by !== me && role === 'cashier');
  }),
});

const CASES = [
  { name: 'a clean day', seed: 1, n: 300, messy: false },
  { name: 'another clean day', seed: 7, n: 500, messy: false },
  { name: 'members written in every way', seed: 3, n: 400, messy: true },
  { name: 'a few payments', seed: 11, n: 5, messy: true },
  { name: 'no payments', seed: 2, n: 0, messy: false },
];

describe("the home's figures from SQLite", () => {
  for (const c of CASES) {
    it(`match the loop over every payment: ${c.name}`, async () => {
      const day = generate(c.seed, c.n, c);
      await store(day);
      const all = await allPayments();
      const orgOrders = day.orders.filter((o) => o.organization_id);
      const orgIds = [...organizationOrderIdsOf(orgOrders)];
      for (const range of ['today', 'yesterday'] as const) {
        const bounds = statsRangeBounds(range, NOW);
        const read = await takings.readDayTakings({ from: bounds.from.getTime(), to: bounds.to.getTime() }, orgIds);
        for (const user of ['user-cashier', 'user-other', 'nobody']) {
          for (const delivery of [[], day.delivery]) {
            expect(todayStatsOfTakings(read, user, bounds, delivery, orgOrders), `${range} ${user}`).toEqual(todayStats(all, user, bounds, delivery, orgOrders));
          }
          const scope = separated(user);
          expect(todayStatsOfTakings(read, user, bounds, day.delivery, orgOrders, scope.filterPayments), `${range} ${user} separated`).toEqual(
            todayStats(scope.filterPayments(all), user, bounds, day.delivery, orgOrders),
          );
        }
      }
    });

    it(`list the same recent payments as the loop: ${c.name}`, async () => {
      const day = generate(c.seed, c.n, c);
      await store(day);
      const all = await allPayments();
      for (const range of ['today', 'yesterday'] as const) {
        const bounds = statsRangeBounds(range, NOW);
        for (const user of ['user-cashier', 'user-other']) {
          for (const cache of [{} as Record<string, Row>, { 'o-1': { id: 'o-1', items: [{ id: 'i' }] }, 'o-4': { id: 'o-4', items: [] } }]) {
            const scope = separated(user);
            for (const keep of [(l: Row[]) => l, scope.filterPayments]) {
              const candidates = await recent.readRecentCandidates(bounds, user, keep, namesWhoTook(keep(all)), { pageSize: 7 });
              const ids = (list: Row[]) => list.map((p) => p.id);
              expect(ids(filteredRecentPayments(candidates, user, bounds, cache)), `${range} ${user}`).toEqual(ids(filteredRecentPayments(keep(all), user, bounds, cache)));
            }
          }
        }
      }
    });
  }

  // Payments written in the same moment (a table settled at once): the last stored are the newest.
  it.each([
    ['all in one moment', 15, () => 0],
    ['in threes', 15, (i: number) => Math.floor(i / 3)],
    ['more than a page in one moment, then one later', 16, (i: number) => (i === 15 ? 1 : 0)],
  ])('list the newest ten of payments written together: %s', async (_name, n, second) => {
    const handle = await layer.db.getDb();
    const { payments } = await import('../../data/schema');
    const at = (i: number) => new Date(NOW.getTime() - 3_600_000 + second(i) * 1000).toISOString();
    for (let i = 0; i < n; i++) {
      const p = { id: `same-${i}`, order_id: `o-${i}`, amount: 10, payment_method: 'cash', status: 'paid', processed_by: 'user-cashier', created_at: at(i) };
      await handle.insert(payments).values({ id: p.id, order_id: p.order_id, status: 'paid', synced: 1, raw_json: JSON.stringify(p) });
    }
    const bounds = statsRangeBounds('today', NOW);
    const keep = (l: Row[]) => l;
    const candidates = await recent.readRecentCandidates(bounds, 'user-cashier', keep, false, { pageSize: 7 });
    const newest = Array.from({ length: n }, (_, i) => i).sort((a, b) => second(b) - second(a) || b - a).slice(0, 10).map((i) => `same-${i}`);
    expect(filteredRecentPayments(candidates, 'user-cashier', bounds, {}).map((p) => p.id)).toEqual(newest);
    expect(filteredRecentPayments(await allPayments(), 'user-cashier', bounds, {}).map((p) => p.id)).toEqual(newest);
  });

  it('reads nobody as having named who took payments on an empty till', async () => {
    const read = await takings.readDayTakings({ from: 0, to: Date.now() }, []);
    expect(read).toEqual({ groups: [], loose: [] });
  });
});
