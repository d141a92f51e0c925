// The back office's orders list asked of the database: the page of rows, the counts of the day
// strip, the header's totals and the tiles' till payments, each one statement over the read-out
// columns (placed_ms, listed, counted_ms) instead of every order read into script. A member is
// read as the stored entity has it: raw_json laid over the columns, as mergeRawJson does.
import { sql, type SQL } from 'drizzle-orm';
import { getDb } from '../data/db';
import { mergeRawJson, type Entity } from '../data/rows';
import { VOIDED_STATUSES_SQL } from '../data/statusWords';

type Alias = 'o' | 'p' | 'og';

// A member of the stored entity: the record's when it has the key (even as null), else the column's.
function member(alias: Alias, key: string, column?: string): string {
  const raw = `${alias}.raw_json`;
  const path = `'$.${key}'`;
  const fallback = column ? `${alias}.${column}` : 'NULL';
  return `(CASE WHEN json_valid(${raw}) AND json_type(${raw}) = 'object' AND json_type(${raw}, ${path}) IS NOT NULL THEN json_extract(${raw}, ${path}) ELSE ${fallback} END)`;
}

// The script's String(v).trim().toLowerCase(), '' for null.
const lowered = (x: string) => `lower(trim(coalesce(CAST(${x} AS TEXT), '')))`;
const trimmed = (x: string) => `trim(coalesce(CAST(${x} AS TEXT), ''))`;
// The script's truthiness of a stored member (false reads as 0, an object as its text).
const truthy = (x: string) => `(${x} IS NOT NULL AND ${x} <> '' AND ${x} <> 0)`;

// Number(text) for the decimals a stored amount is written as; NULL (no number) for the rest.
function decimalOf(x: string): string {
  const t = `trim(${x})`;
  const unsigned = `(CASE WHEN substr(${t}, 1, 1) IN ('+', '-') THEN substr(${t}, 2) ELSE ${t} END)`;
  return `(CASE WHEN ${unsigned} <> '' AND ${unsigned} <> '.' AND ${unsigned} NOT GLOB '*[^0-9.]*' AND length(${unsigned}) - length(replace(${unsigned}, '.', '')) <= 1 THEN CAST(${t} AS REAL) END)`;
}

// A stored member as the script's number: numbers as they are, decimal text parsed, else NULL.
function numberOf(alias: Alias, key: string, { flags = false } = {}): string {
  const raw = `${alias}.raw_json`;
  const path = `'$.${key}'`;
  const value = `json_extract(${raw}, ${path})`;
  const kinds = `CASE json_type(${raw}, ${path}) WHEN 'integer' THEN ${value} WHEN 'real' THEN ${value} WHEN 'text' THEN ${decimalOf(value)}${flags ? " WHEN 'true' THEN 1 WHEN 'false' THEN 0" : ''} END`;
  return `(CASE WHEN json_valid(${raw}) AND json_type(${raw}) = 'object' THEN (${kinds}) END)`;
}

// Math.round, with SQLite's truncating cast.
function rounded(y: string): string {
  const f = `(${y} + 0.5)`;
  return `(CAST(${f} AS INTEGER) - (CAST(${f} AS INTEGER) > ${f}))`;
}

// centsOf: an amount in Birr to whole cents (junk is 0).
function centsOfMember(alias: Alias, key: string): string {
  const n = numberOf(alias, key);
  return `(CASE WHEN ${n} IS NULL THEN 0 ELSE ${rounded(`${n} * 100 + (CASE WHEN ${n} >= 0 THEN 1e-7 ELSE -1e-7 END)`)} END)`;
}

// paymentCentsOf: amount_cents when the payment has one, else its amount.
function paymentCents(): string {
  const raw = 'p.raw_json';
  const ac = member('p', 'amount_cents');
  const given = `(${ac} IS NOT NULL AND NOT (json_type(${raw}, '$.amount_cents') = 'text' AND ${ac} = ''))`;
  const n = numberOf('p', 'amount_cents', { flags: true });
  return `(CASE WHEN ${given} THEN (CASE WHEN ${n} IS NULL THEN 0 ELSE ${rounded(n)} END) ELSE ${centsOfMember('p', 'amount')} END)`;
}

