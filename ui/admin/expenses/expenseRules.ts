// What the expense pages show and send: ranges from the filter bar, rows for the editor, the
// form's draft and the texts of a stored expense. Pure, so the pages stay thin.
import { birrOf, centsToBirr, parseMoney } from '../../data/money';
import { businessDayKeyOf, currentBusinessDayKey, parseDateKey, formatDateKey } from '../../data/businessDay';
import { LOCAL_RETENTION_DAYS } from '../../data/retention';
import { EXPENSE_CATEGORIES, expenseCategoryOf } from '../../services/expenseSync';
import type { CustomDateMode, ExpenseRow, SavedExpenseFilter } from '../../cashier/public';

export type Row = Record<string, any>;

export interface ExpenseRange {
  from: string | null;
  to: string | null;
}

export interface RangeChoice {
  savedFilter: SavedExpenseFilter;
  customMode: CustomDateMode;
  customDate: string;
  customFrom: string;
  customTo: string;
}

const DAY_KEY = /^\d{4}-\d{2}-\d{2}$/;
const dayKey = (v: unknown): string | null => (typeof v === 'string' && DAY_KEY.test(v.trim()) ? v.trim() : null);

function dayBefore(key: string): string {
  const d = parseDateKey(key);
  d.setDate(d.getDate() - 1);
  return formatDateKey(d);
}

// Business days the filter bar stands for; null ends are open. A reversed range is read in order.
export function rangeOfChoice(choice: RangeChoice, today: string = currentBusinessDayKey()): ExpenseRange {
  switch (choice.savedFilter) {
    case 'yesterday': {
      const y = dayBefore(today);
      return { from: y, to: y };
    }
    case 'all':
      return { from: null, to: null };
    case 'custom': {
      if (choice.customMode === 'specific') {
        const d = dayKey(choice.customDate);
        return { from: d, to: d };
      }
      const a = dayKey(choice.customFrom);
      const b = dayKey(choice.customTo);
      return a && b && a > b ? { from: b, to: a } : { from: a, to: b };
    }
    default:
      return { from: today, to: today };
  }
}

// Expenses are read from this till only, which drops sent ones after its retention days: a range
// reaching further back would read as complete without this line.
export function expenseRetentionNote(from: string | null, today: string = currentBusinessDayKey(), days = LOCAL_RETENTION_DAYS): string | null {
  const d = parseDateKey(today);
  d.setDate(d.getDate() - days);
  if (from !== null && !(from < formatDateKey(d))) return null;
  return `This till keeps sent expenses for about ${days} days: older ones may be missing from this list.`;
}

export const CATEGORY_LABELS: Record<string, string> = {
  rent: 'Rent',
  utilities: 'Utilities',
  salaries: 'Salaries',
  supplies: 'Supplies',
  maintenance: 'Maintenance',
  other: 'Other',
};

export const CATEGORY_OPTIONS = EXPENSE_CATEGORIES.map((value) => ({ value, label: CATEGORY_LABELS[value] ?? value }));

// Shown as the cloud will book it, so the page's totals match the cloud's.
export const bookedCategory = (e: Row): string => expenseCategoryOf(e ?? {}) ?? '';

export function categoryLabel(v: unknown): string {
  const key = typeof v === 'string' ? v.trim().toLowerCase() : '';
  if (!key) return 'Uncategorized';
  return CATEGORY_LABELS[key] ?? String(v).trim();
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

export function expenseItems(e: Row): { item: string; cost: number }[] {
  if (!Array.isArray(e?.items)) return [];
  return e.items.flatMap((i: unknown) => {
    if (!i || typeof i !== 'object') return [];
    const r = i as Row;
    const item = text(r.item) || text(r.name);
    return item ? [{ item, cost: birrOf(r.cost) }] : [];
  });
}

// The line a list shows for an expense: its items, else its title.
export function expenseSummary(e: Row): string {
  const items = expenseItems(e);
  if (items.length > 0) return items.map((i) => i.item).join(', ');
  return text(e?.title) || 'Expense';
}

export function expenseAmount(e: Row): number {
  return birrOf(e?.total ?? e?.amount);
}

// Blank for a stored time that cannot be read (the day of now would be a wrong date).
export function expenseDayKey(e: Row): string {
  const v = e?.created_at;
  const ms = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Date.parse(v) : NaN;
  return Number.isFinite(ms) ? businessDayKeyOf(new Date(ms)) : '';
}
export const isUnsent = (e: Row): boolean => Number(e?.synced) !== 1;

// A sum of typed costs in cents, so 0.1 + 0.2 reads 0.30; what is not an amount counts nothing.
export function rowsTotal(rows: readonly ExpenseRow[]): number {
  let cents = 0;
  for (const r of rows) {
    const typed = parseMoney(r?.cost);
    if (typed.ok) cents += typed.cents;
  }
  return centsToBirr(cents);
}

// ---- the form ------------------------------------------------------------------------------

export interface ExpenseDraft {
  category: string;
  payment_method: string;
  byItems: boolean;
  rows: ExpenseRow[];
  title: string;
  amount: string;
  paid_to: string;
  notes: string;
}

export function emptyDraft(paymentMethod = ''): ExpenseDraft {
  return { category: '', payment_method: paymentMethod, byItems: true, rows: [{ item: '', cost: '' }], title: '', amount: '', paid_to: '', notes: '' };
}

export function draftOf(e: Row): ExpenseDraft {
  const items = Array.isArray(e?.items) ? (e.items as Row[]) : [];
  const rows: ExpenseRow[] = items
    .filter((i) => i && typeof i === 'object')
    .map((i) => {
      const row: ExpenseRow = { item: text(i.item) || text(i.name), cost: text(i.cost) };
      if (i.fixed_cost_id) row.fixed_cost_id = String(i.fixed_cost_id);
      if (i.locked === true) row.locked = true;
      return row;
    });
  // The category it is booked under, so saving an untouched form keeps "Rent - March" as rent.
  const category = bookedCategory(e);
  return {
    category: EXPENSE_CATEGORIES.includes(category) ? category : '',
    payment_method: text(e?.payment_method),
    byItems: rows.length > 0,
    rows: rows.length > 0 ? rows : [{ item: '', cost: '' }],
    title: text(e?.title),
    amount: rows.length > 0 ? '' : text(e?.total ?? e?.amount),
    paid_to: text(e?.paid_to),
    notes: text(e?.notes),
  };
}

// What the service receives. The cashier's entry is items, a method and a note; the admin's form
// may give one amount with a title instead of items.
export function inputOfDraft(d: ExpenseDraft, full: boolean): Row {
  const base: Row = { payment_method: d.payment_method || null, notes: d.notes.trim() || null };
  if (!full) return { ...base, items: d.rows };
  const more: Row = { ...base, category: d.category || null, paid_to: d.paid_to.trim() || null };
  if (d.byItems) return { ...more, items: d.rows };
  return { ...more, items: null, title: d.title.trim() || null, total: d.amount.trim() === '' ? undefined : d.amount.trim() };
}

// The one-amount form needs its amount (the service says what is wrong with it otherwise).
export function draftProblem(d: ExpenseDraft, full: boolean): string | null {
  if (full && !d.byItems && d.amount.trim() === '') return 'Enter the amount';
  if (full && !d.byItems && d.title.trim() === '') return 'Enter what the expense was for';
  return null;
}
