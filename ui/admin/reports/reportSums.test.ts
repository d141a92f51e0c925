// The figures the database adds up against the script rules they replaced, on one generated busy
// month of one till (offline, so the rules read the same rows): business-day boundaries, cancelled
// and refunded orders, organization orders, deliveries and their courier payments, odd amounts.
import { describe, expect, it } from 'vitest';
import { offlineTillPerTest } from './testing/offlineTill';

const till = offlineTillPerTest();

const FIRST = '2026-11-01';
const LAST = '2026-12-01';
const at = (day: string, hour: number, minute = 0, ms = 0) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d, hour, minute, 0, ms).toISOString();
};
const dayOf = (n: number) => {
  const d = new Date(2026, 10, 1 + n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};
// The same text as another till in another zone would write it.
const plus3 = (iso: string) => {
  const d = new Date(Date.parse(iso) + 3 * 3_600_000);
  return `${d.toISOString().slice(0, 19)}+03:00`;
};

// A small fixed-seed generator: the same month on every run.
function random(seed: number) {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2 ** 31;
    return s / 2 ** 31;
  };
}

const MENU = [
  { menu_item_id: 'm-tibs', name: 'Beef Tibs', price: 280, category: 'Foods' },
  { menu_item_id: 'm-mac', name: 'Macchiato', price: 45, category: 'Drinks' },
  { menu_item_id: 'm-juice', name: 'Avocado Juice', price: 90.5, category: undefined, meta: 'Drinks' },
  { menu_item_id: '', name: 'Shiro Tegabino', price: 150, category: undefined },
  { menu_item_id: undefined, name: 'shiro tegabino', price: 150, category: 'Foods' },
];
const STATUSES = ['done', 'completed', 'pending', 'cancelled', 'refunded', 'Paid', ' voided ', 'void', 'canceled'];
const METHODS = ['cash', 'Cash ', 'telebirr', 'CBE', '', 'Cash (Abebe)'];

function month() {
  const next = random(7);
  const pick = <T>(list: T[]) => list[Math.floor(next() * list.length)];
  const orders: Record<string, unknown>[] = [];
  const payments: Record<string, unknown>[] = [];
  const details: Record<string, unknown>[] = [];
  const deliveryPayments: Record<string, unknown>[] = [];
  for (let n = 0; n < 400; n++) {
    const day = dayOf(Math.floor(next() * 33) - 1);
    // Around the day's turn at 06:00 now and then, to the millisecond.
    const placed = n % 9 === 0 ? at(day, 5, 59, 999) : n % 11 === 0 ? at(day, 6, 0, 0) : at(day, Math.floor(next() * 24), Math.floor(next() * 60));
    const status = pick(STATUSES);
    const lines = Array.from({ length: 1 + Math.floor(next() * 4) }, (_, i) => {
      const m = pick(MENU);
      const quantity = n % 13 === i ? '2' : n % 17 === i ? 0 : 1 + Math.floor(next() * 3);
      const line: Record<string, unknown> = { menu_item_id: m.menu_item_id, quantity, unit_price: m.price };
      if (n % 3 === 0) line.menu_item_name = m.name;
      else line.name = m.name;
      if (m.category) line.main_category = m.category;
      if (m.meta) line.meta = { main_category: m.meta };
      if (n % 5 === 1) line.subtotal = Number(quantity) * m.price;
      else if (n % 5 === 2) line.total_price = String(Number(quantity) * m.price);
      if (n % 19 === i) line.status = 'cancelled';
      return line;
    });
    const total = lines.reduce((s, l) => s + Number(l.quantity) * Number(l.unit_price), 0);
    const id = `o-${n}`;
    const organization = n % 23 === 0;
    const delivery = !organization && n % 7 === 3;
    const paid = status !== 'pending' && n % 4 !== 0;
    orders.push({
      id,
      status,
      payment_status: paid ? 'paid' : 'pending',
      type: delivery ? 'delivery' : 'dine_in',
      total_amount: n % 29 === 0 ? String(total) : total,
      created_at: n % 6 === 0 ? plus3(placed) : placed,
      items: lines,
      ...(organization ? { organization_id: 'org-1', organization_payment_confirmed: n % 2 === 0 } : {}),
      synced: 1,
    });
    const paidAt = new Date(Date.parse(placed) + Math.floor(next() * 5) * 3_600_000).toISOString();
    if (delivery) {
      details.push({ id: `dd-${n}`, order_id: id, status: 'delivered', synced: 1 });
      deliveryPayments.push({
        id: `dp-${n}`,
        order_id: id,
        amount_cents: n % 2 ? Math.round(total * 100) : String(Math.round(total * 50)),
        method: pick(METHODS),
        status: n % 10 === 3 ? 'pending' : 'paid',
        paid_at: paidAt,
        created_at: paidAt,
        synced: 1,
      });
    } else if (paid || n % 8 === 2) {
      const p: Record<string, unknown> = {
        id: `p-${n}`,
        order_id: id,
        amount: n % 31 === 0 ? 'abc' : n % 5 === 0 ? String(total) : total + (n % 3 === 0 ? 0.005 : 0),
        payment_method: pick(METHODS),
        status: paid ? (n % 3 === 0 ? 'Paid' : 'paid') : pick(['pending', 'cancelled']),
        created_at: n % 10 === 1 ? plus3(paidAt) : paidAt,
        synced: 1,
      };
      // Paid later than written: the paid time counts.
      if (n % 4 === 1) p.paid_at = new Date(Date.parse(paidAt) + 20 * 3_600_000).toISOString();
      if (n % 37 === 0) p.organization_id = 'org-2';
      payments.push(p);
      // A split: a second payment on the same order.
      if (n % 12 === 5) payments.push({ ...p, id: `p-${n}-b`, amount: 10.1, payment_method: 'telebirr' });
    }
  }
  return { orders, payments, details, deliveryPayments };
}