const VOIDED = VOIDED_STATUSES_SQL;
const PAID = `('paid', 'completed', 'done')`;
const orderStatus = lowered(member('o', 'status', 'status'));
const paymentPaid = `${lowered(member('p', 'status', 'status'))} = 'paid'`;
// A payment row of this till paying the order (payments are found by their order_id column).
const hasPaidPayment = `EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.id AND ${paymentPaid})`;

// derivedOrderStatus: voided, paid (a paid payment, or the order says so) or pending.
const DERIVED_STATUS = `(CASE WHEN ${orderStatus} IN ${VOIDED} THEN 'voided' WHEN ${hasPaidPayment} OR ${orderStatus} IN ${PAID} OR ${lowered(member('o', 'payment_status'))} = 'paid' THEN 'paid' ELSE 'pending' END)`;

// orderSource: who placed the order.
const ORDER_SOURCE = (() => {
  const given = member('o', 'order_source');
  const waiter = member('o', 'waiter_id', 'waiter_id');
  const employee = member('o', 'employee_id');
  const cashier = member('o', 'cashier_id');
  const createdBy = member('o', 'created_by_id', 'created_by_id');
  const taker = `(CASE WHEN ${truthy(waiter)} THEN ${waiter} ELSE ${employee} END)`;
  const text = (x: string) => `trim(coalesce(CAST(${x} AS TEXT), ''))`;
  // creatorId: the creator's id, else the cashier's.
  const creator = `(CASE WHEN ${text(createdBy)} <> '' THEN ${text(createdBy)} ELSE ${text(cashier)} END)`;
  return `(CASE WHEN typeof(${given}) = 'text' AND ${given} IN ('cashier', 'waiter', 'owner') THEN ${given} WHEN ${creator} <> '' AND ${creator} <> ${text(taker)} THEN 'cashier' ELSE 'waiter' END)`;
})();

const ORDER_TYPE = lowered(member('o', 'type'));
const ORDER_CENTS = centsOfMember('o', 'total_amount');
const PAYMENT_METHOD = `(CASE WHEN ${member('p', 'payment_method')} IS NOT NULL THEN ${member('p', 'payment_method')} ELSE ${member('p', 'method')} END)`;

export interface TimeWindow {
  from?: number | null;
  to?: number | null;
}

// The orders of the list kept by the page's filters other than the payment method.
export interface OrderListFilter {
  // The first moment the role may see (the floor day's start), or none.
  floor: number | null;
  // The business day chosen, or all visible days.
  day: TimeWindow | null;
  status: string;
  type: string;
  placedBy: string;
  // Ids kept by a search, or null when nothing is searched.
  ids: string[] | null;
}

export type MethodChoice = { kind: 'all' } | { kind: 'unpaid' } | { kind: 'paid-with'; methods: unknown[] };

function window(column: string, w: TimeWindow | null | undefined): SQL[] {
  const out: SQL[] = [];
  if (w?.from !== undefined && w?.from !== null) out.push(sql`${sql.raw(column)} >= ${w.from}`);
  if (w?.to !== undefined && w?.to !== null) out.push(sql`${sql.raw(column)} <= ${w.to}`);
  return out;
}

