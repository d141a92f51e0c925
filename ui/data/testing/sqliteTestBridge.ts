// A stand-in for the till's native side in UI tests: the SQL bridge (load, execute, select,
// close) and atomic_upsert_rows over real SQLite files (better-sqlite3), with the native
// binding rules and error texts, so data tests run without the native build.
//
// Every call travels through JSON as it does over the real transport (undefined members vanish,
// NaN becomes null, ...).
import Database from 'better-sqlite3';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type Args = Record<string, Json>;
type Handler = (args: Args) => unknown | Promise<unknown>;

export interface BridgeCall {
  cmd: string;
  args: Args;
}

export interface TestBridgeOptions {
  // Folder that stands for the configuration directory (a fresh temp folder when absent).
  dir?: string;
  // Further commands (device_info, lan_*, ...) the test wants answered.
  commands?: Record<string, Handler>;
  // Answer each call only after a turn of the event loop, as a real round trip does.
  slow?: boolean;
}

const INT64_MIN = -(2 ** 63);
const INT64_LIMIT = 2 ** 63;

// The bridge's rule: null -> NULL, text -> text, integral number -> 64-bit integer, other number
// -> real, anything else (boolean, list, object) -> its JSON text.
export function bridgeBindValue(v: Json | undefined): null | string | number | bigint {
  if (v === null || v === undefined) return null;
  if (typeof v === 'string') return v;
  if (typeof v === 'number') return Number.isInteger(v) && v >= INT64_MIN && v < INT64_LIMIT ? BigInt(v) : v;
  return JSON.stringify(v);
}

// The batch command's rule differs only for booleans: 1 and 0.
export function batchBindValue(v: Json | undefined): null | string | number | bigint {
  if (typeof v === 'boolean') return v ? 1n : 0n;
  return bridgeBindValue(v);
}

// Rewrites ?, ?N and $N parameters to $N names numbered as SQLite numbers them (a bare ? takes
// the highest number so far plus one), outside quotes and comments.
export function numberParameters(query: string): { text: string; count: number } {
  let out = '';
  let max = 0;
  let i = 0;
  const n = query.length;
  while (i < n) {
    const c = query[i];
    if (c === "'" || c === '"' || c === '`' || c === '[') {
      const close = c === '[' ? ']' : c;
      let j = i + 1;
      while (j < n) {
        if (query[j] === close) {
          if (close !== ']' && query[j + 1] === close) {
            j += 2;
            continue;
          }
          break;
        }
        j++;
      }
      out += query.slice(i, j + 1);
      i = j + 1;
      continue;
    }
    if (c === '-' && query[i + 1] === '-') {
      const j = query.indexOf('\n', i);
      const end = j < 0 ? n : j;
      out += query.slice(i, end);
      i = end;
      continue;
    }
    if (c === '/' && query[i + 1] === '*') {
      const j = query.indexOf('*/', i + 2);
      const end = j < 0 ? n : j + 2;
      out += query.slice(i, end);
      i = end;
      continue;
    }
    if (c === '?' || c === '$') {
      let j = i + 1;
      while (j < n && query[j] >= '0' && query[j] <= '9') j++;
      if (j > i + 1) {
        const num = Number(query.slice(i + 1, j));
        max = Math.max(max, num);
        out += `$${num}`;
        i = j;
        continue;
      }
      if (c === '?') {
        max += 1;
        out += `$${max}`;
        i++;
        continue;
      }
    }
    out += c;
    i++;
  }
  return { text: out, count: max };
}

