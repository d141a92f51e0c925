// Clean-up requests: an administrator asks for this till's local data to be wiped, the owner
// approves it in the cloud, and the till confirms once it has wiped itself.
import { failureStatus, api } from './apiClient';
import { dbOrDefault, type LocalDatabase } from './db';
import { resolveTable, schema, sqlTableName } from './schema';
import { sql } from 'drizzle-orm';
import type { SQLiteColumn } from 'drizzle-orm/sqlite-core';

export interface DataCleanupRequest {
  id: string;
  status: string;
  [member: string]: unknown;
}

export const CLEANUP_REQUESTS_PATH = '/data-cleanup/requests';

// The request inside the cloud's envelope ({status: "success", data}), or the body itself.
function requestOf(body: unknown): DataCleanupRequest | null {
  if (body === null || body === undefined || typeof body !== 'object' || Array.isArray(body)) return null;
  const b = body as Record<string, unknown>;
  if ('data' in b && (b.status === 'success' || b.status === undefined)) {
    const inner = b.data;
    if (inner === null || inner === undefined || typeof inner !== 'object' || Array.isArray(inner)) return null;
    const r = inner as Record<string, unknown>;
    return 'request' in r && r.request && typeof r.request === 'object' ? (r.request as DataCleanupRequest) : (r as DataCleanupRequest);
  }
  return typeof b.id === 'string' ? (b as DataCleanupRequest) : null;
}

export async function requestDataCleanup(reason?: string | null): Promise<unknown> {
  const text = typeof reason === 'string' ? reason.trim() : '';
  const res = await api.post(CLEANUP_REQUESTS_PATH, text ? { reason: text } : {});
  return res.data;
}

// The till's open request (waiting or approved), or null when it has none.
export async function getActiveDataCleanupRequest(): Promise<DataCleanupRequest | null> {
  try {
    const res = await api.get(`${CLEANUP_REQUESTS_PATH}/active`);
    return requestOf(res.data);
  } catch (e) {
    if (failureStatus(e) === 404) return null;
    throw e;
  }
}

export async function completeDataCleanupRequest(id: string): Promise<unknown> {
  if (typeof id !== 'string' || id.trim() === '') throw new Error('A clean-up request id is required');
  const res = await api.post(`${CLEANUP_REQUESTS_PATH}/${encodeURIComponent(id)}/complete`);
  return res.data;
}

// What the wipe keeps, as emptying the local data does: the enrollment, the saved delivery
// addresses, the cashier shifts, the failed sign-in counts (a wipe unlocks no one) and the
// cloud's refusals (those of kept shifts stay with them; others drop out when next listed).
export const WIPE_KEEPS = ['device_enrollment', 'deliveryAddresses', 'cashierShifts', 'sign_in_attempts', 'sync_refusals'] as const;

export function wipedTables(): string[] {
  const kept = new Set<string>(WIPE_KEEPS);
  return Object.values(schema)
    .map((t) => sqlTableName(t))
    .filter((name) => !kept.has(name));
}

// Empties the local data but never deletes a row that still waits for the cloud (one written
// between the last count and now stays and is pushed as usual).
export async function wipeLocalData(db?: LocalDatabase): Promise<void> {
  const handle = await dbOrDefault(db);
  for (const name of wipedTables()) {
    const t = resolveTable(name);
    const synced = (t as unknown as Record<string, SQLiteColumn | undefined>).synced;
    if (synced) await handle.delete(t).where(sql`${synced} IS NOT 0`);
    else await handle.delete(t);
  }
}
