// The day's takings added up by SQLite over the stored payments, by who took them, so that the
// cashier's home does not read every payment of the till to count a day. The rule stays
// dayFigures': SQLite adds up only the rows whose members it reads exactly as the script does
// (JSON numbers for amounts, ISO times with a zone, plain text for status and ids); every other
// row is handed back whole, to be counted by dayFigures itself.
import { sql, type SQL } from 'drizzle-orm';
import { dbOrDefault, type LocalDatabase } from './db';
import { readRowsByIds, readRowsWhere, type Entity } from './rows';

// The payment's members as the record reads them (raw_json over the columns), with their JSON
// types, for the rows whose raw_json is a JSON object; rows that are not never count.

const MEMBERS = `
  SELECT rid, id, st, at_, av, ct, ot, ov, oid, bt, bv, lt, lv, rt, rv,
    CASE WHEN pt = 'text' AND pv <> '' OR pt IN ('integer', 'real') AND pv <> 0 OR pt IN ('true', 'object', 'array') THEN pt
         WHEN qt = 'text' AND qv <> '' OR qt IN ('integer', 'real') AND qv <> 0 OR qt IN ('true', 'object', 'array') THEN qt
         ELSE rt END AS tt,
    CASE WHEN pt = 'text' AND pv <> '' OR pt IN ('integer', 'real') AND pv <> 0 OR pt IN ('true', 'object', 'array') THEN pv
         WHEN qt = 'text' AND qv <> '' OR qt IN ('integer', 'real') AND qv <> 0 OR qt IN ('true', 'object', 'array') THEN qv
         ELSE rv END AS tv
  FROM (
    SELECT rid, id,
      CASE WHEN json_type(raw_json, '$.status') IS NOT NULL THEN json_extract(raw_json, '$.status') ELSE status END AS st,
      json_type(raw_json, '$.amount') AS at_, json_extract(raw_json, '$.amount') AS av,
      json_type(raw_json, '$.amount_cents') AS ct,
      json_type(raw_json, '$.organization_id') AS ot, json_extract(raw_json, '$.organization_id') AS ov,
      CASE WHEN json_type(raw_json, '$.order_id') IS NOT NULL THEN json_extract(raw_json, '$.order_id') ELSE order_id END AS oid,
      json_type(raw_json, '$.processed_by') AS bt, json_extract(raw_json, '$.processed_by') AS bv,
      json_type(raw_json, '$.processed_by_role') AS lt, json_extract(raw_json, '$.processed_by_role') AS lv,
      json_type(raw_json, '$.paid_at') AS pt, json_extract(raw_json, '$.paid_at') AS pv,
      json_type(raw_json, '$.actual_paid_at') AS qt, json_extract(raw_json, '$.actual_paid_at') AS qv,
      json_type(raw_json, '$.created_at') AS rt, json_extract(raw_json, '$.created_at') AS rv
    -- Every JSON call reads NULL for a row whose raw_json is no JSON object, as the record does.
    FROM (SELECT rowid AS rid, id, status, order_id, CASE WHEN json_valid(raw_json) THEN CASE WHEN json_type(raw_json) = 'object' THEN raw_json END END AS raw_json FROM payments)
  )`;

