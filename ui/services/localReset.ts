// The settings screen's local reset: the till forgets its enrollment and everything the business
// left in it, so it can be enrolled afresh (perhaps into another business). It is refused while
// anything still waits for the cloud: those rows would be stranded behind a device token that no
// longer exists, and the next business must not inherit the old one's users, PIN hashes or menu.
import { sql } from 'drizzle-orm';
import type { SQLiteColumn } from 'drizzle-orm/sqlite-core';
import { clearCache } from '../data/cache';
import { dbOrDefault, type LocalDatabase } from '../data/db';
import { clearEnrollment } from '../data/deviceEnrollment';
import { logWarn } from '../data/safeLog';
import { resolveTable, schema, sqlTableName } from '../data/schema';
import { clearSessionUser } from '../data/session';
import { syncEngine } from '../data/syncEngine';
import { describeRefused, listRefused, type RefusedRow } from '../data/syncRefusals';
import { invoke, isDesktopShell } from '../platform/native';
import { pageStorage } from '../platform/page';
import { readFixQueue } from './paymentVerification';

// Every table of the local schema; the migration ledger is not part of it and stays.
export function resetTables(): string[] {
  return Object.values(schema).map((t) => sqlTableName(t));
}

export interface ResetBlockers {
  // Tables holding rows whose `synced` is not 1, with their counts, in schema order.
  tables: { table: string; count: number }[];
  // Payment reference corrections still queued for the cloud.
  referenceFixes: number;
  total: number;
  // Those of the waiting rows that the cloud refused, with its reasons.
  refused: RefusedRow[];
}

export const LOCAL_DATA_KEY_PREFIX = 'pos_';

function syncedColumn(name: string): SQLiteColumn | undefined {
  return (resolveTable(name) as unknown as Record<string, SQLiteColumn | undefined>).synced;
}

export async function localResetBlockers(db?: LocalDatabase): Promise<ResetBlockers> {
  const handle = await dbOrDefault(db);
  const tables: ResetBlockers['tables'] = [];
  for (const name of resetTables()) {
    const synced = syncedColumn(name);
    if (!synced) continue;
    const rows = (await handle
      .select({ n: sql<number>`count(*)` })
      .from(resolveTable(name))
      .where(sql`${synced} IS NOT 1`)) as { n: unknown }[];
    const count = Number(rows[0]?.n ?? 0);
    if (count > 0) tables.push({ table: name, count });
  }
  const referenceFixes = readFixQueue().length;
  const refused = await listRefused(db);
  return { tables, referenceFixes, total: tables.reduce((s, t) => s + t.count, 0) + referenceFixes, refused };
}

// "3 records in orders, 1 in payments"-like text for the refusal.
export function describeBlockers(b: ResetBlockers): string {
  const parts = b.tables.map((t) => `${t.count} in ${t.table}`);
  if (b.referenceFixes > 0) parts.push(`${b.referenceFixes} payment reference fix${b.referenceFixes === 1 ? '' : 'es'}`);
  return parts.join(', ');
}

// Names the refused rows among the blockers, or '' when none was refused.
export function describeRefusedBlockers(b: ResetBlockers): string {
  if (b.refused.length === 0) return '';
  return `The cloud refused ${describeRefused(b.refused)}: send ${b.refused.length === 1 ? 'it' : 'them'} again or keep ${b.refused.length === 1 ? 'it' : 'them'} here only under "Refused by the cloud".`;
}

export class LocalResetRefused extends Error {
  constructor(readonly blockers: ResetBlockers) {
    super(
      [
        `${blockers.total} record${blockers.total === 1 ? ' has' : 's have'} not reached the cloud yet (${describeBlockers(blockers)}).`,
        describeRefusedBlockers(blockers),
        'Sync now, then reset.',
      ]
        .filter(Boolean)
        .join(' '),
    );
    this.name = 'LocalResetRefused';
  }
}

function dropPosKeys(store: Storage | null): void {
  if (!store) return;
  try {
    const keys: string[] = [];
    for (let i = 0; i < store.length; i++) {
      const k = store.key(i);
      if (k !== null && k.startsWith(LOCAL_DATA_KEY_PREFIX)) keys.push(k);
    }
    for (const k of keys) store.removeItem(k);
  } catch (e) {
    logWarn('[local reset] Could not clear the till keys of browser storage:', e);
  }
}

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

export const RESET_WHILE_SYNCING_MESSAGE = 'A sync is running. Wait until it has finished, then reset the till.';

export interface LocalResetOptions {
  db?: LocalDatabase;
  reload?: () => void;
  engine?: Pick<typeof syncEngine, 'isSyncingInProgress' | 'stopAutoSync'>;
}

// Checks again right before emptying (a row may have been written since the screen counted), then
// empties every table, forgets the enrollment, this till's keys and the signed-in user, tells the
// hub to drop the branch key, and reloads into the enrollment screen. Theme and display
// preferences are not `pos_` keys and stay.
export async function resetLocalData(options: LocalResetOptions = {}): Promise<void> {
  const blockers = await localResetBlockers(options.db);
  if (blockers.total > 0) throw new LocalResetRefused(blockers);
  // A pull landing while the tables are emptied would leave the old business's rows behind, so no
  // cycle may be running and none may start until the page reloads.
  const engine = options.engine ?? syncEngine;
  if (engine.isSyncingInProgress()) throw new Error(RESET_WHILE_SYNCING_MESSAGE);
  engine.stopAutoSync();
  const handle = await dbOrDefault(options.db);
  for (const name of resetTables()) await handle.delete(resolveTable(name));
  await clearEnrollment();
  dropPosKeys(pageStorage());
  dropPosKeys(sessionStore());
  clearSessionUser();
  clearCache();
  if (isDesktopShell()) {
    try {
      await invoke('lan_set_peer_key', { key: '' });
    } catch {
      // no hub running: it has no key to forget
    }
  }
  (options.reload ?? (() => window.location.reload()))();
}
