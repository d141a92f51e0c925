// Expenses recorded at the till. The service answers from the local table; a saved expense is
// sent behind the answer while online, else by the sync engine. Every answer is an envelope built here.
import { birrOf, parseMoney, sumBirr } from '../data/money';
import { localAnswer, localFailure, localNotFound, type ApiResponse } from '../data/apiClient';
import { rangeBoundMs } from '../data/businessDay';
import { deleteRow, newLocalId, readRowById, readRows, upsertRow, type Entity } from '../data/rows';
import { expenses } from '../data/schema';
import { logWarn } from '../data/safeLog';
import { getSessionUser } from '../data/session';
import { expensePushSettled, pushExpenseNow } from './expenseSync';
import { getActiveShiftId } from './shifts';
import { isRecord, plainEntity, serviceNowIso, textOrNull, timeMs } from './serviceKit';

export interface ExpenseItem {
  item: string;
  cost: number;
  fixed_cost_id?: string | null;
  locked?: boolean;
}

export interface ExpenseFilter {
  date_from?: string;
  date_to?: string;
  shift_id?: string;
  user_id?: string;
  search?: string;
}

const TEXT_FIELDS = ['title', 'category', 'payment_method', 'paid_to', 'notes', 'fixed_cost_id'] as const;

// An amount as typed ("12,50" is 12.50) or as a number, in Birr to the cent.
function amountOf(v: unknown, what: string): number {
  if (typeof v === 'number') {
    if (!Number.isFinite(v) || v < 0) throw localFailure(400, `${what} must be a number of 0 or more`);
    return birrOf(v);
  }
  const typed = typeof v === 'string' ? v.trim() : '';
  if (/^-\d/.test(typed)) throw localFailure(400, `${what} must be a number of 0 or more`);
  const r = parseMoney(typed, { allowZero: true });
  if (!r.ok) throw localFailure(400, `${what}: ${r.error}`);
  return r.birr;
}

// The purchased items as entered: empty rows are left out, every cost must be a number.
function cleanItems(items: unknown): ExpenseItem[] | null {
  if (items === undefined || items === null) return null;
  if (!Array.isArray(items)) throw localFailure(400, 'The expense items must be a list');
  const out: ExpenseItem[] = [];
  for (const raw of items) {
    if (!isRecord(raw)) continue;
    const name = textOrNull(raw.item) ?? '';
    const costText = raw.cost === undefined || raw.cost === null ? '' : String(raw.cost).trim();
    if (name === '' && costText === '') continue;
    // A half-filled line is a typing slip: booking it would lose either what was bought or what it cost.
    if (name === '') throw localFailure(400, `Say what was bought for the cost of ${costText}`);
    if (costText === '') throw localFailure(400, `Enter the cost of ${name}`);
    const item: ExpenseItem = { item: name, cost: amountOf(costText, `Cost for ${name}`) };
    if (textOrNull(raw.fixed_cost_id)) item.fixed_cost_id = String(raw.fixed_cost_id);
    if (raw.locked === true) item.locked = true;
    out.push(item);
  }
  return out;
}

function build(base: Entity, input: Entity): Entity {
  const next: Entity = { ...base };
  for (const k of TEXT_FIELDS) if (input[k] !== undefined) next[k] = textOrNull(input[k]);
  const items = cleanItems(input.items);
  if (items !== null && items.length > 0) {
    next.items = items;
    next.total = sumBirr(items.map((i) => i.cost));
  } else if (input.total !== undefined || input.amount !== undefined) {
    // One amount in place of items: items left from before would describe a different expense.
    if (items !== null || input.items === null) delete next.items;
    next.total = amountOf(input.total ?? input.amount, 'The amount');
  } else if (items !== null) {
    throw localFailure(400, 'Add at least one item with its cost');
  }
  if (next.total === undefined) throw localFailure(400, 'An expense needs an amount or its items');
  next.amount = next.total;
  return next;
}

function inRange(e: Entity, filter: ExpenseFilter): boolean {
  const t = timeMs(e.created_at);
  if (filter.date_from) {
    const from = rangeBoundMs(filter.date_from, false);
    if (Number.isFinite(from) && !(t >= from)) return false;
  }
  if (filter.date_to) {
    const to = rangeBoundMs(filter.date_to, true);
    if (Number.isFinite(to) && !(t <= to)) return false;
  }
  return true;
}

