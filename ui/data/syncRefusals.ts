// Rows the cloud refused (a 4xx answer), kept with the cloud's reason so that the cashier and the
// administrator see them instead of the row waiting in silence. An entry stands while its row
// still waits here; a row that got through, or is gone, leaves the list by itself.
import { eq, sql } from 'drizzle-orm';
import { failureMessage, failureStatus } from './apiClient';
import { dbOrDefault, type LocalDatabase } from './db';
import { birrOf } from './money';
import { orderDisplayNumber } from './orderLabels';
import { readRowById, type Entity } from './rows';
import { logWarn } from './safeLog';
import { syncRefusals } from './schema';

export type RefusedKind = 'payment' | 'shift' | 'staff_meal' | 'expense' | 'order' | 'item_addition';

export const REFUSED_KIND_TABLE: Record<RefusedKind, string> = {
  payment: 'payments',
  shift: 'cashierShifts',
  staff_meal: 'staffMeals',
  expense: 'expenses',
  order: 'orders',
  item_addition: 'itemAdditions',
};

// The push task that sends each kind.
export const REFUSED_KIND_TASK: Record<RefusedKind, string> = {
  payment: 'payments',
  shift: 'cashier_shifts',
  staff_meal: 'staff_meals',
  expense: 'expenses',
  order: 'orders',
  item_addition: 'item_additions',
};

export const REFUSED_KIND_LABEL: Record<RefusedKind, string> = {
  payment: 'Payment',
  shift: 'Shift',
  staff_meal: 'Staff meal',
  expense: 'Expense',
  order: 'Order',
  item_addition: 'Added items',
};

// Money the cloud must learn of: these are only ever sent again, never kept on this till alone.
export function isMoneyKind(kind: RefusedKind): boolean {
  return kind === 'payment' || kind === 'shift';
}

export function isRefusedKind(v: unknown): v is RefusedKind {
  return typeof v === 'string' && v in REFUSED_KIND_TABLE;
}

export const SYNC_REFUSALS_EVENT = 'sync-refusals-changed';

export interface RefusedRow {
  kind: RefusedKind;
  id: string;
  reason: string;
  status: number | null;
  refusedAt: string;
  // A short line naming the row ("Payment (cash) for order #12"), without its amount.
  label: string;
  // The row's amount in Birr, for rows that carry one.
  amount: number | null;
}

let clock: () => Date = () => new Date();
export function setRefusalsClock(fn: (() => Date) | null): void {
  clock = fn ?? (() => new Date());
}

function announce(): void {
  if (typeof window === 'undefined') return;
  try {
    window.dispatchEvent(new Event(SYNC_REFUSALS_EVENT));
  } catch {
    /* no window events here */
  }
}

// The cloud's reason from an error (its `message`, else the error's text) or a text as given.
export function refusalReason(reason: unknown): string {
  if (typeof reason === 'string') return reason.trim() || 'Refused by the cloud';
  const m = failureMessage(reason);
  if (m) return m;
  if (reason instanceof Error && reason.message) return reason.message;
  return 'Refused by the cloud';
}

function statusOf(reason: unknown, status: number | undefined): number | null {
  const s = status ?? failureStatus(reason);
  return typeof s === 'number' && Number.isFinite(s) ? s : null;
}

// Records that the cloud refused a row. Never rejects: a failure to record is only logged, the
// push that found the refusal goes on.
export async function noteRefused(kind: RefusedKind, id: unknown, reason: unknown, status?: number, db?: LocalDatabase): Promise<void> {
  if (id === undefined || id === null || String(id) === '') return;
  const rowId = String(id);
  try {
    const handle = await dbOrDefault(db);
    const values = {
      id: `${kind}:${rowId}`,
      kind,
      row_id: rowId,
      reason: refusalReason(reason),
      status: statusOf(reason, status),
      refused_at: clock().toISOString(),
    };
    await handle
      .insert(syncRefusals)
      .values(values)
      .onConflictDoUpdate({ target: syncRefusals.id, set: { reason: values.reason, status: values.status, refused_at: values.refused_at } });
    announce();
  } catch (e) {
    logWarn('[sync] Could not record a refused row', e);
  }
}

