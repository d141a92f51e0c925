// Applies the shipped migrations that a database file has not seen yet, recording each in the
// ledger table. Runs straight on the bridge's execute and select (not the query layer).
import { journal as defaultJournal, migrations as defaultTexts, STATEMENT_BREAKPOINT, type Journal } from './migrations';

export interface MigrationTarget {
  execute(query: string, values: unknown[]): Promise<unknown>;
  select(query: string, values: unknown[]): Promise<Record<string, unknown>[]>;
}

export const LEDGER_TABLE = '__drizzle_migrations';

const CREATE_LEDGER = `CREATE TABLE IF NOT EXISTS "${LEDGER_TABLE}" (
\tid INTEGER PRIMARY KEY AUTOINCREMENT,
\thash text NOT NULL,
\tcreated_at numeric
)`;

// Texts of an error and of every error it wraps.
export function errorTexts(error: unknown): string[] {
  const out: string[] = [];
  let e: unknown = error;
  for (let depth = 0; e != null && depth < 10; depth++) {
    if (typeof e === 'string') {
      out.push(e);
      break;
    }
    if (e instanceof Error) {
      out.push(e.message);
      e = (e as { cause?: unknown }).cause;
      continue;
    }
    if (typeof e === 'object') {
      const msg = (e as { message?: unknown }).message;
      if (typeof msg === 'string') out.push(msg);
      e = (e as { cause?: unknown }).cause;
      continue;
    }
    out.push(String(e));
    break;
  }
  return out;
}

// A repeated run of a half-applied migration meets objects it already made; only creating
// statements may pass over that.
export function isAlreadyAppliedFailure(statement: string, error: unknown): boolean {
  const reportsExisting = errorTexts(error).some((t) => /already exists|duplicate column name/i.test(t));
  if (!reportsExisting) return false;
  const body = statement.replace(/^(?:\s*--[^\n]*(?:\n|$))*/, '').trimStart();
  return /^(?:CREATE\s+(?:UNIQUE\s+)?INDEX|CREATE\s+TABLE|ALTER\s+TABLE)\b/i.test(body);
}

export function splitStatements(text: string): string[] {
  return text
    .split(STATEMENT_BREAKPOINT)
    .map((statement) => statement.trim())
    .filter((statement) => statement.length > 0);
}

export async function migrate(
  db: MigrationTarget,
  journal: Journal = defaultJournal,
  texts: Record<string, string> = defaultTexts,
): Promise<void> {
  await db.execute(CREATE_LEDGER, []);
  for (const entry of journal.entries) {
    const tag = String(entry.tag ?? '');
    if (!tag) continue;
    const done = await db.select(`SELECT id FROM "${LEDGER_TABLE}" WHERE hash = $1 LIMIT 1`, [tag]);
    if (done.length > 0) continue;
    const text = texts[tag];
    if (text === undefined) throw new Error(`[SQLite DB] Missing migration SQL for tag "${tag}"`);
    for (const statement of splitStatements(text)) {
      try {
        await db.execute(statement, []);
      } catch (error) {
        if (!isAlreadyAppliedFailure(statement, error)) throw error;
      }
    }
    const when = typeof entry.when === 'number' ? entry.when : Date.now();
    await db.execute(`INSERT INTO "${LEDGER_TABLE}" (hash, created_at) VALUES ($1, $2)`, [tag, when]);
  }
}