// Text SQLite and the script read alike: printable ASCII only (no other blanks for trim, no
// letters whose case rules differ).
const plain = (x: string) => `(typeof(${x}) = 'text' AND ${x} NOT GLOB '*[^ -~]*')`;
// An ISO time with its zone, on a real calendar day: SQLite and Date.parse read it alike.
const isoTime = (x: string) =>
  `(typeof(${x}) = 'text' AND (${['Z', '.[0-9][0-9][0-9]Z', '[+-][0-2][0-9]:[0-5][0-9]', '.[0-9][0-9][0-9][+-][0-2][0-9]:[0-5][0-9]']
    .map((zone) => `${x} GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]${zone}'`)
    .join(' OR ')}) AND date(substr(${x}, 1, 10)) = substr(${x}, 1, 10))`;
// Epoch milliseconds of a time member (tt, tv): JSON numbers as they are, ISO texts as SQLite reads them.
const timeMs = (t: string, v: string) => `CASE WHEN ${t} IN ('integer', 'real') THEN ${v} WHEN ${isoTime(v)} THEN round((julianday(${v}) - 2440587.5) * 86400000.0) END`;
// centsOf: Math.round(n * 100 ± 1e-7), for JSON numbers; anything else is 0.
const Y = `(av * 100 + (CASE WHEN av >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5)`;
const CENTS = `(CASE WHEN at_ IN ('integer', 'real') THEN (CASE WHEN ${Y} >= 0 OR ${Y} = CAST(${Y} AS INTEGER) THEN CAST(${Y} AS INTEGER) ELSE CAST(${Y} AS INTEGER) - 1 END) ELSE 0 END)`;

// Rows whose every member the sum needs reads the same here as in the script.
const EXACT = `(
  (st IS NULL OR typeof(st) IN ('integer', 'real') OR ${plain('st')})
  AND (at_ IS NULL OR at_ <> 'text')
  AND (ct IS NULL OR ct = 'null')
  AND (ot IS NULL OR ot IN ('null', 'integer', 'real', 'true', 'false', 'object') OR (ot = 'text' AND ${plain('ov')}))
  AND (oid IS NULL OR ${plain('oid')})
  AND (tt IS NULL OR tt IN ('null', 'integer', 'real', 'true', 'false', 'object', 'array') OR ${isoTime('tv')})
)`;

// A paid payment of no organization (its own or its order's) whose time is within the range and
// whose amount is above 0.
function countedSql(from: number, to: number, organizationOrderIds: readonly string[]): SQL {
  const orgOrders = organizationOrderIds.length > 0 ? sql`trim(oid, ' ') IN (${sql.join(organizationOrderIds.map((id) => sql`${id}`), sql`, `)})` : sql`0`;
  return sql`(typeof(st) = 'text' AND lower(trim(st, ' ')) = 'paid'
    AND NOT coalesce(ot IN ('integer', 'real', 'true', 'false', 'object') OR (ot = 'text' AND trim(ov, ' ') <> ''), 0)
    AND NOT coalesce(${orgOrders}, 0)
    AND (${sql.raw(timeMs('tt', 'tv'))}) BETWEEN ${from} AND ${to}
    AND (${sql.raw(CENTS)}) > 0)`;
}

// A JSON member back as the record holds it, from its type and SQLite's value.
export function memberOf(type: unknown, value: unknown): unknown {
  switch (type) {
    case null:
    case undefined:
      return undefined;
    case 'null':
      return null;
    case 'true':
      return true;
    case 'false':
      return false;
    case 'object':
    case 'array':
      try {
        return JSON.parse(String(value));
      } catch {
        return value;
      }
    default:
      return value;
  }
}

export interface TakingsGroup {
  // Who took the payments of the group (members as the records hold them).
  processed_by: unknown;
  processed_by_role: unknown;
  // All payments of the group, and those SQLite counted for the range.
  rows: number;
  cents: number;
  count: number;
}

export interface DayTakings {
  groups: TakingsGroup[];
  // Payments SQLite cannot read exactly as the script does: counted by dayFigures.
  loose: Entity[];
}

// The takings of [from, to] (epoch ms, both included) by who took them, over every stored payment.
export async function readDayTakings(range: { from: number; to: number }, organizationOrderIds: readonly string[], db?: LocalDatabase): Promise<DayTakings> {
  const handle = await dbOrDefault(db);
  const counted = countedSql(range.from, range.to, organizationOrderIds);
  const rows = (await handle.all(sql`
    SELECT bt, bv, lt, lv, count(*),
      sum(CASE WHEN ${sql.raw(EXACT)} AND ${counted} THEN ${sql.raw(CENTS)} ELSE 0 END),
      sum(CASE WHEN ${sql.raw(EXACT)} AND ${counted} THEN 1 ELSE 0 END),
      sum(CASE WHEN ${sql.raw(EXACT)} THEN 0 ELSE 1 END)
    FROM (${sql.raw(MEMBERS)})
    GROUP BY bt, bv, lt, lv`)) as unknown[][];
  const groups: TakingsGroup[] = rows.map((r) => ({
    processed_by: memberOf(r[0], r[1]),
    processed_by_role: memberOf(r[2], r[3]),
    rows: Number(r[4]) || 0,
    cents: Number(r[5]) || 0,
    count: Number(r[6]) || 0,
  }));
  const looseCount = rows.reduce((n, r) => n + (Number(r[7]) || 0), 0);
  const loose = looseCount > 0 ? await readRowsWhere('payments', sql`rowid IN (SELECT rid FROM (${sql.raw(MEMBERS)}) WHERE NOT ${sql.raw(EXACT)})`, handle) : [];
  return { groups, loose };
}

// The payments written within [from, to] (their `created_at`), newest first, a page at a time;
// and, with the first page, those whose time SQLite cannot read as the script does, for the
// caller to place. `place` is each row's place in the table, which equal times keep.
export async function readPaymentsWrittenWithin(
  range: { from: number; to: number },
  page: { offset: number; limit: number },
  db?: LocalDatabase,
): Promise<{ rows: Entity[]; loose: Entity[]; place: Map<string, number> }> {
  const handle = await dbOrDefault(db);
  const ms = timeMs('rt', 'rv');
  const picked = (await handle.all(sql`
    SELECT rid, id FROM (${sql.raw(MEMBERS)})
    WHERE (${sql.raw(ms)}) BETWEEN ${range.from} AND ${range.to}
    ORDER BY (${sql.raw(ms)}) DESC, rid ASC
    LIMIT ${page.limit} OFFSET ${page.offset}`)) as unknown[][];
  const unread =
    page.offset === 0 ? ((await handle.all(sql`SELECT rid, id FROM (${sql.raw(MEMBERS)}) WHERE rt = 'text' AND NOT ${sql.raw(isoTime('rv'))}`)) as unknown[][]) : [];
  const place = new Map([...picked, ...unread].map((r) => [String(r[1]), Number(r[0])]));
  const inPlace = async (list: unknown[][]) => {
    const at = new Map(list.map((r, i) => [String(r[1]), i]));
    return (await readRowsByIds('payments', [...at.keys()], handle)).sort((a, b) => (at.get(String(a.id)) ?? 0) - (at.get(String(b.id)) ?? 0));
  };
  return { rows: await inPlace(picked), loose: await inPlace(unread), place };
}