async function seed() {
  const { bulkUpsertRows } = till.layer.rows;
  const m = month();
  await bulkUpsertRows('orders', m.orders);
  await bulkUpsertRows('payments', m.payments);
  await bulkUpsertRows('deliveryOrderDetails', m.details);
  await bulkUpsertRows('deliveryPayments', m.deliveryPayments);
  // A read of the payments settles the pending cash (and its orders) first; the rules' rows are
  // read alongside, so both sides are compared once that is done.
  await (await import('../../services/payments')).paymentsAdapter.refreshHistory({}, { localOnly: true });
}

// [range, start hour of the business day]
const RANGES: [string, string, string, number][] = [
  ['the month', FIRST, LAST, 6],
  ['one day', '2026-11-14', '2026-11-14', 6],
  ['a week', '2026-11-20', '2026-11-26', 6],
  ['the month, days from midnight', FIRST, LAST, 0],
  ['a day with none', '2027-01-10', '2027-01-10', 6],
];

describe('the database sums against the script rules', () => {
  it.each(RANGES)('sales per day and by method: %s', async (_name, from, to, hour) => {
    await seed();
    (await import('../../data/businessDay')).setDayStartHour(hour);
    const { loadReportRows, readSalesFigures } = await import('./reportData');
    const { salesByDay, salesByMethod } = await import('./figures');
    const rows = await loadReportRows(from, to);
    const loopDays = salesByDay(rows.payments, rows.orders, from, to, hour);
    const loopMethods = salesByMethod(rows.payments, from, to, hour, rows.orders);
    const sql = await readSalesFigures(from, to, hour);
    expect(sql.days).toEqual(loopDays);
    expect(sql.methods).toEqual(loopMethods);
    // The orders of each day not paid yet (the admin home's "open"), by the order rule.
    const { dayKeyAt, isCancelledOrder, isPaidOrder } = await import('./figures');
    const open = (day: string) => rows.orders.filter((o) => !isCancelledOrder(o) && dayKeyAt(o.created_at, hour) === day && !isPaidOrder(o)).length;
    expect(sql.open).toEqual(Object.fromEntries(loopDays.filter((d) => d.orders > 0).map((d) => [d.day, open(d.day)])));
    if (from !== '2027-01-10') expect(loopDays.some((d) => d.totalCents > 0 && d.orders > 0)).toBe(true);
  });

  it.each(RANGES)('items sold: %s', async (_name, from, to, hour) => {
    await seed();
    (await import('../../data/businessDay')).setDayStartHour(hour);
    const { loadReportRows, readItemsSold } = await import('./reportData');
    const { itemsSold } = await import('./figures');
    const rows = await loadReportRows(from, to);
    const loop = itemsSold(rows.orders, from, to, hour);
    expect(await readItemsSold(from, to, hour)).toEqual(loop);
    if (from !== '2027-01-10') expect(loop.some((i) => i.paidQuantity > 0 && i.unpaidQuantity > 0)).toBe(true);
  });
});
