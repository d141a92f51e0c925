// The day's takings added up by SQLite over the stored payments, by who took them, so that the
// cashier's home does not read every payment of the till to count a day. The rule stays
// dayFigures': the read-out columns of migration 0015 hold, for each payment, what the rule reads
// of it (the moment it counts for, its cents when it is a paid payment of no organization, who
// took it), computed only where SQLite reads the record exactly as the script does (JSON numbers
// for amounts, ISO times with a zone, plain text for status and ids); every other row is marked
// loose and handed back whole, to be counted by dayFigures itself.
import { and, between, desc, eq, gt, inArray, not, sql, type SQL } from 'drizzle-orm';
import { dbOrDefault, type LocalDatabase } from './db';
import { readRowsByIds, readRowsWhere, type Entity } from './rows';
import { paymentColumns as c, payments } from './schema';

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

const WHO = [c.took_by_type, c.took_by, c.took_role_type, c.took_role];
const keyOf = (r: unknown[]) => JSON.stringify(r.slice(0, 4));

// The takings of [from, to] (epoch ms, both included) by who took them, over every stored payment.
export async function readDayTakings(range: { from: number; to: number }, organizationOrderIds: readonly string[], db?: LocalDatabase): Promise<DayTakings> {
  const handle = await dbOrDefault(db);
  const ofOrganization: SQL = organizationOrderIds.length > 0 ? sql`coalesce(${inArray(c.took_order, [...organizationOrderIds])}, 0)` : sql`0`;
  const [whoRows, countedRows, loose] = await Promise.all([
    handle.all(sql`SELECT ${sql.join(WHO, sql`, `)}, count(*) FROM ${payments} GROUP BY ${sql.join(WHO, sql`, `)}`),
    handle.all(
      sql`SELECT ${sql.join(WHO, sql`, `)}, sum(${c.took_cents}), count(*) FROM ${payments}
        WHERE ${and(between(c.took_at_ms, range.from, range.to), gt(c.took_cents, 0), not(ofOrganization))}
        GROUP BY ${sql.join(WHO, sql`, `)}`,
    ),
    readRowsWhere('payments', eq(c.took_loose, 1), handle),
  ]);
  const who = whoRows as unknown[][];
  const counted = countedRows as unknown[][];
  const sums = new Map(counted.map((r) => [keyOf(r), r]));
  const groups: TakingsGroup[] = who.map((r) => {
    const sum = sums.get(keyOf(r));
    return {
      processed_by: memberOf(r[0], r[1]),
      processed_by_role: memberOf(r[2], r[3]),
      rows: Number(r[4]) || 0,
      cents: Number(sum?.[4]) || 0,
      count: Number(sum?.[5]) || 0,
    };
  });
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
  const [picked, unread] = (await Promise.all([
    handle.all(
      sql`SELECT rowid, ${payments.id} FROM ${payments} WHERE ${between(c.written_ms, range.from, range.to)}
        ORDER BY ${desc(c.written_ms)}, ${desc(sql`rowid`)} LIMIT ${page.limit} OFFSET ${page.offset}`,
    ),
    page.offset === 0 ? handle.all(sql`SELECT rowid, ${payments.id} FROM ${payments} WHERE ${eq(c.written_loose, 1)}`) : Promise.resolve([]),
  ])) as unknown[][][];
  const place = new Map([...picked, ...unread].map((r) => [String(r[1]), Number(r[0])]));
  const inPlace = async (list: unknown[][]) => {
    const at = new Map(list.map((r, i) => [String(r[1]), i]));
    return (await readRowsByIds('payments', [...at.keys()], handle)).sort((a, b) => (at.get(String(a.id)) ?? 0) - (at.get(String(b.id)) ?? 0));
  };
  const [rows, loose] = await Promise.all([inPlace(picked), inPlace(unread)]);
  return { rows, loose, place };
}
