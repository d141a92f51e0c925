// The sums behind the back office's reports, added up by SQLite over the stored rows: payments
// by business day and method, orders by business day, and the lines sold grouped as finely as
// the screens may need (the screens' rules merge the groups). Each member is read from raw_json,
// the record, the way the script rules read it: trimmed, lower-cased where they compare.
import { sql, type SQL } from 'drizzle-orm';
import { getDb } from '../data/db';
import { paymentColumns } from '../data/schema';
import { VOIDED_STATUSES_SQL } from '../data/statusWords';

// A business day as a window of epoch ms, the end excluded.
export interface DayWindow {
  day: string;
  startMs: number;
  endMs: number;
}

export interface PaymentSum {
  day: string;
  method: string;
  cents: number;
  count: number;
}

export interface OrderCount {
  day: string;
  orders: number;
  open: number;
}

// The lines of one item under one name, category and paid state. `rank` orders the groups as the
// lines were first met (newest order first, then the order's own line order): higher is earlier.
export interface LineGroup {
  itemId: string;
  name: string;
  category: string;
  paid: boolean;
  quantity: number;
  cents: number;
  rank: string;
}

const WS = `' ' || char(9) || char(10) || char(13)`;

// A member of a JSON document as SQL: `doc` names the column (or json_each value) holding it.
function member(doc: SQL, path: string): SQL {
  return sql`json_extract(${doc}, ${path})`;
}

function trimmed(v: SQL): SQL {
  return sql`trim(CAST(${v} AS TEXT), ${sql.raw(WS)})`;
}

// What the script's text() gives: '' for a missing member, else the trimmed text.
function textOf(v: SQL): SQL {
  return sql`coalesce(${trimmed(v)}, '')`;
}

function lowerText(v: SQL): SQL {
  return sql`lower(${textOf(v)})`;
}

// The statuses the screens show as cancelled, and as paid.
const CANCELLED = sql.raw(VOIDED_STATUSES_SQL);
const PAID = sql.raw(`('paid', 'completed', 'done')`);

// A number as the script reads one (a JSON number, or text holding only a number), else NULL.
function numberOf(doc: SQL, path: string): SQL {
  const v = member(doc, path);
  const t = trimmed(v);
  return sql`(CASE json_type(${doc}, ${path})
    WHEN 'integer' THEN ${v} WHEN 'real' THEN ${v}
    WHEN 'text' THEN (CASE WHEN ${t} <> '' AND ${t} NOT GLOB '*[^0-9.eE+-]*' AND ${t} GLOB '*[0-9]*' THEN CAST(${t} AS REAL) END)
  END)`;
}

// Birr to whole cents, rounded as the money module rounds (half up, with its epsilon).
function centsOfNumber(n: SQL): SQL {
  return sql`CAST(floor(${n} * 100 + (CASE WHEN ${n} >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) AS INTEGER)`;
}

// A stored time as epoch ms: an ISO text (with its offset), or a number already in ms.
function msOf(v: SQL): SQL {
  return sql`(CASE WHEN typeof(${v}) IN ('integer', 'real') THEN ${v} ELSE round((julianday(${v}) - 2440587.5) * 86400000.0) END)`;
}

// A payment's cents: `amount_cents` when it has one, else `amount` in Birr.
function paymentCents(doc: SQL): SQL {
  const own = member(doc, '$.amount_cents');
  const cents = numberOf(doc, '$.amount_cents');
  const birr = numberOf(doc, '$.amount');
  return sql`(CASE WHEN ${own} IS NOT NULL AND ${own} <> '' THEN coalesce(CAST(round(${cents}) AS INTEGER), 0)
    ELSE coalesce(${centsOfNumber(birr)}, 0) END)`;
}

// The method as a key: trimmed and lower case, 'unknown' when missing, "cash (courier)" is cash.
function methodKey(doc: SQL): SQL {
  const k = lowerText(sql`coalesce(${member(doc, '$.payment_method')}, ${member(doc, '$.method')})`);
  return sql`(CASE WHEN ${k} = '' THEN 'unknown'
    WHEN substr(${k}, 1, 4) = 'cash' AND ltrim(substr(${k}, 5), ${sql.raw(WS)}) LIKE '(%)' THEN 'cash'
    ELSE ${k} END)`;
}

function countedAt(doc: SQL): SQL {
  return sql`coalesce(nullif(${member(doc, '$.paid_at')}, ''), nullif(${member(doc, '$.actual_paid_at')}, ''), ${member(doc, '$.created_at')})`;
}

