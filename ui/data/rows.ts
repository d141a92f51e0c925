// Row conventions of the synced tables: each entity is stored whole in raw_json and in part as
// typed columns that queries filter on. These helpers keep the two in step.
import { eq, inArray, sql, type SQL } from 'drizzle-orm';
import type { SQLiteColumn } from 'drizzle-orm/sqlite-core';
import { invoke } from '../platform/native';
import { dbOrDefault, LOCAL_DB_URL, type LocalDatabase } from './db';
import { recordPeerChanges, stampIfPeerTracked, type PeerTouch } from './peerJournal';
import { columnNames, resolveTable, sqlTableName, type LocalTable, type TableRef } from './schema';

export { LOCAL_DB_URL };
export { onPeerJournalChange, peerChangesSince, resetPeerJournal, seedPeerJournal } from './peerJournal';

export const BULK_UPSERT_BATCH_SIZE = 200;
export const DELETE_BATCH_SIZE = 200;
export const READ_BY_IDS_BATCH_SIZE = 500;

export type Entity = Record<string, unknown>;
export type RowValues = Record<string, unknown>;

export interface AtomicWrite {
  table: string;
  values: RowValues;
}

function randomBase36(n: number): string {
  let out = '';
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

export function newLocalId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c && typeof c.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      /* no secure source here: fall back */
    }
  }
  return `local_${Date.now()}_${randomBase36(9)}`;
}

export function boolToInt(v: unknown): unknown {
  return typeof v === 'boolean' ? (v ? 1 : 0) : v;
}

function syncedNumber(v: unknown): number {
  if (v === undefined || v === null) return 0;
  if (typeof v === 'boolean') return v ? 1 : 0;
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function hasId(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

export function toRowValues(entity: Entity, id?: unknown): RowValues {
  const rowId = hasId(entity.id) ? entity.id : hasId(id) ? id : newLocalId();
  // An entity read back carries its old raw_json text; storing that inside the new one would nest
  // every earlier copy.
  const { raw_json: _stale, ...rest } = entity;
  const whole = hasId(entity.id) ? rest : { ...rest, id: rowId };
  const values: RowValues = {};
  for (const [key, value] of Object.entries(entity)) {
    if (value === undefined || key === 'id' || key === 'synced' || key === 'raw_json') continue;
    values[key] = boolToInt(value);
  }
  values.id = String(rowId);
  values.synced = syncedNumber(entity.synced);
  values.raw_json = JSON.stringify(whole);
  return values;
}

// Only the members that are columns of the table.
function columnsOnly(table: LocalTable, values: RowValues): RowValues {
  const names = columnNames(table);
  const out: RowValues = {};
  for (const [k, v] of Object.entries(values)) if (names.has(k) && v !== undefined) out[k] = v;
  return out;
}

export function parseRawJson(raw: unknown): Entity | null {
  if (typeof raw !== 'string') return null;
  const text = raw.trim();
  if (!text || text === 'undefined' || text === 'null') return null;
  try {
    const parsed = JSON.parse(text);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Entity) : null;
  } catch {
    return null;
  }
}

function isOne(v: unknown): boolean {
  return v === 1 || v === true || v === '1';
}

// The entity of a stored row: raw_json laid over the columns. The printed flag only ever moves
// to printed, and `synced` is the column's (the row is marked synced by updating the column, so
// the copy inside raw_json can be stale).
export function mergeRawJson(row: Entity): Entity {
  const parsed = parseRawJson(row.raw_json);
  if (!parsed) return { ...row };
  const merged: Entity = { ...row, ...parsed };
  if (row.synced !== undefined && row.synced !== null) merged.synced = row.synced;
  const meta = parsed.meta;
  const metaPrinted = meta && typeof meta === 'object' && isOne((meta as Entity).is_printed);
  if (isOne(row.is_printed) || metaPrinted) merged.is_printed = 1;
  return merged;
}

function column(table: LocalTable, name: string): SQLiteColumn {
  const col = (table as unknown as Record<string, SQLiteColumn>)[name];
  if (!col || !columnNames(table).has(name)) {
    throw new Error(`Table "${sqlTableName(table)}" has no column "${name}"`);
  }
  return col;
}

function idColumn(table: LocalTable): SQLiteColumn {
  return column(table, 'id');
}

export async function readRows(table: TableRef, db?: LocalDatabase): Promise<Entity[]> {
  const t = resolveTable(table);
  const rows = await (await dbOrDefault(db)).select().from(t);
  return (rows as Entity[]).map(mergeRawJson);
}

export async function readRowsWhere(table: TableRef, condition: SQL | undefined, db?: LocalDatabase): Promise<Entity[]> {
  const t = resolveTable(table);
  const rows = await (await dbOrDefault(db)).select().from(t).where(condition);
  return (rows as Entity[]).map(mergeRawJson);
}

export async function readUnsyncedRows(table: TableRef, db?: LocalDatabase): Promise<Entity[]> {
  const t = resolveTable(table);
  return readRowsWhere(t, eq(column(t, 'synced'), 0), db);
}

export async function readRowById(table: TableRef, id: unknown, db?: LocalDatabase): Promise<Entity | null> {
  const t = resolveTable(table);
  const rows = await (await dbOrDefault(db)).select().from(t).where(eq(idColumn(t), id)).limit(1);
  const row = (rows as Entity[])[0];
  return row ? mergeRawJson(row) : null;
}

export const getRowById = readRowById;

// The rows with these ids (any order, missing ones left out), a bounded number of ids per statement.
export async function readRowsByIds(table: TableRef, ids: unknown[], db?: LocalDatabase): Promise<Entity[]> {
  if (!ids || ids.length === 0) return [];
  const t = resolveTable(table);
  const handle = await dbOrDefault(db);
  const out: Entity[] = [];
  for (let i = 0; i < ids.length; i += READ_BY_IDS_BATCH_SIZE) {
    const rows = await handle.select().from(t).where(inArray(idColumn(t), ids.slice(i, i + READ_BY_IDS_BATCH_SIZE)));
    for (const row of rows as Entity[]) out.push(mergeRawJson(row));
  }
  return out;
}

export async function upsertRow(table: TableRef, entity: Entity, db?: LocalDatabase): Promise<string> {
  const t = resolveTable(table);
  const name = sqlTableName(t);
  const idCol = idColumn(t);
  // The id comes first, so a new entity's write is journalled under the id it is stored with.
  const withId = hasId(entity?.id) ? entity : { ...entity, id: newLocalId() };
  const { entity: stamped, touch } = stampIfPeerTracked(name, withId);
  const values = columnsOnly(t, toRowValues(stamped));
  const set: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(values)) if (k !== 'id') set[k] = v;
  const handle = await dbOrDefault(db);
  const insert = handle.insert(t).values(values as never);
  if (Object.keys(set).length > 0) {
    await insert.onConflictDoUpdate({ target: idCol, set: set as never });
  } else {
    await insert.onConflictDoNothing({ target: idCol });
  }
  if (touch) recordPeerChanges([touch]);
  return String(values.id);
}

