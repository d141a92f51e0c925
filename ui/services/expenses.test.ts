// The expense service over a real SQLite file: local-only envelopes, totals from items, the
// shift and user stamps, filters, and what may be deleted.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from '../data/testing/dataLayer';

let layer: FreshDataLayer;
let svc: typeof import('./expenses');
let shifts: typeof import('./shifts');
let kit: typeof import('./serviceKit');

beforeEach(async () => {
  sessionStorage.clear();
  layer = await freshDataLayer();
  await layer.db.getDb();
  svc = await import('./expenses');
  shifts = await import('./shifts');
  kit = await import('./serviceKit');
  const session = await import('../data/session');
  session.setSessionUser({ id: 'user-cashier', role: 'cashier' });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  kit?.setServiceClock(null);
  layer?.dispose();
});

const expenses = () => svc.expensesService;

describe('expenses', () => {
  it('creates locally with the user, the open shift and the total of its items', async () => {
    shifts.setActiveShiftId('shift-1');
    const res = await expenses().create({
      category: 'Supplies',
      payment_method: 'cash',
      items: [
        { item: 'Sugar', cost: '120.50' },
        { item: '', cost: '' },
        { item: 'Milk', cost: 80 },
      ],
    });
    expect(res).toMatchObject({ status: 200, statusText: 'OK', data: { status: 'success' } });
    const e = res.data.data!.expense;
    expect(e).toMatchObject({ total: 200.5, amount: 200.5, user_id: 'user-cashier', shift_id: 'shift-1', synced: 0 });
    expect(e.items).toEqual([
      { item: 'Sugar', cost: 120.5 },
      { item: 'Milk', cost: 80 },
    ]);
    expect(String(e.id)).toMatch(/^[0-9a-f-]{36}$/);
    expect(await svc.countUnsyncedExpenses()).toBe(1);
  });

  it('refuses bad amounts with a clear message and stores nothing', async () => {
    const cases: [unknown, string][] = [
      [null, 'Expense details are required'],
      [{ title: 'Nothing' }, 'An expense needs an amount or its items'],
      [{ total: 'ten' }, 'The amount: "ten" is not an amount.'],
      [{ total: '1.250,50' }, 'The amount: "1.250,50" is not an amount.'],
      [{ total: -5 }, 'The amount must be a number of 0 or more'],
      [{ items: [{ item: 'Gas', cost: 'a lot' }] }, 'Cost for Gas: "a lot" is not an amount.'],
      [{ items: 'Gas' }, 'The expense items must be a list'],
      [{ items: [{ item: '', cost: '' }] }, 'Add at least one item with its cost'],
      [{ items: [{ item: '', cost: '40' }] }, 'Say what was bought for the cost of 40'],
      [{ items: [{ item: 'Bread', cost: '' }] }, 'Enter the cost of Bread'],
      [{ items: [{ item: 'Bread', cost: '-3' }] }, 'Cost for Bread must be a number of 0 or more'],
      [{ items: [{ item: 'Tea', cost: '5' }, { item: '  ', cost: 2 }] }, 'Say what was bought for the cost of 2'],
    ];
    for (const [input, message] of cases) await expect(expenses().create(input)).rejects.toThrow(message);
    expect((await expenses().getAll()).data.data!.expenses).toEqual([]);
  });

  it('lists newest first within business-day bounds and filters', async () => {
    const at = (iso: string) => kit.setServiceClock(() => new Date(iso));
    at('2026-03-10T10:00:00');
    const a = (await expenses().create({ title: 'Rent - March', total: 5000 })).data.data!.expense;
    at('2026-03-11T05:00:00'); // before 06:00: still the 10th's business day
    const b = (await expenses().create({ title: 'Charcoal', total: 300, shift_id: 's-2' })).data.data!.expense;
    at('2026-03-11T09:00:00');
    const c = (await expenses().create({ title: 'Office cleaning', total: 120 })).data.data!.expense;
    const ids = async (f: object) => (await expenses().getAll(f)).data.data!.expenses.map((e) => e.id);
    expect(await ids({})).toEqual([c.id, b.id, a.id]);
    expect(await ids({ date_from: '2026-03-10', date_to: '2026-03-10' })).toEqual([b.id, a.id]);
    expect(await ids({ date_from: '2026-03-11' })).toEqual([c.id]);
    expect(await ids({ shift_id: 's-2' })).toEqual([b.id]);
    expect(await ids({ search: 'clean' })).toEqual([c.id]);
    // Stored lines of any shape; an older row's item is its `name`.
    await layer.rows.upsertRow('expenses', { id: 'old-1', total: 4, created_at: '2026-03-11T10:00:00', items: [null, 'x', { name: 'Old kettle', cost: 4 }], synced: 1 });
    expect(await ids({ search: 'kettle' })).toEqual(['old-1']);
    expect(await ids({ search: 'charcoal' })).toEqual([b.id]);
  });

  it('updates and deletes while unsynced; a synced expense stays', async () => {
    const e = (await expenses().create({ title: 'Gas', total: 10 })).data.data!.expense;
    const updated = await expenses().update(e.id, { total: 12.5, paid_to: 'Total station' });
    expect(updated.data.data!.expense).toMatchObject({ total: 12.5, paid_to: 'Total station', title: 'Gas', synced: 0 });
    expect(await expenses().getById(e.id)).toMatchObject({ status: 200, data: { data: { expense: { total: 12.5 } } } });
    // From items to one amount and back: the stored lines follow the way it was entered.
    const listed = await expenses().update(e.id, { items: [{ item: 'Gas bottle', cost: '9' }] });
    expect(listed.data.data!.expense).toMatchObject({ total: 9, items: [{ item: 'Gas bottle', cost: 9 }] });
    const single = await expenses().update(e.id, { items: null, total: 12.5 });
    expect(single.data.data!.expense.items).toBeUndefined();
    expect(await expenses().getById('nope')).toMatchObject({ status: 404, data: { message: 'Expense not found' } });
    expect(await expenses().update('nope', {})).toMatchObject({ status: 404 });

    layer.bridge.connection().prepare('UPDATE expenses SET synced = 1 WHERE id = ?').run(e.id);
    await expect(expenses().delete(e.id)).rejects.toMatchObject({ response: { status: 409 } });
    await expect(expenses().update(e.id, { total: 99 })).rejects.toThrow('This expense was already sent to the cloud and can no longer be changed on this till.');
    expect((await expenses().getById(e.id)).data.data!.expense).toMatchObject({ total: 12.5, synced: 1 });
    const other = (await expenses().create({ title: 'Ice', total: 3 })).data.data!.expense;
    expect(await expenses().delete(other.id)).toMatchObject({ status: 200, data: { data: { id: other.id } } });
    expect((await expenses().getAll()).data.data!.expenses.map((x) => x.id)).toEqual([e.id]);
    // The non-UUID fallback ids are never pushed, so they are not counted.
    await layer.rows.upsertRow('expenses', { id: 'local_1_abc', total: 1, synced: 0 });
    expect(await svc.countUnsyncedExpenses()).toBe(0);
  });
});