function namedValues(count: number, values: Json[] | undefined, bind: (v: Json | undefined) => unknown) {
  const named: Record<string, unknown> = {};
  for (let k = 1; k <= count; k++) named[String(k)] = bind(values?.[k - 1]);
  return named;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function quoteIdent(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

export interface AtomicWriteArg {
  table: string;
  values: Record<string, Json>;
}

// How the native argument reader names a JSON value in its messages.
export function describeJson(v: Json | undefined): string {
  if (v === null || v === undefined) return 'null';
  if (typeof v === 'boolean') return `boolean \`${v}\``;
  if (typeof v === 'number') return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === 'string') return `string ${JSON.stringify(v.length > 40 ? v.slice(0, 40) + '...' : v)}`;
  return Array.isArray(v) ? 'a sequence' : 'a map';
}

// Reads the writes as the native reader does: an object with table and values, or a pair.
export function readAtomicWrites(writes: Json | undefined): AtomicWriteArg[] | string {
  const invalid = (reason: string) => `invalid args \`writes\` for command \`atomic_upsert_rows\`: ${reason}`;
  if (!Array.isArray(writes)) return invalid(`invalid type: ${describeJson(writes)}, expected a sequence`);
  const out: AtomicWriteArg[] = [];
  for (const w of writes) {
    let table: Json | undefined;
    let values: Json | undefined;
    if (Array.isArray(w)) {
      if (w.length !== 2) return invalid(`invalid length ${w.length}, expected struct AtomicWrite with 2 elements`);
      [table, values] = w;
    } else if (w !== null && typeof w === 'object') {
      if (!('table' in w)) return invalid('missing field `table`');
      if (!('values' in w)) return invalid('missing field `values`');
      table = w.table;
      values = w.values;
    } else {
      return invalid(`invalid type: ${describeJson(w)}, expected struct AtomicWrite`);
    }
    if (typeof table !== 'string') return invalid(`invalid type: ${describeJson(table)}, expected a string`);
    if (values === null || typeof values !== 'object' || Array.isArray(values)) {
      return invalid(`invalid type: ${describeJson(values)}, expected a map`);
    }
    out.push({ table, values });
  }
  return out;
}

function compareBytes(a: string, b: string): number {
  const x = Buffer.from(a, 'utf8');
  const y = Buffer.from(b, 'utf8');
  return Buffer.compare(x, y);
}

// A write of `id` alone leaves a stored row as it is. (INSERT ... ON CONFLICT DO NOTHING would
// not: SQLite checks NOT NULL columns such as raw_json before it looks for the conflict.)
export function upsertStatement(table: string, columns: string[]): string {
  const t = quoteIdent(table);
  const cols = columns.map(quoteIdent);
  const marks = columns.map((_, i) => `?${i + 1}`);
  const sets = columns.filter((c) => c !== 'id').map((c) => `${quoteIdent(c)} = excluded.${quoteIdent(c)}`);
  if (sets.length === 0) return `INSERT INTO ${t} ("id") SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM ${t} WHERE "id" = ?1)`;
  return `INSERT INTO ${t} (${cols.join(', ')}) VALUES (${marks.join(', ')}) ON CONFLICT("id") DO UPDATE SET ${sets.join(', ')}`;
}

export class SqliteTestBridge {
  readonly dir: string;
  readonly calls: BridgeCall[] = [];
  private readonly ownsDir: boolean;
  private readonly dbs = new Map<string, Database.Database>();
  private readonly commands: Record<string, Handler>;
  private readonly slow: boolean;

  constructor(options: TestBridgeOptions = {}) {
    this.ownsDir = !options.dir;
    this.dir = options.dir ?? mkdtempSync(join(tmpdir(), 'till-ui-db-'));
    this.commands = options.commands ?? {};
    this.slow = options.slow ?? false;
  }

  // The file a connection string names (relative names resolve against the folder).
  fileOf(db: string): string {
    const name = db.slice('sqlite:'.length);
    return name.startsWith('/') ? name : join(this.dir, name);
  }

  // A direct connection for a test's own checks (open it after the UI loaded the database).
  connection(db = 'sqlite:cafe_local.db'): Database.Database {
    const conn = this.dbs.get(db);
    if (!conn) throw new Error(`db '${db}' is not loaded`);
    return conn;
  }

  async call(cmd: string, rawArgs: Record<string, unknown>): Promise<unknown> {
    const args = JSON.parse(JSON.stringify(rawArgs ?? {})) as Args;
    this.calls.push({ cmd, args });
    if (this.slow) await new Promise((resolve) => setTimeout(resolve, 0));
    const answer = await this.answer(cmd, args);
    return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
  }

  private pool(db: Json | undefined): Database.Database {
    const conn = typeof db === 'string' ? this.dbs.get(db) : undefined;
    if (!conn) throw `db '${String(db)}' is not loaded`;
    return conn;
  }

  private answer(cmd: string, args: Args): unknown {
    switch (cmd) {
      case 'plugin:sql|load':
        return this.load(args.db);
      case 'plugin:sql|execute':
        return this.execute(args.db, args.query, args.values);
      case 'plugin:sql|select':
        return this.select(args.db, args.query, args.values);
      case 'plugin:sql|close':
        return this.close(args.db);
      case 'atomic_upsert_rows':
        return this.atomicUpsertRows(args.db, args.writes);
      default: {
        const handler = this.commands[cmd];
        if (!handler) throw `command ${cmd} not found`;
        return handler(args);
      }
    }
  }

  load(db: Json | undefined): string {
    if (typeof db !== 'string' || !db.startsWith('sqlite:')) throw `invalid connection string: ${String(db)}`;
    if (this.dbs.has(db)) return db;
    try {
      mkdirSync(this.dir, { recursive: true });
      const conn = new Database(this.fileOf(db));
      conn.pragma('journal_mode = WAL');
      conn.pragma('busy_timeout = 5000');
      this.dbs.set(db, conn);
    } catch (e) {
      throw errorText(e);
    }
    return db;
  }

  execute(db: Json | undefined, query: Json | undefined, values: Json | undefined): [number, number] {
    const conn = this.pool(db);
    try {
      const { text, count } = numberParameters(String(query));
      const info = conn.prepare(text).run(namedValues(count, values as Json[], bridgeBindValue));
      return [info.changes, Number(info.lastInsertRowid)];
    } catch (e) {
      throw errorText(e);
    }
  }

  select(db: Json | undefined, query: Json | undefined, values: Json | undefined): Record<string, unknown>[] {
    const conn = this.pool(db);
    try {
      const { text, count } = numberParameters(String(query));
      const stmt = conn.prepare(text);
      const params = namedValues(count, values as Json[], bridgeBindValue);
      if (!stmt.reader) {
        stmt.run(params);
        return [];
      }
      // SQLite names a column by its expression's text; the till's bridge sends the query as
      // written, so two expressions that differ only in their parameters get one name there
      // (and one member of the answered row).
      const bare = !/[?$]\d/.test(String(query));
      const names = stmt.columns().map((c) => (bare ? c.name.replace(/\$\d+/g, '?') : c.name));
      return (stmt.raw().all(params) as unknown[][]).map((row) => {
        const obj: Record<string, unknown> = {};
        names.forEach((name, k) => {
          obj[name] = row[k];
        });
        return obj;
      });
    } catch (e) {
      throw errorText(e);
    }
  }

  close(db?: Json): boolean {
    if (typeof db === 'string') {
      const conn = this.dbs.get(db);
      if (!conn) return false;
      conn.close();
      this.dbs.delete(db);
      return true;
    }
    for (const conn of this.dbs.values()) conn.close();
    const any = this.dbs.size > 0;
    this.dbs.clear();
    return any;
  }

  atomicUpsertRows(db: Json | undefined, rawWrites: Json | undefined): null {
    if (typeof db !== 'string') throw 'invalid args `db` for command `atomic_upsert_rows`: expected a string';
    const writes = readAtomicWrites(rawWrites);
    if (typeof writes === 'string') throw writes;
    const conn = this.pool(db);
    // Names as SQLite compares them: without regard to case.
    const schema = new Map<string, Set<string> | null>();
    const columnsOf = (table: string) => {
      const key = table.toLowerCase();
      if (!schema.has(key)) {
        const known =
          !key.startsWith('sqlite_') &&
          conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE").get(table);
        schema.set(
          key,
          known
            ? new Set((conn.prepare('SELECT name FROM pragma_table_info(?)').all(table) as { name: string }[]).map((r) => r.name.toLowerCase()))
            : null,
        );
      }
      return schema.get(key)!;
    };
    const run = conn.transaction(() => {
      for (const { table, values } of writes) {
        if (!Object.prototype.hasOwnProperty.call(values, 'id')) {
          throw `atomic_upsert_rows: write on table '${table}' is missing 'id'`;
        }
        const failed = (why: string) => `atomic_upsert_rows: write on table '${table}' failed: ${why}`;
        const known = columnsOf(table);
        if (!known) throw failed(`no such table: ${table}`);
        const columns = Object.keys(values).sort(compareBytes);
        const unknown = columns.find((c) => !known.has(c.toLowerCase()));
        if (unknown !== undefined) throw failed(`table ${table} has no column named ${unknown}`);
        try {
          const stmt = conn.prepare(numberParameters(upsertStatement(table, columns)).text);
          stmt.run(namedValues(columns.length, columns.map((c) => values[c]), batchBindValue));
        } catch (e) {
          throw failed(errorText(e));
        }
      }
    });
    run();
    return null;
  }

  // Closes every database and removes the folder when the bridge made it.
  dispose(): void {
    this.close();
    if (this.ownsDir) rmSync(this.dir, { recursive: true, force: true });
  }
}

export function tempDir(prefix = 'till-ui-'): string {
  return mkdtempSync(join(tmpdir(), prefix));
}
