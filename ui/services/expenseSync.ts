// The sync engine's expenses task and the expense's wire form: unsynced expenses with UUID ids
// out through POST /expenses, five at a time, and the push of one expense as it is saved.
import { api, isDefiniteRefusal, isOnline } from '../data/apiClient';
import { readRowById, readRows, readUnsyncedRows, upsertRow, type Entity } from '../data/rows';
import { expenses } from '../data/schema';
import { logWarn } from '../data/safeLog';
import { noteRefused } from '../data/syncRefusals';
import { inGroups, rawOf } from '../data/syncTasks';
import type { SyncTask } from '../data/syncTask';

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

// Sends under way by id: the save's own push and the engine's tick share one post of a row.
const inFlight = new Map<string, Promise<boolean>>();

async function postExpense(row: Entity): Promise<boolean> {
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
}

function pushExpenseRow(row: Entity): Promise<boolean> {
  const id = String(row.id);
  const running = inFlight.get(id);
  if (running) return running;
  const p = postExpense(row).finally(() => inFlight.delete(id));
  inFlight.set(id, p);
  return p;
}

async function expensesPush(): Promise<number> {
  if (!isOnline()) return 0;
  const rows = (await readUnsyncedRows('expenses')).map(rawOf).filter((r) => UUID_RE.test(String(r.id)));
  return inGroups(rows, pushExpenseRow);
}

const sentListeners = new Set<(id: string) => void>();

// Told of each expense sent on saving, so that a list showing it "Not sent" reads it again.
export function onExpenseSent(listener: (id: string) => void): () => void {
  sentListeners.add(listener);
  return () => void sentListeners.delete(listener);
}

// Pushes on saving by id, tracked from the call on: the row is read before its post is in flight.
const saving = new Map<string, Promise<unknown>>();

function trackSaving(id: string, p: Promise<boolean>): void {
  const all: Promise<unknown> = Promise.allSettled([saving.get(id), p]).then(() => {
    if (saving.get(id) === all) saving.delete(id);
  });
  saving.set(id, all);
}

// Settles once no push of this expense is under way, so the row read next says whether the
// cloud took it.
export async function expensePushSettled(id: string): Promise<void> {
  for (let running = inFlight.get(id) ?? saving.get(id); running; running = inFlight.get(id) ?? saving.get(id)) {
    await running.catch(() => undefined);
  }
}

// Sends a just-saved expense at once rather than on the next tick; offline, or when the cloud
// refuses, the row stays unsynced for the engine.
export function pushExpenseNow(id: string): Promise<boolean> {
  const p = sendNow(id);
  trackSaving(id, p);
  return p;
}

async function sendNow(id: string): Promise<boolean> {
  if (!isOnline() || !UUID_RE.test(id)) return false;
  const row = await readRowById('expenses', id);
  if (!row || Number(row.synced) === 1) return false;
  const sent = await pushExpenseRow(rawOf(row));
  if (sent) {
    for (const l of [...sentListeners]) {
      try {
        l(id);
      } catch (e) {
        logWarn('[sync] An expense listener failed', e);
      }
    }
  }
  return sent;
}

// Unsynced expenses the sync engine can send (ids of the UUID form only).
export async function countUnsyncedExpenses(): Promise<number> {
  return (await readRows(expenses)).filter((e) => Number(e.synced) === 0 && UUID_RE.test(String(e.id))).length;
}

export const EXPENSES_SYNC_TASK: SyncTask = { name: 'expenses', push: expensesPush, countUnsynced: countUnsyncedExpenses };
