// The local database: opened once through the shell's SQL bridge when this module loads,
// migrated, and handed out as one typed query handle. Every local read and write of the UI goes
// through getDb(); grouped writes go through atomicUpsertRows (rows.ts).
import { DrizzleQueryError } from 'drizzle-orm/errors';
import { drizzle, type SqliteRemoteDatabase } from 'drizzle-orm/sqlite-proxy';
import { RemotePreparedQuery } from 'drizzle-orm/sqlite-proxy/session';
import { sql as bridge } from '../platform/native';
import { migrate } from './migrator';
import { errorTexts } from './migrator';
import { schema, type Schema, type TableRef, resolveTable } from './schema';

export const LOCAL_DB_URL = 'sqlite:cafe_local.db';

export type LocalDatabase = SqliteRemoteDatabase<Schema>;

export type DbStatus =
  | { state: 'opening' }
  | { state: 'ready' }
  | { state: 'failed'; error: unknown; message: string };

// The bridge answers rows as objects whose members follow the column order of the result.
export function rowToValues(row: unknown): unknown[] {
  if (row === null || typeof row !== 'object' || Array.isArray(row)) return [];
  return Object.values(row as Record<string, unknown>);
}

export function rowsToValues(rows: unknown): unknown[][] {
  if (!Array.isArray(rows)) return [];
  return rows.map(rowToValues);
}

// Each call may run on another pooled connection, so a transaction begun through the layer would
// stay open on whichever connection took the BEGIN and lock out every other writer.
const TRANSACTION_CONTROL = /^\s*(?:BEGIN|COMMIT|END|ROLLBACK|SAVEPOINT|RELEASE)\b/i;
export const NO_LAYER_TRANSACTIONS =
  'Transactions cannot span query-layer calls; write rows that must land together with atomicUpsertRows';

// A failed statement rejects with the bridge's own text. The library would wrap it in an error
// whose message repeats the statement and its parameters (enrollment tokens, PIN hashes), which
// must not reach a screen or a log.
let unwrapped = false;
function rejectWithBridgeText() {
  if (unwrapped) return;
  unwrapped = true;
  const proto = RemotePreparedQuery.prototype as unknown as {
    queryWithCache: (this: unknown, ...args: unknown[]) => Promise<unknown>;
  };
  const original = proto.queryWithCache;
  proto.queryWithCache = async function (this: unknown, ...args: unknown[]) {
    try {
      return await original.apply(this, args);
    } catch (e) {
      if (e instanceof DrizzleQueryError && e.cause !== undefined) throw e.cause;
      throw e;
    }
  };
}

export function createQueryLayer(key: string): LocalDatabase {
  rejectWithBridgeText();
  return drizzle(
    async (query, rawParams, method) => {
      if (TRANSACTION_CONTROL.test(query)) throw new Error(NO_LAYER_TRANSACTIONS);
      // Flags are stored as 1 and 0. The bridge would bind a boolean as the text "true", which
      // neither matches a stored flag nor equals what the batch command writes.
      const params = rawParams.map((p) => (typeof p === 'boolean' ? (p ? 1 : 0) : p));
      if (method === 'run') {
        await bridge.execute(key, query, params);
        return { rows: [] };
      }
      const rows = await bridge.select(key, query, params);
      if (method === 'get') {
        // No row: nothing, so `.get()` answers undefined rather than an object of empty fields.
        return { rows: Array.isArray(rows) && rows.length > 0 ? rowToValues(rows[0]) : (undefined as unknown as unknown[]) };
      }
      return { rows: rowsToValues(rows) };
    },
    { schema },
  );
}

let status: DbStatus = { state: 'opening' };
const statusListeners = new Set<(s: DbStatus) => void>();

function setStatus(next: DbStatus) {
  status = next;
  for (const listener of statusListeners) {
    try {
      listener(next);
    } catch {
      /* a listener's failure is its own */
    }
  }
}

export function describeDbError(error: unknown): string {
  const texts = errorTexts(error);
  return texts[0] ?? 'The local database could not be opened';
}

// Requested once, when the module loads, before anything asks for it.
export const sqlConnection: Promise<string> = bridge.load(LOCAL_DB_URL);

const dbReady: Promise<LocalDatabase> = (async () => {
  const key = await sqlConnection;
  const db = createQueryLayer(key);
  await migrate({
    execute: (query, values) => bridge.execute(key, query, values),
    select: (query, values) => bridge.select(key, query, values),
  });
  return db;
})();

dbReady.then(
  () => setStatus({ state: 'ready' }),
  (error) => setStatus({ state: 'failed', error, message: describeDbError(error) }),
);

export function getDb(): Promise<LocalDatabase> {
  return dbReady;
}

// Where the start-up gate reads why the database is unusable (it stays so for this run).
export function getDbStatus(): DbStatus {
  return status;
}

export function onDbStatus(listener: (s: DbStatus) => void): () => void {
  statusListeners.add(listener);
  return () => {
    statusListeners.delete(listener);
  };
}

export function dbOrDefault(db?: LocalDatabase): Promise<LocalDatabase> {
  return db ? Promise.resolve(db) : getDb();
}

let kept: LocalDatabase | null = null;

export const LocalDb = {
  async init(): Promise<LocalDatabase> {
    if (!kept) kept = await getDb();
    return kept;
  },
  get handle(): LocalDatabase | null {
    return kept;
  },
};

const REFERENCE_TABLES: TableRef[] = [
  'users',
  'roles',
  'paymentMethods',
  'diningTables',
  'attendance',
  'inventoryItems',
  'inventoryStock',
  'stockMovements',
  'stockTransfers',
  'stockTransferItems',
  'stockLocations',
  'systemSettings',
  'organizations',
  'recipes',
  'recipeIngredients',
];

const BUSINESS_TABLES: TableRef[] = [
  'menuItems',
  'categories',
  'mainCategories',
  'menuItemCategories',
  'orders',
  'payments',
  'expenses',
  'itemAdditions',
  'deliveryOrderDetails',
  'deliveryPayments',
  'staffMeals',
  'deliveryMaterials',
  'deliveryMaterialEvents',
  'ticketPrints',
  'printFailures',
];

async function clearTables(tables: TableRef[], db?: LocalDatabase) {
  const handle = await dbOrDefault(db);
  for (const t of tables) await handle.delete(resolveTable(t));
}

export async function clearReferenceData(db?: LocalDatabase): Promise<void> {
  await clearTables(REFERENCE_TABLES, db);
}

// Enrollment, saved delivery addresses, cashier shifts and the failed sign-in counts stay.
export async function clearAllLocalData(db?: LocalDatabase): Promise<void> {
  await clearReferenceData(db);
  await clearTables(BUSINESS_TABLES, db);
}

declare global {
  interface Window {
    clearDb?: () => Promise<void>;
  }
}

if (typeof window !== 'undefined') {
  window.clearDb = async () => {
    await clearReferenceData();
    window.alert('Local Database Cleared! Please refresh the page.');
  };
}