// The days as a table `days(day, s, e)` for the figures to be bucketed by.
function daysTable(days: DayWindow[]): SQL {
  const json = JSON.stringify(days.map((d) => [d.day, d.startMs, d.endMs]));
  return sql`days(day, s, e) AS MATERIALIZED (SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]') FROM json_each(${json}))`;
}

// ISO texts that surely hold every moment of the window, whatever offset a till wrote it with:
// the index finds the rows by text, the ms decide.
function textBounds(days: DayWindow[]): [string, string] {
  const lo = Math.min(...days.map((d) => d.startMs)) - 2 * 86_400_000;
  const hi = Math.max(...days.map((d) => d.endMs)) + 2 * 86_400_000;
  return [new Date(lo).toISOString().slice(0, 10), new Date(hi).toISOString().slice(0, 10)];
}

async function all<T extends unknown[]>(query: SQL): Promise<T[]> {
  const db = await getDb();
  return (await db.all(query)) as T[];
}

// Paid till payments and paid delivery payments of delivery orders, by business day and method.
// Payments of organization orders (their own organization_id or their order's) are left out.
export async function paymentSumsByDay(days: DayWindow[]): Promise<PaymentSum[]> {
  if (days.length === 0) return [];
  const [lo, hi] = textBounds(days);
  const dp = sql.raw('dp.raw_json');
  const orgOrder = (orderId: SQL) => sql`EXISTS (SELECT 1 FROM orders o WHERE o.id = ${orderId} AND ${textOf(sql`o.organization_id`)} <> '')`;
  const rows = await all<[string, string, number, number]>(sql`
    WITH ${daysTable(days)},
    pay(ms, method, cents) AS MATERIALIZED (
      SELECT ${msOf(paymentColumns.counted_at)}, ${paymentColumns.method_key}, ${paymentColumns.amount_cents}
      FROM payments INDEXED BY payments_figures_idx
      WHERE ${paymentColumns.counted_at} >= ${lo} AND ${paymentColumns.counted_at} < ${hi}
        AND ${paymentColumns.figure_status} = 'paid' AND ${paymentColumns.organization_key} = ''
        AND NOT ${orgOrder(textOf(sql`"payments"."order_id"`))}
      UNION ALL
      SELECT ${msOf(countedAt(dp))}, ${methodKey(dp)}, ${paymentCents(dp)}
      FROM deliveryPayments dp
      WHERE json_valid(dp.raw_json)
        AND EXISTS (SELECT 1 FROM orders o JOIN deliveryOrderDetails d ON d.order_id = o.id WHERE o.id = dp.order_id)
        AND ${lowerText(member(dp, '$.status'))} = 'paid'
        AND ${textOf(member(dp, '$.organization_id'))} = ''
        AND NOT ${orgOrder(sql`coalesce(${textOf(member(dp, '$.order_id'))}, dp.order_id)`)}
    )
    SELECT days.day, pay.method, sum(pay.cents), count(*) FROM pay JOIN days ON pay.ms >= days.s AND pay.ms < days.e
    GROUP BY days.day, pay.method`);
  return rows.map(([day, method, cents, count]) => ({ day: String(day), method: String(method), cents: Number(cents), count: Number(count) }));
}

const o = sql.raw('o.raw_json');
const orderStatus = sql.raw('o.status_key');

// Whether the order `o` is paid: by its own status, or (a delivery) once its paid delivery
// payments cover its total (any, for an order of no total).
function orderPaid(): SQL {
  const deliveryPaid = sql`(SELECT sum(CAST(round(coalesce(${numberOf(sql.raw('dp.raw_json'), '$.amount_cents')}, 0)) AS INTEGER)) FROM deliveryPayments dp
    WHERE dp.order_id = o.id AND ${lowerText(member(sql.raw('dp.raw_json'), '$.status'))} = 'paid')`;
  const orderCents = sql`coalesce(${centsOfNumber(numberOf(o, '$.total_amount'))}, 0)`;
  return sql`(${lowerText(sql`o.payment_status`)} = 'paid' OR ${orderStatus} IN ${PAID}
    OR (EXISTS (SELECT 1 FROM deliveryOrderDetails d WHERE d.order_id = o.id)
      AND (CASE WHEN ${orderCents} > 0 THEN coalesce(${deliveryPaid}, 0) >= ${orderCents} ELSE coalesce(${deliveryPaid}, 0) > 0 END)))`;
}