// A version inside a raw_json text (0 when missing or unreadable), for the statement below.
function peerVersionIn(raw: SQL | SQLiteColumn): SQL {
  return sql`coalesce(CAST(CASE WHEN json_valid(${raw}) THEN json_extract(${raw}, '$.peer_v') END AS REAL), 0)`;
}

// Writes a row pulled from another till, re-checking the merge rule in the same statement: a
// stored row is replaced only while it is pushed (synced 1) and older than the incoming one, so a
// local change that lands between the caller's read and this write is neither overwritten nor
// marked synced. Answers whether the row was written.
export async function upsertRowIfPeerNewer(table: TableRef, entity: Entity, db?: LocalDatabase): Promise<boolean> {
  if (!hasId(entity?.id)) return false;
  return (await upsertRowsIfPeerNewer(table, [entity], db)).length > 0;
}

// The same for many rows, a batch per statement; answers the ids written (a row the rule kept
// out is not among them). Rows are grouped by the members they carry, so a member a row lacks
// keeps its stored value as with one row.
export async function upsertRowsIfPeerNewer(table: TableRef, entities: Entity[], db?: LocalDatabase): Promise<string[]> {
  const t = resolveTable(table);
  const raw = column(t, 'raw_json');
  return upsertRowsWhere(
    t,
    entities,
    sql`coalesce(${column(t, 'synced')}, 1) = 1 AND ${peerVersionIn(raw)} < ${peerVersionIn(sql`excluded.${sql.identifier(raw.name)}`)}`,
    db,
  );
}

// Writes rows the cloud sent, re-checking in the same statement that a stored row is pushed
// (synced 1): a local change that lands between the caller's read and this write is neither
// overwritten nor marked synced. Answers the ids written.
export async function upsertRowsIfPushed(table: TableRef, entities: Entity[], db?: LocalDatabase): Promise<string[]> {
  const t = resolveTable(table);
  return upsertRowsWhere(t, entities, sql`coalesce(${column(t, 'synced')}, 1) = 1`, db);
}