function matches(e: Entity, filter: ExpenseFilter): boolean {
  if (filter.shift_id && String(e.shift_id ?? '') !== filter.shift_id) return false;
  if (filter.user_id && String(e.user_id ?? '') !== filter.user_id) return false;
  const term = textOrNull(filter.search)?.toLowerCase();
  if (term) {
    // Stored lines may be anything; older rows name the item `name`.
    const lines = Array.isArray(e.items) ? e.items.filter(isRecord).map((i) => i.item ?? i.name) : [];
    const text = [e.title, e.paid_to, e.notes, e.category, ...lines]
      .filter((x) => typeof x === 'string')
      .join(' ')
      .toLowerCase();
    if (!text.includes(term)) return false;
  }
  return true;
}

// Saving does not wait for the cloud; the push runs behind the answer.
function sendSoon(id: string): void {
  void pushExpenseNow(id).catch((e) => logWarn('[sync] Failed to push expense; kept unsynced', e));
}

export const expensesService = {
  async getAll(filter: ExpenseFilter = {}): Promise<ApiResponse<{ expenses: Entity[] }>> {
    const rows = (await readRows(expenses)).map(plainEntity).filter((e) => inRange(e, filter ?? {}) && matches(e, filter ?? {}));
    rows.sort((a, b) => String(b.created_at ?? '').localeCompare(String(a.created_at ?? '')));
    return localAnswer({ expenses: rows });
  },

  async getById(id: unknown): Promise<ApiResponse<{ expense: Entity }>> {
    const row = textOrNull(id) ? await readRowById(expenses, String(id)) : null;
    return row ? localAnswer({ expense: plainEntity(row) }) : (localNotFound('Expense not found') as ApiResponse<never>);
  },

  // A new expense, stamped with the signed-in user and the open shift.
  async create(input: unknown): Promise<ApiResponse<{ expense: Entity }>> {
    if (!isRecord(input)) throw localFailure(400, 'Expense details are required');
    const at = serviceNowIso();
    const user = getSessionUser();
    const expense = build(
      {
        id: newLocalId(),
        user_id: textOrNull(input.user_id) ?? (user ? String(user.id) : null),
        shift_id: textOrNull(input.shift_id) ?? getActiveShiftId(),
        created_at: at,
        updated_at: at,
      },
      input,
    );
    await upsertRow(expenses, { ...expense, synced: 0 });
    sendSoon(String(expense.id));
    return localAnswer({ expense: plainEntity((await readRowById(expenses, expense.id)) ?? expense) });
  },

  // A change is pushed again under the same id, so only while the cloud has not booked it yet:
  // a sent expense may already count in a closed shift's figures.
  async update(id: unknown, patch: unknown): Promise<ApiResponse<{ expense: Entity }>> {
    const row = textOrNull(id) ? await readRowById(expenses, String(id)) : null;
    if (!row) return localNotFound('Expense not found') as ApiResponse<never>;
    if (!isRecord(patch)) throw localFailure(400, 'Expense details are required');
    if (Number(row.synced) === 1) {
      throw localFailure(409, 'This expense was already sent to the cloud and can no longer be changed on this till.');
    }
    const next = build({ ...plainEntity(row), updated_at: serviceNowIso() }, patch);
    await upsertRow(expenses, { ...next, synced: 0 });
    sendSoon(String(row.id));
    return localAnswer({ expense: plainEntity((await readRowById(expenses, row.id)) ?? next) });
  },

  // Only an expense the cloud has not received yet can be taken back here; one already sent
  // would stay in the cloud's books while vanishing from this till's.
  async delete(id: unknown): Promise<ApiResponse<{ id: string }>> {
    // Saved a moment ago, its push may still be on the way: the cloud's answer decides.
    if (textOrNull(id)) await expensePushSettled(String(id));
    const row = textOrNull(id) ? await readRowById(expenses, String(id)) : null;
    if (!row) return localNotFound('Expense not found') as ApiResponse<never>;
    if (Number(row.synced) === 1) {
      throw localFailure(409, 'This expense was already sent to the cloud and can no longer be deleted on this till.');
    }
    await deleteRow(expenses, row.id);
    return localAnswer({ id: String(row.id) });
  },
};

export { countUnsyncedExpenses } from './expenseSync';