function listConditions(f: OrderListFilter, { withDay = true } = {}): SQL {
  const parts: SQL[] = [sql`o.listed = 1`];
  // With a floor, an order without a readable time is in no visible day.
  if (f.floor !== null) parts.push(sql`o.placed_ms >= ${f.floor}`);
  if (withDay && f.day) {
    parts.push(sql`o.placed_ms IS NOT NULL`);
    parts.push(...window('o.placed_ms', f.day));
  }
  if (f.status !== 'all') parts.push(sql`${sql.raw(DERIVED_STATUS)} = ${f.status}`);
  const type = f.type.trim().toLowerCase();
  if (type && type !== 'all') {
    if (type === 'cafe') parts.push(sql`${sql.raw(ORDER_TYPE)} IN ('cafe', 'bakery')`);
    else parts.push(sql`${sql.raw(ORDER_TYPE)} = ${type}`);
  }
  if (f.placedBy !== 'all') parts.push(sql`${sql.raw(ORDER_SOURCE)} = ${f.placedBy}`);
  if (f.ids) parts.push(sql`o.id IN (SELECT value FROM json_each(${JSON.stringify(f.ids)}))`);
  return sql.join(parts, sql` AND `);
}

function methodCondition(m: MethodChoice): SQL {
  if (m.kind === 'unpaid') return sql`${sql.raw(DERIVED_STATUS)} = 'pending'`;
  if (m.kind === 'paid-with') {
    return sql`EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.id AND ${sql.raw(paymentPaid)} AND ${sql.raw(PAYMENT_METHOD)} IN (SELECT value FROM json_each(${JSON.stringify(m.methods)})))`;
  }
  return sql`1`;
}

// Newest first; equal times by the stored text, then in the order the rows were written.
const NEWEST_FIRST = sql.raw(`o.placed_ms DESC, ${member('o', 'created_at', 'created_at')} DESC, o.rowid ASC`);

async function all<T extends unknown[]>(query: SQL): Promise<T[]> {
  const db = await getDb();
  return (await db.all(query)) as T[];
}

const num = (v: unknown) => (typeof v === 'number' ? v : v === null || v === undefined ? 0 : Number(v));

export interface DayCounts {
  counts: number[];
  // Every listed order in a visible day.
  total: number;
}

// How many listed orders each of these business days holds, and all visible days together.
export async function listedDayCounts(floor: number | null, days: { from: number; to: number }[]): Promise<DayCounts> {
  // Each column named: the bridge answers a row as an object keyed by column name, and unnamed
  // columns that differ only in their parameters would share one.
  const cols = days.map((d, i) => sql`, coalesce(sum(o.placed_ms BETWEEN ${d.from} AND ${d.to}), 0) AS ${sql.raw(`day_${i}`)}`);
  const floorPart = floor === null ? sql`o.placed_ms IS NOT NULL` : sql`o.placed_ms >= ${floor}`;
  const [row] = await all<unknown[]>(sql`SELECT count(*) AS listed${sql.join(cols, sql``)} FROM orders o WHERE o.listed = 1 AND ${floorPart}`);
  return { total: num(row?.[0]), counts: days.map((_, i) => num(row?.[i + 1])) };
}

// The stored times of listed orders the database reads no time from (the script may).
export async function unreadOrderTimes(): Promise<unknown[]> {
  const rows = await all<[unknown]>(sql.raw(`SELECT ${member('o', 'created_at', 'created_at')} FROM orders o WHERE o.listed = 1 AND o.placed_ms IS NULL`));
  return rows.map((r) => r[0]);
}

// The same for the payments: the time each counts for, where the database reads none.
export async function unreadPaymentTimes(): Promise<unknown[]> {
  const pick = (k: string) => member('p', k);
  const time = `(CASE WHEN ${truthy(pick('paid_at'))} THEN ${pick('paid_at')} WHEN ${truthy(pick('actual_paid_at'))} THEN ${pick('actual_paid_at')} ELSE ${pick('created_at')} END)`;
  const rows = await all<[unknown]>(sql.raw(`SELECT ${time} FROM payments p WHERE p.counted_ms IS NULL`));
  return rows.map((r) => r[0]);
}

export interface ListTotals {
  count: number;
  // The orders that are not voided, in cents.
  cents: number;
  pendingCount: number;
  pendingCents: number;
}

