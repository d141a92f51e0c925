// One stored business day that every figures reader is checked against: a table order, a quick
// order, a delivery paid in cash to its courier (one stored the old way, "Cash (name)"),
// organization orders confirmed and not, a staff meal, an expense, cash and mobile payments.
type Put = (table: string, row: Record<string, unknown>) => Promise<unknown>;

// A business day far from midnight in any zone the tests run in; the day starts at 06:00.
export const DAY = new Date(2026, 4, 12, 12, 0);
export const KEY = '2026-05-12';
export const at = (h: number, m = 0) => new Date(2026, 4, 12, h, m).toISOString();
export const SHIFT = 'shift-day';

// The day in cents, as the cashier would count the drawer and the phone.
export const EXPECTED = {
  // The organization order's 555 is charged to its credit: neither sales nor cash.
  organization: 55500,
  // 250 table cash + 120.50 quick telebirr + 155 courier cash + 80 courier cash (old form) + 40 table cash after midnight
  sales: 25000 + 12050 + 15500 + 8000 + 4000,
  cash: 25000 + 15500 + 8000 + 4000,
  telebirr: 12050,
  expense: 3000,
};

export async function seedDay(upsert: Put) {
  const put = (table: string, row: Record<string, unknown>) => upsert(table, { synced: 0, ...row });
  const order = (id: string, extra: Record<string, unknown>) =>
    put('orders', { id, status: 'done', payment_status: 'paid', items: [], shift_id: SHIFT, created_at: at(10), ...extra });
  await Promise.all([
    order('o-table', { table_number: '4', total_amount: 250 }),
    order('o-quick', { type: 'takeaway', total_amount: 120.5 }),
    order('o-open', { table_number: '6', status: 'pending', payment_status: 'pending', total_amount: 77 }),
    order('o-late', { table_number: '2', total_amount: 40, created_at: at(23) }),
    order('o-del', { type: 'delivery', status: 'pending', payment_status: 'pending', total_amount: 155 }),
    order('o-del-old', { type: 'delivery', status: 'pending', payment_status: 'pending', total_amount: 80 }),
    // Organization orders: one confirmed (charged to credit), one waiting; neither is a takings.
    order('o-org-ok', { organization_id: 'org-1', org_order_number: 1, payment_status: 'paid', organization_payment_confirmed: true, total_amount: 555 }),
    order('o-org-wait', { organization_id: 'org-1', org_order_number: 2, status: 'pending', payment_status: 'pending', total_amount: 300 }),
    // Yesterday's order paid before today's start hour does not count.
    order('o-early', { table_number: '1', total_amount: 999, created_at: at(5) }),
  ]);
  await Promise.all([
    put('deliveryOrderDetails', { id: 'd-1', order_id: 'o-del', status: 'delivered', courier_name: 'Yonas', updated_at: at(10) }),
    put('deliveryOrderDetails', { id: 'd-2', order_id: 'o-del-old', status: 'delivered', courier_name: 'Hana', updated_at: at(10) }),
    put('payments', { id: 'p-table', order_id: 'o-table', amount: 250, payment_method: 'cash', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', created_at: at(11) }),
    put('payments', { id: 'p-quick', order_id: 'o-quick', amount: 120.5, payment_method: 'telebirr', reference: 'CE12AB34', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', created_at: at(11, 30) }),
    // After midnight, before the start hour: still this business day.
    put('payments', { id: 'p-late', order_id: 'o-late', amount: 40, payment_method: 'cash', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', created_at: new Date(2026, 4, 13, 2, 0).toISOString() }),
    put('payments', { id: 'p-early', order_id: 'o-early', amount: 999, payment_method: 'cash', status: 'paid', shift_id: 'shift-before', processed_by: 'user-cashier', created_at: at(5, 30) }),
    // A mobile payment still waiting on an open order is no takings yet.
    put('payments', { id: 'p-pending', order_id: 'o-open', amount: 77, payment_method: 'telebirr', status: 'pending', shift_id: SHIFT, created_at: at(11) }),
    // A payment row on an organization order (a till that took one): credit, never cash.
    put('payments', { id: 'p-org', order_id: 'o-org-ok', amount: 555, payment_method: 'cash', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', created_at: at(12) }),
    put('deliveryPayments', { id: 'dp-new', order_id: 'o-del', amount_cents: 15500, method: 'cash', courier_name: 'Yonas', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', paid_at: at(13), created_at: at(13) }),
    put('deliveryPayments', { id: 'dp-old', order_id: 'o-del-old', amount_cents: 8000, method: 'Cash (Hana)', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', paid_at: at(14), created_at: at(14) }),
    put('expenses', { id: 'e-1', total: 30, amount: 30, payment_method: 'cash', category: 'Supplies', shift_id: SHIFT, created_at: at(15) }),
    // A staff meal is no sale.
    put('staffMeals', { id: 'meal-1', consumer_id: 'user-cashier', value_cents: 6000, charged_cents: 0, shift_id: SHIFT, eaten_at: at(13), created_at: at(13) }),
  ]);
}
