// Expenses pushed by a till under the till's own id: a repeat of the same id updates the stored
// expense and answers it, so a lost answer never books an expense twice.
import { HttpError, isObject } from '../http.ts';
import type { Router } from '../router.ts';

const MAX_ID = 100;
const CATEGORIES = ['rent', 'utilities', 'salaries', 'supplies', 'maintenance', 'other'];

function text(v: unknown, max = 500): string | null {
  if (v === undefined || v === null || v === '') return null;
  return String(v).slice(0, max);
}

export function registerExpenses(router: Router): void {
  router.post('/api/expenses', ({ body, store, device, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'Expense id is required');
    const id = text(body.id, MAX_ID + 1);
    if (!id || id.length > MAX_ID) throw new HttpError(400, 'Expense id is required');
    const amount = Number(body.amount ?? 0);
    const cents = Number(body.amount_cents ?? 0);
    if (!Number.isFinite(amount) || amount < 0 || !Number.isInteger(cents) || cents < 0 || cents > 99) {
      throw new HttpError(400, 'Invalid expense amount');
    }
    const category = text(body.category, 100);
    if (category !== null && !body.fixed_cost_id && !CATEGORIES.includes(category)) throw new HttpError(400, 'Invalid expense category');
    const at = now().toISOString();
    return store.tx(() => {
      const known = store.db.prepare('SELECT business_id, raw_json FROM cloud_expenses WHERE id = ?').get(id) as
        | { business_id: string; raw_json: string }
        | undefined;
      if (known && known.business_id !== device.business_id) throw new HttpError(409, 'Expense id is already used');
      const before = known ? (JSON.parse(known.raw_json) as Record<string, unknown>) : {};
      const expense = {
        ...before,
        id,
        amount: Math.trunc(amount),
        amount_cents: cents,
        category,
        payment_method: text(body.payment_method, 60),
        description: text(body.description, 2000),
        expense_date: text(body.expense_date, 40) ?? before.expense_date ?? at,
        fixed_cost_id: text(body.fixed_cost_id, MAX_ID),
        shift_id: text(body.shift_id, MAX_ID),
        recorded_by: text(body.recorded_by, MAX_ID),
        branch_id: device.branch_id,
        created_at: before.created_at ?? at,
        updated_at: at,
      };
      store.db
        .prepare(
          `INSERT INTO cloud_expenses (id, business_id, raw_json, created_at) VALUES (?, ?, ?, ?)
           ON CONFLICT (id) DO UPDATE SET raw_json = excluded.raw_json`,
        )
        .run(id, device.business_id, JSON.stringify(expense), expense.created_at);
      return { status: known ? 200 : 201, body: { status: 'success', data: { expense } } };
    });
  });

  router.get('/api/expenses', ({ store, device }) => {
    const rows = store.db.prepare('SELECT raw_json FROM cloud_expenses WHERE business_id = ? ORDER BY created_at').all(device.business_id) as {
      raw_json: string;
    }[];
    return { body: { status: 'success', data: { expenses: rows.map((r) => JSON.parse(r.raw_json)) } } };
  });
}
