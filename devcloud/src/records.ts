// Entities kept whole as JSON in the `records` table, one kind per list (payment methods, tables,
// menu items, settings, organizations, ...), each scoped to a business.
import type { Store } from './db.ts';
import { recordChange, recordEntityChange } from './routes/sync.ts';

export type Rec = { id: string } & Record<string, unknown>;

// Record ids are unique per kind across the whole database; settings use their key, so their
// stored id carries the business.
export function scopedId(businessId: string, id: string): string {
  return `${businessId}:${id}`;
}

export function listRecords<T extends Rec = Rec>(store: Store, businessId: string, kind: string): T[] {
  const rows = store.db
    .prepare('SELECT data FROM records WHERE business_id = ? AND kind = ? ORDER BY rowid')
    .all(businessId, kind) as { data: string }[];
  return rows.map((r) => JSON.parse(r.data) as T);
}

export function getRecord<T extends Rec = Rec>(store: Store, businessId: string, kind: string, id: string): T | null {
  const row = store.db
    .prepare('SELECT data FROM records WHERE business_id = ? AND kind = ? AND id = ?')
    .get(businessId, kind, id) as { data: string } | undefined;
  return row ? (JSON.parse(row.data) as T) : null;
}

export function putRecord(store: Store, businessId: string, branchId: string | null, kind: string, rec: Rec, at: string): void {
  store.db
    .prepare(
      `INSERT INTO records (kind, id, business_id, branch_id, data, updated_at) VALUES (?, ?, ?, ?, ?, ?)
       ON CONFLICT (kind, id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at
       WHERE records.business_id = excluded.business_id`,
    )
    .run(kind, rec.id, businessId, branchId, JSON.stringify(rec), at);
  recordEntityChange(store, businessId, kind, rec.id, at);
}

// ---- system settings ------------------------------------------------------------------------

export const SETTING_KIND = 'system_settings';

interface SettingRec extends Rec {
  key: string;
  value: unknown;
}

export function allSettings(store: Store, businessId: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const r of listRecords<SettingRec>(store, businessId, SETTING_KIND)) out[r.key] = r.value;
  return out;
}

export function getSetting(store: Store, businessId: string, key: string): unknown {
  return getRecord<SettingRec>(store, businessId, SETTING_KIND, scopedId(businessId, key))?.value;
}

export function putSetting(store: Store, businessId: string, key: string, value: unknown, at: string): void {
  putRecord(store, businessId, null, SETTING_KIND, { id: scopedId(businessId, key), key, value, updated_at: at }, at);
  recordChange(store, businessId, 'system_setting', { key }, at);
}

export function deleteSetting(store: Store, businessId: string, key: string): void {
  store.db.prepare('DELETE FROM records WHERE business_id = ? AND kind = ? AND id = ?').run(businessId, SETTING_KIND, scopedId(businessId, key));
  recordChange(store, businessId, 'system_setting', { key }, new Date().toISOString());
}