// The header's and the "Not paid" tile's totals over the filtered list.
export async function listTotals(f: OrderListFilter): Promise<ListTotals> {
  const [row] = await all<unknown[]>(
    sql`SELECT count(*), coalesce(sum(CASE WHEN st <> 'voided' THEN cents END), 0), coalesce(sum(st = 'pending'), 0), coalesce(sum(CASE WHEN st = 'pending' THEN cents END), 0) FROM (SELECT ${sql.raw(DERIVED_STATUS)} AS st, ${sql.raw(ORDER_CENTS)} AS cents FROM orders o WHERE ${listConditions(f)})`,
  );
  return { count: num(row?.[0]), cents: num(row?.[1]), pendingCount: num(row?.[2]), pendingCents: num(row?.[3]) };
}

function entityOf(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = mergeRawJson(row);
  return rest;
}

const ROW_NAMES = ['id', 'waiter_id', 'created_by_id', 'organization_id', 'status', 'synced', 'created_at', 'is_printed', 'raw_json'];
const ROW_COLUMNS = sql.raw(ROW_NAMES.map((n) => `o.${n}`).join(', '));

function rowsOf(values: unknown[][]): Entity[] {
  return values.map((v) => entityOf(Object.fromEntries(ROW_NAMES.map((n, i) => [n, v[i]]))));
}

export interface ListPage {
  rows: Entity[];
  // Every order the filters and the method keep.
  total: number;
  page: number;
}

// One page of the filtered list (the last one when the list ends before it), newest first, with
// the stored payments of its orders (in the order they were written), in one round.
export async function listPage(f: OrderListFilter, method: MethodChoice, page: number, size: number): Promise<ListPage & { payments: Entity[] }> {
  const where = sql`${listConditions(f)} AND ${methodCondition(method)}`;
  const read = async (p: number) => {
    const offset = (p - 1) * size;
    const pageIds = sql`SELECT o.id FROM orders o WHERE ${where} ORDER BY ${NEWEST_FIRST} LIMIT ${size} OFFSET ${offset}`;
    const [values, payments] = await Promise.all([
      all<unknown[]>(sql`SELECT ${ROW_COLUMNS}, count(*) OVER () FROM orders o WHERE ${where} ORDER BY ${NEWEST_FIRST} LIMIT ${size} OFFSET ${offset}`),
      all<unknown[]>(sql`SELECT p.id, p.order_id, p.status, p.synced, p.raw_json FROM payments p WHERE p.order_id IN (${pageIds}) ORDER BY p.rowid`),
    ]);
    return { values, payments };
  };
  const wanted = Math.max(1, Number.isFinite(page) ? Math.floor(page) : 1);
  let { values, payments } = await read(wanted);
  let current = wanted;
  let total = values.length ? num(values[0][ROW_NAMES.length]) : 0;
  if (values.length === 0 && wanted > 1) {
    // Past the end: the last page stands in.
    const [countRow] = await all<unknown[]>(sql`SELECT count(*) FROM orders o WHERE ${where}`);
    total = num(countRow?.[0]);
    current = Math.max(1, Math.ceil(total / size));
    if (total > 0) ({ values, payments } = await read(current));
  }
  return { rows: rowsOf(values), total, page: current, payments: paymentRows(payments) };
}