// The orders not cancelled, and those of them not paid, by the business day they were placed on.
export async function orderCountsByDay(days: DayWindow[]): Promise<OrderCount[]> {
  if (days.length === 0) return [];
  const [lo, hi] = textBounds(days);
  const rows = await all<[string, number, number]>(sql`
    WITH ${daysTable(days)},
    placed(ms, paid) AS MATERIALIZED (
      SELECT ${msOf(sql`o.created_at`)}, ${orderPaid()} FROM orders o INDEXED BY orders_figures_idx
      WHERE o.created_at >= ${lo} AND o.created_at < ${hi} AND ${orderStatus} NOT IN ${CANCELLED}
    )
    SELECT days.day, count(*), sum(NOT placed.paid) FROM placed JOIN days ON placed.ms >= days.s AND placed.ms < days.e GROUP BY days.day`);
  return rows.map(([day, n, open]) => ({ day: String(day), orders: Number(n), open: Number(open) }));
}

// The lines sold in orders placed from `startMs` to before `endMs`: neither the order nor the line
// cancelled, a quantity above 0. An order is paid by its own status or, a delivery, once its
// paid delivery payments cover its total.
export async function lineGroupsIn(startMs: number, endMs: number): Promise<LineGroup[]> {
  const [lo, hi] = textBounds([{ day: '', startMs, endMs }]);
  const line = sql.raw('line.value');
  const firstText = (...paths: string[]) => sql`coalesce(${sql.join(paths.map((path) => sql`nullif(${textOf(member(line, path))}, '')`), sql`, `)})`;
  const quantity = sql`coalesce(${numberOf(line, '$.quantity')}, 0)`;
  const priced = (path: string) => {
    const v = member(line, path);
    // Any number, or text the script reads as one (blank text counts as 0).
    return sql`(${v} IS NOT NULL AND ${v} <> '' AND json_type(line.value, ${path}) <> 'true' AND json_type(line.value, ${path}) <> 'false'
      AND (${numberOf(line, path)} IS NOT NULL OR ${trimmed(v)} = ''))`;
  };
  const cents = (path: string) => sql`coalesce(${centsOfNumber(numberOf(line, path))}, 0)`;
  const lineCents = sql`(CASE WHEN ${priced('$.subtotal')} THEN ${cents('$.subtotal')}
    WHEN ${priced('$.total_price')} THEN ${cents('$.total_price')}
    ELSE CAST(floor(${cents('$.unit_price')} * q + 0.5) AS INTEGER) END)`;
  const category = sql`coalesce(nullif(${textOf(member(line, '$.main_category'))}, ''),
    CASE WHEN json_type(line.value, '$.meta') = 'object' THEN nullif(${textOf(member(line, '$.meta.main_category'))}, '') END, '')`;
  const rows = await all<[string, string, string, number, number, number, string]>(sql`
    WITH sold AS MATERIALIZED (
      SELECT o.created_at AS placed, ${orderPaid()} AS paid, CASE WHEN json_valid(o.raw_json) THEN o.raw_json ELSE '{}' END AS doc
      FROM orders o INDEXED BY orders_figures_idx
      WHERE o.created_at >= ${lo} AND o.created_at < ${hi} AND ${orderStatus} NOT IN ${CANCELLED}
        AND ${msOf(sql`o.created_at`)} >= ${startMs} AND ${msOf(sql`o.created_at`)} < ${endMs}
    ),
    lines AS (
      SELECT ${textOf(member(line, '$.menu_item_id'))} AS item_id,
        coalesce(${firstText('$.menu_item_name', '$.name', '$.item_name')}, 'Unnamed item') AS name,
        ${category} AS category, sold.paid AS paid, ${quantity} AS q, line.value AS value,
        sold.placed || '|' || printf('%09d', 999999999 - CAST(line.key AS INTEGER)) AS rank
      FROM sold, json_each(sold.doc, '$.items') AS line
      WHERE line.type = 'object' AND ${lowerText(member(line, '$.status'))} NOT IN ${CANCELLED}
    )
    SELECT item_id, name, category, paid, sum(q), sum(${lineCents}), max(rank)
    FROM lines AS line WHERE q > 0 GROUP BY item_id, name, category, paid`);
  return rows.map(([itemId, name, category, paid, quantity, c, rank]) => ({
    itemId: String(itemId ?? ''),
    name: String(name),
    category: String(category ?? ''),
    paid: Number(paid) === 1,
    quantity: Number(quantity),
    cents: Number(c),
    rank: String(rank),
  }));
}