// Inserts the rows and replaces stored ones only where `setWhere` holds for the stored row, a
// batch per statement. Rows are grouped by the members they carry, so a member a row lacks keeps
// its stored value as with one row. Answers the ids written; only those earn journal entries.
async function upsertRowsWhere(t: LocalTable, entities: Entity[], setWhere: SQL, db?: LocalDatabase): Promise<string[]> {
  const name = sqlTableName(t);
  const idCol = idColumn(t);
  const groups = new Map<string, { values: RowValues; touch: PeerTouch | null }[]>();
  for (const entity of entities ?? []) {
    if (!hasId(entity?.id)) continue;
    const { entity: stamped, touch } = stampIfPeerTracked(name, entity);
    const values = columnsOnly(t, toRowValues(stamped));
    const shape = Object.keys(values).sort().join(',');
    const group = groups.get(shape) ?? [];
    group.push({ values, touch: touch ?? null });
    groups.set(shape, group);
  }
  if (groups.size === 0) return [];
  const handle = await dbOrDefault(db);
  const written = new Set<string>();
  const touches: PeerTouch[] = [];
  for (const group of groups.values()) {
    const set: Record<string, SQL> = {};
    for (const k of Object.keys(group[0].values)) if (k !== 'id') set[k] = sql`excluded.${sql.identifier(column(t, k).name)}`;
    for (let i = 0; i < group.length; i += BULK_UPSERT_BATCH_SIZE) {
      const batch = group.slice(i, i + BULK_UPSERT_BATCH_SIZE);
      const rows = await handle
        .insert(t)
        .values(batch.map((w) => w.values) as never)
        .onConflictDoUpdate({ target: idCol, set: set as never, setWhere })
        .returning({ id: idCol });
      const ids = new Set((Array.isArray(rows) ? rows : []).map((r) => String(r.id)));
      for (const w of batch) {
        if (!ids.has(String(w.values.id))) continue;
        written.add(String(w.values.id));
        if (w.touch) touches.push(w.touch);
      }
    }
  }
  if (touches.length > 0) recordPeerChanges(touches);
  return [...written];
}

export async function atomicUpsertRows(
  writes: { table: TableRef; row: Entity }[],
  db?: LocalDatabase,
): Promise<string[]> {
  if (!writes || writes.length === 0) return [];
  const touches: PeerTouch[] = [];
  const payload: AtomicWrite[] = writes.map(({ table, row }) => {
    const t = resolveTable(table);
    const name = sqlTableName(t);
    const withId = hasId(row?.id) ? row : { ...row, id: newLocalId() };
    const { entity: stamped, touch } = stampIfPeerTracked(name, withId);
    if (touch) touches.push(touch);
    return { table: name, values: columnsOnly(t, toRowValues(stamped)) };
  });
  // The command writes through the bridge's pool, so the database must be loaded (and migrated).
  await dbOrDefault(db);
  await invoke('atomic_upsert_rows', { db: LOCAL_DB_URL, writes: payload });
  recordPeerChanges(touches);
  return payload.map((w) => String(w.values.id));
}

export async function bulkUpsertRows(table: TableRef, entities: Entity[] | null | undefined, db?: LocalDatabase): Promise<string[]> {
  if (!entities || entities.length === 0) return [];
  const t = resolveTable(table);
  const idCol = idColumn(t);
  const rows = entities.map((e) => columnsOnly(t, toRowValues(e)));
  const collected = new Set<string>();
  for (const r of rows) for (const k of Object.keys(r)) if (k !== 'id') collected.add(k);
  // A NULL or missing value from the cloud never erases what the till holds.
  const set: Record<string, SQL> = {};
  for (const name of collected) {
    const col = column(t, name);
    set[name] = sql`coalesce(excluded.${sql.identifier(col.name)}, ${col})`;
  }
  const handle = await dbOrDefault(db);
  for (let i = 0; i < rows.length; i += BULK_UPSERT_BATCH_SIZE) {
    const batch = rows.slice(i, i + BULK_UPSERT_BATCH_SIZE);
    const insert = handle.insert(t).values(batch as never);
    if (collected.size > 0) await insert.onConflictDoUpdate({ target: idCol, set: set as never });
    else await insert.onConflictDoNothing({ target: idCol });
  }
  return rows.map((r) => String(r.id));
}

export async function deleteRow(table: TableRef, id: unknown, db?: LocalDatabase): Promise<void> {
  const t = resolveTable(table);
  await (await dbOrDefault(db)).delete(t).where(eq(idColumn(t), id));
}

export async function deleteRowsByColumn(
  table: TableRef,
  columnName: string,
  values: unknown[] | null | undefined,
  db?: LocalDatabase,
): Promise<void> {
  if (!values || values.length === 0) return;
  const t = resolveTable(table);
  const col = column(t, columnName);
  const handle = await dbOrDefault(db);
  for (let i = 0; i < values.length; i += DELETE_BATCH_SIZE) {
    await handle.delete(t).where(inArray(col, values.slice(i, i + DELETE_BATCH_SIZE)));
  }
}

export async function deleteRowsByIds(table: TableRef, ids: unknown[] | null | undefined, db?: LocalDatabase): Promise<void> {
  await deleteRowsByColumn(table, 'id', ids, db);
}