// The searchable members of every listed order of the visible days (a search runs in script).
export async function listedSearchRows(floor: number | null): Promise<Entity[]> {
  const m = (k: string, c?: string) => `'${k}', ${member('o', k, c)}`;
  const meta = (k: string) => `'${k}', CASE WHEN json_valid(o.raw_json) AND json_type(o.raw_json) = 'object' AND json_type(o.raw_json, '$.meta') = 'object' THEN json_extract(o.raw_json, '$.meta.${k}') END`;
  const members = [
    m('org_order_number'),
    m('till_code'),
    m('till_order_number'),
    m('order_number'),
    m('table_number'),
    m('waiter_id', 'waiter_id'),
    m('employee_id'),
    m('created_by_id', 'created_by_id'),
    m('employee_name'),
    m('waiter_name'),
  ].join(', ');
  const floorPart = floor === null ? sql`` : sql` AND o.placed_ms >= ${floor}`;
  const rows = await all<[unknown, string, string]>(
    sql`SELECT o.id, json_object(${sql.raw(members)}), json_object(${sql.raw(`${meta('till_code')}, ${meta('till_order_number')}`)}) FROM orders o WHERE o.listed = 1${floorPart}`,
  );
  return rows.map(([id, text, metaText]) => {
    const row: Entity = { id };
    for (const [k, v] of Object.entries(JSON.parse(text) as Entity)) if (v !== null) row[k] = v;
    const meta: Entity = {};
    for (const [k, v] of Object.entries(JSON.parse(metaText) as Entity)) if (v !== null) meta[k] = v;
    if (Object.keys(meta).length) row.meta = meta;
    return row;
  });
}

function paymentRows(values: unknown[][]): Entity[] {
  return values.map((v) => mergeRawJson({ id: v[0], order_id: v[1], status: v[2], synced: v[3], raw_json: v[4] }));
}

// The methods the paid payments of orders were taken by, as stored, in the order first met.
export async function paidPaymentMethods(): Promise<unknown[]> {
  const rows = await all<[unknown]>(
    sql.raw(`SELECT m FROM (SELECT ${PAYMENT_METHOD} AS m, min(p.rowid) AS first FROM payments p WHERE ${paymentPaid} AND ${trimmed(member('p', 'order_id', 'order_id'))} <> '' GROUP BY 1) ORDER BY first`),
  );
  return rows.map((r) => r[0]);
}

export interface MethodTakings {
  method: unknown;
  cents: number;
  count: number;
}

// The till payments the day's figures count, by the method as stored (first met first): paid,
// of no organization order, counted in the window; with a list filter, only its orders' payments.
export async function tillTakings(w: TimeWindow, narrowedTo: OrderListFilter | null): Promise<MethodTakings[]> {
  const orderId = trimmed(member('p', 'order_id', 'order_id'));
  const organizationOrders = `SELECT trim(og.id) FROM orders og WHERE og.organization_id IS NOT NULL AND ${trimmed(member('og', 'organization_id', 'organization_id'))} <> ''`;
  const parts: SQL[] = [sql.raw(paymentPaid), sql.raw(`${trimmed(member('p', 'organization_id'))} = ''`), sql.raw(`${orderId} NOT IN (${organizationOrders})`)];
  const bounded = (w.from !== undefined && w.from !== null) || (w.to !== undefined && w.to !== null);
  if (bounded) parts.push(sql`p.counted_ms IS NOT NULL`, ...window('p.counted_ms', w));
  // Each counted payment's own order is looked up, rather than the filter run over every order.
  if (narrowedTo) parts.push(sql`EXISTS (SELECT 1 FROM orders o WHERE o.id = ${sql.raw(orderId)} AND ${listConditions(narrowedTo, { withDay: false })})`);
  const rows = await all<unknown[]>(
    sql`SELECT m, cents, n FROM (SELECT ${sql.raw(PAYMENT_METHOD)} AS m, sum(${sql.raw(paymentCents())}) AS cents, count(*) AS n, min(p.rowid) AS first FROM payments p WHERE ${sql.join(parts, sql` AND `)} GROUP BY 1) ORDER BY first`,
  );
  return rows.map((r) => ({ method: r[0], cents: num(r[1]), count: num(r[2]) }));
}

// Which of these orders the filters (all visible days) keep.
export async function keptAmong(f: OrderListFilter, orderIds: string[]): Promise<Set<string>> {
  if (orderIds.length === 0) return new Set();
  const rows = await all<[unknown]>(
    sql`SELECT o.id FROM orders o WHERE ${listConditions(f, { withDay: false })} AND o.id IN (SELECT value FROM json_each(${JSON.stringify(orderIds)}))`,
  );
  return new Set(rows.map((r) => String(r[0])));
}
