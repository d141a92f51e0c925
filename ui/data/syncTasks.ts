// The bodies of the sync engine's push and pull tasks. Push tasks send what is still unsynced
// and mark synced only what the cloud named as stored, writing back only `synced` and the
// numbers the cloud assigned, and only onto a row that has not changed since it was read.
import { api, failureMessage, failureStatus, isDefiniteRefusal, isOnline } from './apiClient';
import { invalidateCache } from './cache';
import { businessDayStart, currentBusinessDate } from './businessDay';
import { printedAtTill } from './orderLabels';
import { readRowById, readUnsyncedRows, upsertRow, atomicUpsertRows, type Entity } from './rows';
import { logError, logWarn } from './safeLog';
import { noteRefused, noteRefusedList } from './syncRefusals';
import type { SyncTask } from './syncTask';

export const SYNC_BATCH_SIZE = 50;
export const SYNC_PARALLEL_BATCH = 5;
export const SYNC_BACKOFF_BASE_MS = 30_000;
export const SYNC_BACKOFF_MAX_MS = 1_800_000;

let clock: () => Date = () => new Date();

export function setSyncTasksClock(fn: (() => Date) | null): void {
  clock = fn ?? (() => new Date());
}

function rawOf(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

function metaOf(row: Entity | null | undefined): Entity {
  const m = row?.meta;
  if (m && typeof m === 'object' && !Array.isArray(m)) return m as Entity;
  if (typeof m === 'string') {
    try {
      const p = JSON.parse(m);
      return p && typeof p === 'object' && !Array.isArray(p) ? (p as Entity) : {};
    } catch {
      return {};
    }
  }
  return {};
}

function chunks<T>(list: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// Runs `work` on the list five at a time; the next group starts when the group has settled.
async function inGroups<T>(list: T[], work: (item: T) => Promise<boolean>): Promise<number> {
  let n = 0;
  for (const group of chunks(list, SYNC_PARALLEL_BATCH)) {
    const results = await Promise.allSettled(group.map(work));
    for (const r of results) if (r.status === 'fulfilled' && r.value) n++;
  }
  return n;
}

// ---- back-off -------------------------------------------------------------------------------

export function syncBackoffDelay(count: number): number {
  return Math.min(SYNC_BACKOFF_BASE_MS * 2 ** Math.max(0, count - 1), SYNC_BACKOFF_MAX_MS);
}

export function isInSyncBackoff(order: Entity, now: Date = clock()): boolean {
  const b = metaOf(order).sync_backoff as { next_attempt_at?: unknown } | undefined;
  if (!b || typeof b !== 'object') return false;
  const at = Date.parse(String(b.next_attempt_at ?? ''));
  return Number.isFinite(at) && at > now.getTime();
}

async function recordSyncBackoff(id: string): Promise<void> {
  const { serialized } = await import('../services/orderCommon');
  try {
    await serialized(`order:${id}`, async () => {
      const fresh = await readRowById('orders', id);
      if (!fresh || Number(fresh.synced) === 1) return;
      const meta = metaOf(fresh);
      const prev = meta.sync_backoff as { count?: unknown } | undefined;
      const count = (Number(prev?.count) || 0) + 1;
      const next = new Date(clock().getTime() + syncBackoffDelay(count)).toISOString();
      await upsertRow('orders', { ...rawOf(fresh), meta: { ...meta, sync_backoff: { count, next_attempt_at: next } }, synced: 0 });
    });
  } catch (e) {
    logWarn('[sync] Failed to record sync backoff; will retry sooner than intended', e);
  }
}

// ---- orders ---------------------------------------------------------------------------------

async function ordersPush(): Promise<number> {
  if (!isOnline()) return 0;
  const os = await import('../services/orderSync');
  const { crossTill } = await import('../services/crossTill');
  const { noteOrderNumberResetAt } = await import('../services/orderNumbering');
  const now = clock();
  const rows = (await readUnsyncedRows('orders'))
    .map(rawOf)
    .filter((r) => !crossTill().isPeerOnlyRow(r) && !isInSyncBackoff(r, now));
  if (rows.length === 0) return 0;
  let confirmed = 0;

  const send = async (slice: Entity[]) => {
    const additions = (await os.additionsOf(slice.map((o) => String(o.id)))).map(rawOf);
    const wire = slice.map((o) => os.normalizeOrderPayload(o, additions));
    const res = await os.syncBulk({ orders: wire, payments: [] });
    noteOrderNumberResetAt(os.answerMember(res, 'order_number_reset_at'));
    await noteRefusedList('order', os.answerMember(res, 'rejected'));
    // Only what the cloud names is stored; an answer without the list stored nothing.
    const persisted = os.extractPersistedOrderIds(res) ?? new Set<string>();
    const numbers = os.extractAssignedOrderNumbers(res);
    const orgNumbers = os.extractAssignedOrgOrderNumbers(res);
    const skipped: string[] = [];
    for (const o of slice) {
      const id = String(o.id);
      if (!persisted.has(id)) {
        skipped.push(id);
        continue;
      }
      const ids = additions.filter((a) => a.order_id === id).map((a) => String(a.id));
      await os.confirmPushed(o, ids, numbers.get(id), orgNumbers.get(id));
      confirmed++;
    }
    return skipped;
  };

  for (const slice of chunks(rows, SYNC_BATCH_SIZE)) {
    let skipped: string[];
    try {
      skipped = await send(slice);
    } catch (e) {
      const status = failureStatus(e);
      if (status !== 413 && status !== 409) throw e;
      logWarn(
        status === 413
          ? '[sync] Orders batch too large for the server; retrying one order at a time'
          : '[sync] Orders batch hit a conflict; retrying one order at a time',
      );
      for (const o of slice) {
        try {
          const left = await send([o]);
          if (left.length > 0) {
            logWarn('[sync] Backend skipped order during retry; kept unsynced with backoff');
            await recordSyncBackoff(String(o.id));
          }
        } catch (single) {
          // A replay of a stored order is answered as stored, so a 409 here is a refusal of
          // this order (its id is taken): it stays unsynced and in sight, with back-off.
          if (failureStatus(single) !== 409) throw single;
          logWarn(`[sync] Order ${String(o.id)} refused with a conflict; kept unsynced with backoff: ${failureMessage(single) ?? ''}`);
          await noteRefused('order', o.id, single);
          await recordSyncBackoff(String(o.id));
        }
      }
      continue;
    }
    if (skipped.length > 0) {
      logWarn(`[sync] Backend skipped ${skipped.length} order(s); kept unsynced for retry with backoff`);
      for (const id of skipped) await recordSyncBackoff(id);
    }
  }
  return confirmed;
}

async function countUnsynced(table: string): Promise<number> {
  return (await readUnsyncedRows(table)).length;
}

// ---- item additions -------------------------------------------------------------------------

function additionBody(row: Entity): Entity {
  return {
    items: Array.isArray(row.items) ? row.items : [],
    updated_by: row.added_by ?? null,
    addition_id: row.id,
    printed_at_till: printedAtTill(row),
  };
}

function refusalMessage(e: unknown): string {
  return failureMessage(e) ?? (e instanceof Error ? e.message : String(e));
}

async function reconcileAdditionAfterPaid(row: Entity): Promise<boolean> {
  const os = await import('../services/orderSync');
  try {
    await api.post(`/orders/${encodeURIComponent(String(row.order_id))}/items/reconcile`, additionBody(row));
    await os.markItemAdditionSynced(row.id);
    logWarn('[sync] Item addition landed after its order was already paid; applied via reconciliation');
    return true;
  } catch (e) {
    const status = failureStatus(e);
    if (status !== undefined && status >= 400 && status <= 499) {
      await os.markItemAdditionRejected(row.id, refusalMessage(e));
      await noteRefused('item_addition', row.id, e);
      logWarn('[sync] Item addition\'s paid-order reconciliation was rejected; will not retry', e);
    } else logWarn('[sync] Item addition\'s paid-order reconciliation failed; kept unsynced', e);
    return false;
  }
}

async function itemAdditionsPush(): Promise<number> {
  if (!isOnline()) return 0;
  const os = await import('../services/orderSync');
  const { readRows } = await import('./rows');
  const all = (await readRows('itemAdditions')).map(rawOf);
  const unsynced = all.filter((r) => Number(r.synced) === 0);
  const toReconcile = all.filter((r) => (r.rejected === true || r.rejected === 1) && r.reconcile_attempted !== true);
  if (unsynced.length === 0 && toReconcile.length === 0) return 0;
  let n = 0;
  for (const r of toReconcile) if (await reconcileAdditionAfterPaid(r)) n++;
  n += await inGroups(unsynced, async (row) => {
    try {
      const res = await api.post(`/orders/${encodeURIComponent(String(row.order_id))}/items`, additionBody(row));
      if (os.isAddItemsOrderMissing(res)) return false;
      await os.markItemAdditionSynced(row.id);
      return true;
    } catch (e) {
      if (failureStatus(e) === 400 && /already been paid/i.test(refusalMessage(e))) return reconcileAdditionAfterPaid(row);
      logWarn(`[sync] Failed to push item addition; kept unsynced (${String(row.id)}, order ${String(row.order_id)})`, e);
      if (isDefiniteRefusal(e) && failureStatus(e) !== 404) await noteRefused('item_addition', row.id, e);
      return false;
    }
  });
  return n;
}

// ---- payments -------------------------------------------------------------------------------

async function paymentsPush(): Promise<number> {
  if (!isOnline()) return 0;
  const pay = await import('../services/payments');
  const rowsMod = await import('../services/paymentRows');
  const os = await import('../services/orderSync');
  const { crossTill } = await import('../services/crossTill');
  const rows = (await readUnsyncedRows('payments')).filter((r) => !crossTill().isPeerOnlyRow(r));
  if (rows.length === 0) return 0;
  let confirmed = 0;
  // A payment the cloud already has (another till sent it) goes as a change, through the service.
  for (const r of rows.filter((x) => x.peer_uploaded === true)) {
    if ((await pay.pushPayment(String(r.id))) === 'pushed') confirmed++;
  }
  const fresh = rows.filter((x) => x.peer_uploaded !== true);

  const markConfirmed = (sent: Entity[], ids: Set<string>) =>
    rowsMod.serializePaymentWrite(async () => {
      const writes: { table: string; row: Entity }[] = [];
      for (const s of sent) {
        if (!ids.has(String(s.id))) continue;
        const now = await readRowById('payments', s.id);
        // Changed since it was read: that change has not reached the cloud.
        if (!now || Number(now.synced) === 1 || now.peer_v !== s.peer_v || now.updated_at !== s.updated_at) continue;
        writes.push({ table: 'payments', row: { ...rowsMod.entityOf(now), synced: 1 } });
      }
      if (writes.length > 0) await atomicUpsertRows(writes);
      return writes.length;
    });

  const send = async (slice: Entity[]) => {
    const res = await os.syncBulk({ orders: [], payments: slice.map(pay.toPaymentPayload) });
    const ids = os.extractPersistedPaymentIds(res) ?? new Set<string>();
    const n = await markConfirmed(slice, ids);
    const missing = slice.filter((s) => !ids.has(String(s.id))).length;
    if (missing > 0) logWarn(`[sync] Backend didn't confirm ${missing} payment(s); kept unsynced for retry`);
    return n;
  };

  for (const slice of chunks(fresh, SYNC_BATCH_SIZE)) {
    try {
      confirmed += await send(slice);
    } catch (e) {
      const status = failureStatus(e);
      if (status !== 409 && status !== 413) throw e;
      logWarn('[sync] Payments batch rejected (conflict or too large); retrying one payment at a time');
      for (const p of slice) {
        try {
          confirmed += await send([p]);
        } catch (single) {
          if (failureStatus(single) !== 409) throw single;
          logWarn(`[sync] Skipping conflicted payment during retry (payment ${String(p.id)}, order ${String(p.order_id)})`);
          await noteRefused('payment', p.id, single);
        }
      }
    }
  }
  return confirmed;
}

// ---- delivery -------------------------------------------------------------------------------

async function deliveryDetailsPush(): Promise<number> {
  if (!isOnline()) return 0;
  const d = await import('../services/orderDelivery');
  const rows = await readUnsyncedRows('deliveryOrderDetails');
  return inGroups(rows, (r) => d.pushDeliveryDetails(String(r.order_id)));
}

async function deliveryPaymentsPush(): Promise<number> {
  if (!isOnline()) return 0;
  const d = await import('../services/orderDelivery');
  const rows = await readUnsyncedRows('deliveryPayments');
  return inGroups(rows, (r) => d.pushDeliveryPayment(String(r.id)));
}

// ---- expenses -------------------------------------------------------------------------------

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
export const EXPENSE_CATEGORIES = ['rent', 'utilities', 'salaries', 'supplies', 'maintenance', 'other'];

export function normalizeExpenseCategory(v: unknown): string {
  const c = String(v ?? '').trim().toLowerCase();
  if (c === '') return 'other';
  if (EXPENSE_CATEGORIES.includes(c)) return c;
  if (c.includes('rent')) return 'rent';
  if (c.includes('util')) return 'utilities';
  if (['salar', 'payroll', 'wage'].some((w) => c.includes(w))) return 'salaries';
  if (c.includes('maint')) return 'maintenance';
  if (['supply', 'supplies', 'ingredient', 'food', 'beverage', 'clean', 'equipment'].some((w) => c.includes(w))) return 'supplies';
  return 'other';
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

function num(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// Rows keep the purchased item as `item`; rows written before that carry it as `name`.
function expenseItemLabel(i: unknown): string {
  if (!i || typeof i !== 'object') return '';
  const r = i as Entity;
  const text = typeof r.item === 'string' && r.item.trim() !== '' ? r.item : r.name;
  return typeof text === 'string' || typeof text === 'number' ? String(text).trim() : '';
}

// The category the cloud books an expense under: a list of items is supplies unless told; an
// owner's fixed cost keeps its own (or none).
export function expenseCategoryOf(row: Entity): string | null {
  if (present(row.fixed_cost_id)) return present(row.category) ? String(row.category) : null;
  if (present(row.category)) return normalizeExpenseCategory(row.category);
  return Array.isArray(row.items) && row.items.length > 0 ? 'supplies' : 'other';
}

export function toExpensePayload(row: Entity): Entity {
  const total = present(row.total) ? num(row.total) : num(row.amount);
  const whole = Math.trunc(total);
  const out: Entity = {
    id: String(row.id),
    amount: whole,
    amount_cents: Math.max(0, Math.round((total - whole) * 100)),
  };
  const items = Array.isArray(row.items) ? (row.items as Entity[]) : [];
  if (items.length > 0) {
    const text = items
      .map((i) => ({ label: expenseItemLabel(i), cost: num(i?.cost) }))
      .filter((i) => i.label !== '')
      .map((i) => `${i.label} (${i.cost})`)
      .join(', ');
    if (text) out.description = text;
  } else {
    const parts = [row.title, present(row.paid_to) ? `Paid to: ${String(row.paid_to)}` : null, row.notes].filter(present).map(String);
    if (parts.length > 0) out.description = parts.join(' — ');
  }
  const category = expenseCategoryOf(row);
  if (category !== null) out.category = category;
  if (present(row.payment_method)) out.payment_method = String(row.payment_method);
  if (present(row.created_at)) out.expense_date = row.created_at;
  if (present(row.fixed_cost_id)) out.fixed_cost_id = row.fixed_cost_id;
  if (present(row.shift_id)) out.shift_id = row.shift_id;
  if (present(row.user_id)) out.recorded_by = row.user_id;
  return out;
}

async function expensesPush(): Promise<number> {
  if (!isOnline()) return 0;
  const rows = (await readUnsyncedRows('expenses')).map(rawOf).filter((r) => UUID_RE.test(String(r.id)));
  return inGroups(rows, async (row) => {
    try {
      await api.post('/expenses', toExpensePayload(row));
    } catch (e) {
      logWarn('[sync] Failed to push expense; kept unsynced', e);
      if (isDefiniteRefusal(e)) await noteRefused('expense', row.id, e);
      return false;
    }
    const now = await readRowById('expenses', row.id);
    // Edited while the push was in flight: the edit goes out next time.
    if (!now || Number(now.synced) === 1 || now.updated_at !== row.updated_at) return false;
    await upsertRow('expenses', { ...rawOf(now), synced: 1 });
    return true;
  });
}

// ---- pulls ----------------------------------------------------------------------------------

async function guarded(message: string, work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch (e) {
    logError(message, e);
  }
}

function listIn(body: unknown, key: string): unknown[] {
  const b = body as Record<string, unknown> | null;
  if (!b || typeof b !== 'object') return [];
  const inner = b.data as Record<string, unknown> | undefined;
  const v = inner && typeof inner === 'object' && Array.isArray(inner[key]) ? inner[key] : b[key];
  return Array.isArray(v) ? v : [];
}

function dayFrom(): string {
  return businessDayStart(currentBusinessDate()).toISOString();
}

async function settingsApi() {
  return (await import('../services/settings')).settingsApi;
}

const pulls: Record<string, () => Promise<void>> = {
  users_pull: () => guarded('[sync] Failed to refresh users', async () => (await import('./users')).usersAdapter.getAll()),
  roles_pull: () => guarded('[sync] Failed to refresh roles', async () => (await settingsApi()).getRoles()),
  settings_pull: async () => {
    const s = await settingsApi();
    await guarded('[sync] Failed to refresh settings (cancel password)', () => s.getCurrentUserSettings());
    await guarded('[sync] Failed to refresh system settings', () => s.syncAllSystemSettings());
  },
  payment_methods_pull: () => guarded('[sync] Failed to refresh payment methods', async () => (await settingsApi()).getPaymentMethods()),
  organizations_pull: () =>
    guarded('[sync] Failed to refresh organizations', async () => {
      const res = await api.get('/organizations', { params: { include_inactive: 'true' } });
      const list = listIn(res.data, 'organizations');
      await (await import('../services/organizations')).persistServerOrganizations(list, true);
    }),
  menu_items_pull: () => guarded('[sync] Failed to refresh menu items', async () => (await import('../services/menu')).menuService.getCafeMenu(true)),
  tables_pull: () =>
    guarded('[sync] Failed to refresh tables', async () => {
      const res = await api.get('/tables');
      await (await import('../services/tables')).persistServerTables(listIn(res.data, 'tables'));
      invalidateCache('tables');
    }),
  // The stock check counts against the levels: they come with the recipes.
  recipes_pull: async () => {
    await guarded('[sync] Failed to refresh recipes', async () => (await import('../services/recipes')).recipesService.getAll());
    await guarded('[sync] Failed to refresh inventory', async () => (await import('../services/inventory')).inventoryService.refresh());
  },
  orders_pull: () =>
    guarded('[sync] Failed to refresh orders', async () => {
      const res = await api.get('/orders', { params: { date_from: dayFrom() } });
      await (await import('../services/orderSync')).persistServerOrders(listIn(res.data, 'orders'));
    }),
  item_additions_pull: () =>
    guarded('[sync] Failed to refresh item additions', async () => {
      const res = await api.get('/orders/item-additions', { params: { date_from: dayFrom() } });
      const os = await import('../services/orderSync');
      for (const a of listIn(res.data, 'itemAdditions')) await os.persistServerItemAddition(a);
    }),
  delivery_settings_pull: async () => {
    for (const k of ['settings:deliveryMethods', 'settings:couriers', 'settings:places']) invalidateCache(k);
    const s = await settingsApi();
    const dm = await import('../services/deliveryMaterials');
    const results = await Promise.allSettled([s.getDeliveryMethods(), s.getCouriers(), s.getPlaces(), dm.deliveryMaterialsService.getConfig()]);
    for (const r of results) if (r.status === 'rejected') logError('[sync] Failed to refresh delivery settings', r.reason);
  },
  deliveries_pull: () => guarded('[sync] Failed to refresh deliveries', async () => (await import('../services/orderDelivery')).getDeliveries()),
};

// ---- the task table -------------------------------------------------------------------------

export const SYNC_TASKS: SyncTask[] = [
  {
    name: 'cashier_shifts',
    push: async () => (await import('../services/shifts')).pushUnsyncedShifts(),
    countUnsynced: async () => (await import('../services/shifts')).countUnsyncedShifts(),
  },
  { name: 'orders', push: ordersPush, countUnsynced: () => countUnsynced('orders') },
  { name: 'item_additions', push: itemAdditionsPush, countUnsynced: () => countUnsynced('itemAdditions') },
  { name: 'payments', push: paymentsPush, countUnsynced: () => countUnsynced('payments') },
  { name: 'delivery_details', push: deliveryDetailsPush, countUnsynced: () => countUnsynced('deliveryOrderDetails') },
  { name: 'delivery_payments', push: deliveryPaymentsPush, countUnsynced: () => countUnsynced('deliveryPayments') },
  {
    name: 'delivery_materials',
    push: async () => (await import('../services/deliveryMaterials')).pushDeliveryMaterialEvents(),
    countUnsynced: async () => (await import('../services/deliveryMaterials')).countUnsyncedMaterialEvents(),
  },
  { name: 'expenses', push: expensesPush, countUnsynced: async () => (await import('../services/expenses')).countUnsyncedExpenses() },
  {
    name: 'staff_meals',
    push: async () => (await import('../services/staffMeals')).pushUnsyncedStaffMeals(),
    countUnsynced: async () => (await import('../services/staffMeals')).countUnsyncedStaffMeals(),
  },
  {
    name: 'user_profiles',
    push: async () => (await import('./users')).pushPendingUserChanges(),
    countUnsynced: async () => (await import('./users')).countPendingUserChanges(),
  },
  ...Object.entries(pulls).map(([name, pull]) => ({ name, pull })),
];