// The `rejected` list of a bulk answer ({id, message} each, the cloud's per-row refusals).
export async function noteRefusedList(kind: RefusedKind, list: unknown, db?: LocalDatabase): Promise<void> {
  if (!Array.isArray(list)) return;
  for (const r of list) {
    if (!r || typeof r !== 'object') continue;
    const e = r as Entity;
    await noteRefused(kind, e.id, typeof e.message === 'string' ? e.message : 'Refused by the cloud', typeof e.status === 'number' ? e.status : 400, db);
  }
}

export async function clearRefused(kind: RefusedKind, id: unknown, db?: LocalDatabase): Promise<void> {
  const handle = await dbOrDefault(db);
  await handle.delete(syncRefusals).where(eq(syncRefusals.id, `${kind}:${String(id)}`));
  announce();
}

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '';
}

function describe(kind: RefusedKind, row: Entity): string {
  switch (kind) {
    case 'payment': {
      const method = text(row.payment_method);
      const order = text(row.order_number) ? `#${text(row.order_number)}` : text(row.order_id);
      return `Payment${method ? ` (${method})` : ''} for order ${order}`;
    }
    case 'shift': {
      const who = text(row.cashier_name);
      const opened = text(row.opened_at).slice(0, 16).replace('T', ' ');
      return `Shift${text(row.shift_number) ? ` #${text(row.shift_number)}` : ''}${who ? ` of ${who}` : ''}${opened ? `, opened ${opened}` : ''}`;
    }
    case 'staff_meal': {
      const who = text(row.consumer_name) || text(row.person_name) || text(row.consumer_id);
      return `Staff meal${who ? ` for ${who}` : ''}`;
    }
    case 'expense': {
      const title = text(row.title) || text(row.category);
      return `Expense${title ? ` (${title})` : ''}`;
    }
    case 'order':
      return `Order ${orderDisplayNumber(row)}`;
    case 'item_addition': {
      const n = Array.isArray(row.items) ? row.items.length : 0;
      return `${n} added item${n === 1 ? '' : 's'} on order ${text(row.order_id)}`;
    }
  }
}

function amountOf(kind: RefusedKind, row: Entity): number | null {
  const v = kind === 'payment' ? row.amount : kind === 'expense' ? (row.total ?? row.amount) : kind === 'order' ? row.total_amount : null;
  if (v === undefined || v === null || v === '') return null;
  return birrOf(v);
}

// Whether the row still waits because of the refusal: it exists and has not got through (an item
// addition refused after its order was paid is stored as synced with `rejected` set).
function stillStuck(kind: RefusedKind, row: Entity | null): row is Entity {
  if (!row) return false;
  if (Number(row.synced) !== 1) return true;
  return kind === 'item_addition' && (row.rejected === true || row.rejected === 1) && row.sync_kept_local !== true;
}

// The refused rows that still wait, newest refusal first; entries of rows that got through or are
// gone are dropped on the way.
export async function listRefused(db?: LocalDatabase): Promise<RefusedRow[]> {
  const handle = await dbOrDefault(db);
  const entries = await handle.select().from(syncRefusals).orderBy(sql`${syncRefusals.refused_at} DESC`);
  const out: RefusedRow[] = [];
  const stale: string[] = [];
  for (const e of entries) {
    const kind = e.kind;
    if (!isRefusedKind(kind)) {
      stale.push(e.id);
      continue;
    }
    const row = await readRowById(REFUSED_KIND_TABLE[kind], e.row_id, db);
    if (!stillStuck(kind, row)) {
      stale.push(e.id);
      continue;
    }
    out.push({
      kind,
      id: e.row_id,
      reason: e.reason ?? 'Refused by the cloud',
      status: e.status ?? null,
      refusedAt: e.refused_at,
      label: describe(kind, row),
      amount: amountOf(kind, row),
    });
  }
  for (const id of stale) await handle.delete(syncRefusals).where(eq(syncRefusals.id, id));
  return out;
}

// "2 payments, 1 order": the refused rows by kind, for the texts that say what stands in the way.
export function describeRefused(rows: RefusedRow[]): string {
  const counts = new Map<RefusedKind, number>();
  for (const r of rows) counts.set(r.kind, (counts.get(r.kind) ?? 0) + 1);
  return [...counts]
    .map(([kind, n]) => `${n} ${n === 1 ? REFUSED_KIND_LABEL[kind].toLowerCase() : pluralKind(kind)}`)
    .join(', ');
}

function pluralKind(kind: RefusedKind): string {
  return kind === 'item_addition' ? 'item additions' : `${REFUSED_KIND_LABEL[kind].toLowerCase()}s`;
}
