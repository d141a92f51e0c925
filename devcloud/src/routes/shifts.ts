// Cashier shifts. The till names each shift with its own id: opening or pushing the same id
// again answers the shift already stored, so a lost answer never makes a second shift.
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { isCashMethod, takings } from '../figures.ts';
import { HttpError, isObject, parseJsonObject } from '../http.ts';
import { branchSettings, businessUser, idOf, listOf, textOf, timeOf } from '../ops.ts';
import type { Router } from '../router.ts';

interface ShiftRow {
  id: string;
  shift_number: number;
  cashier_id: string;
  status: string;
  opened_at: string;
  closed_at: string | null;
  data: string;
}

const EMPTY_SUMMARY = {
  sales_total: 0,
  payment_count: 0,
  cash_sales: 0,
  by_method: {},
  delivery: { count: 0, total: 0, cash: 0 },
  expense_total: 0,
  expense_count: 0,
  cash_expenses: 0,
  net_cash: 0,
  handover_out: 0,
};

function record(row: ShiftRow): Record<string, unknown> {
  const data = JSON.parse(row.data);
  return {
    ...data,
    id: row.id,
    shift_number: row.shift_number,
    cashier_id: row.cashier_id,
    status: row.status,
    opened_at: row.opened_at,
    closed_at: row.closed_at,
    summary: data.summary ?? EMPTY_SUMMARY,
  };
}

type Obj = Record<string, unknown>;

function amount(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

const cents = (birr: unknown) => Math.round(amount(birr) * 100);
const birr = (c: number) => Math.round(c) / 100;
const isPaid = (p: Obj) => String(p.status ?? '').toLowerCase() === 'paid';

// Payments of this business matching `where` (payments written by order sync may have no scope
// row; their own business_id, when they carry one, decides).
function paymentsWhere(store: Store, device: Device, where: string, value: string): Obj[] {
  const rows = store.db
    .prepare(
      `SELECT p.id, p.order_id, p.raw_json, s.business_id AS scope FROM payments p
         LEFT JOIN payment_scopes s ON s.payment_id = p.id WHERE ${where}`,
    )
    .all(value) as { id: string; order_id: string | null; raw_json: string; scope: string | null }[];
  return rows
    .map((r): Obj => ({ ...parseJsonObject(r.raw_json), id: r.id, order_id: r.order_id, scope: r.scope }))
    .filter((p) => (p.scope ?? p.business_id ?? device.business_id) === device.business_id);
}

// Organization orders of this business: their payments are credit charges, not takings.
function organizationOrderIds(store: Store, device: Device): Set<string> {
  const rows = store.db
    .prepare("SELECT id FROM cloud_orders WHERE business_id = ? AND coalesce(organization_id, '') <> ''")
    .all(device.business_id) as { id: string }[];
  return new Set(rows.map((r) => r.id));
}

// What the open shift has taken and spent so far, from the records stamped with its id.
function liveSummary(store: Store, device: Device, shiftId: string, handoverOut: number): Obj {
  const paid = paymentsWhere(store, device, "json_extract(p.raw_json, '$.shift_id') = ?", shiftId);
  const delivery = (
    store.db
      .prepare("SELECT raw_json FROM order_delivery_payments WHERE business_id = ? AND json_extract(raw_json, '$.shift_id') = ?")
      .all(device.business_id, shiftId) as { raw_json: string }[]
  ).map((r) => parseJsonObject(r.raw_json));
  const orgIds = organizationOrderIds(store, device);
  const t = takings(paid, delivery, orgIds);
  const expenses = (
    store.db
      .prepare("SELECT raw_json FROM cloud_expenses WHERE business_id = ? AND json_extract(raw_json, '$.shift_id') = ?")
      .all(device.business_id, shiftId) as { raw_json: string }[]
  ).map((r) => parseJsonObject(r.raw_json));
  // An expense is kept as whole birr (`amount`) and the cents beyond them (`amount_cents`).
  const expenseOf = (e: Obj) => Math.trunc(amount(e.amount)) * 100 + Math.round(amount(e.amount_cents));
  const expenseCents = expenses.reduce((s, e) => s + expenseOf(e), 0);
  const cashExpenses = expenses.filter((e) => isCashMethod(e.payment_method)).reduce((s, e) => s + expenseOf(e), 0);
  return {
    sales_total: birr(t.cents),
    payment_count: t.till.count,
    // Cash and each method as the drawer holds them: a courier's cash is cash like the till's;
    // the delivery line shows the couriers' part.
    cash_sales: birr(t.cashCents),
    by_method: Object.fromEntries([...t.byMethod].map(([k, v]) => [k, { count: v.count, total: birr(v.cents) }])),
    delivery: { count: t.delivery.count, total: birr(t.delivery.cents), cash: birr(t.delivery.cashCents) },
    expense_total: birr(expenseCents),
    expense_count: expenses.length,
    cash_expenses: birr(cashExpenses),
    net_cash: birr(t.cashCents - cashExpenses),
    handover_out: handoverOut,
  };
}

// A closed shift's hand-over as things stand now: orders settled since are paid (with the shifts
// that took the payments) or cancelled, and the totals are counted again.
function liveHandover(store: Store, device: Device, handover: Obj): Obj {
  const orders = (Array.isArray(handover.orders) ? handover.orders : []).filter(isObject).map((o): Obj => {
    const id = String(o.id ?? '');
    const row = store.db.prepare('SELECT status, raw_json FROM cloud_orders WHERE business_id = ? AND id = ?').get(device.business_id, id) as
      | { status: string | null; raw_json: string }
      | undefined;
    if (!row) return o;
    const order = parseJsonObject(row.raw_json);
    const status = String(row.status ?? order.status ?? '').toLowerCase();
    const payments = paymentsWhere(store, device, 'p.order_id = ?', id).filter(isPaid);
    const paidCents = payments.reduce((s, p) => s + cents(p.amount), 0);
    const totalCents = cents(o.total);
    const outstandingCents = cents(o.outstanding);
    if (status === 'cancelled') return { ...o, state: 'cancelled', outstanding_now: 0, collected_here: 0 };
    const paid = String(order.payment_status ?? '').toLowerCase() === 'paid' || (totalCents > 0 && paidCents >= totalCents);
    const nowCents = paid ? 0 : Math.max(0, totalCents - paidCents);
    const seen = new Map<string, Obj>();
    for (const p of payments) {
      const shiftId = typeof p.shift_id === 'string' && p.shift_id !== '' ? p.shift_id : null;
      const key = shiftId ?? '';
      if (seen.has(key)) continue;
      const shift = shiftId ? byId(store, device, shiftId) : undefined;
      seen.set(key, {
        shift_id: shiftId,
        shift_number: shift?.shift_number ?? null,
        cashier_name: shift ? (parseJsonObject(shift.data).cashier_name ?? null) : null,
      });
    }
    return {
      ...o,
      state: paid ? 'paid' : 'pending',
      outstanding_now: birr(nowCents),
      collected_here: birr(Math.max(0, outstandingCents - nowCents)),
      collected_by: [...seen.values()],
    };
  });
  const pending = orders.filter((o) => (o.state ?? 'pending') === 'pending');
  const collected = orders.filter((o) => amount(o.collected_here) > 0);
  const sum = (list: Obj[], key: string) => birr(list.reduce((s, o) => s + cents(o[key]), 0));
  return {
    ...handover,
    order_count: orders.length,
    outstanding: sum(orders, 'outstanding'),
    pending_count: pending.length,
    pending_outstanding: birr(pending.reduce((s, o) => s + cents(o.outstanding_now ?? o.outstanding), 0)),
    paid_count: orders.filter((o) => o.state === 'paid').length,
    cancelled_count: orders.filter((o) => o.state === 'cancelled').length,
    collected_here: sum(collected, 'collected_here'),
    collected_here_count: collected.length,
    orders,
  };
}

// The shift as the tills read it: an open one with its takings so far, a closed one with its
// hand-over brought up to date.
function liveRecord(store: Store, device: Device, row: ShiftRow): Record<string, unknown> {
  const r = record(row);
  if (row.status === 'open') return { ...r, summary: liveSummary(store, device, row.id, 0) };
  if (isObject(r.handover)) return { ...r, handover: liveHandover(store, device, r.handover) };
  return r;
}

function byId(store: Store, device: Device, id: string): ShiftRow | undefined {
  return store.db.prepare('SELECT * FROM cashier_shifts WHERE id = ? AND business_id = ?').get(id, device.business_id) as ShiftRow | undefined;
}

function openOf(store: Store, device: Device, cashierId: string): ShiftRow | undefined {
  return store.db
    .prepare("SELECT * FROM cashier_shifts WHERE business_id = ? AND cashier_id = ? AND status = 'open' ORDER BY opened_at DESC LIMIT 1")
    .get(device.business_id, cashierId) as ShiftRow | undefined;
}

function closedBefore(store: Store, device: Device, before: string | null): ShiftRow | undefined {
  return store.db
    .prepare(
      `SELECT * FROM cashier_shifts WHERE branch_id = ? AND status = 'closed' AND (? IS NULL OR closed_at <= ?)
        ORDER BY closed_at DESC LIMIT 1`,
    )
    .get(device.branch_id, before, before) as ShiftRow | undefined;
}

interface ShiftInput {
  id: string;
  cashier_id: string;
  status: 'open' | 'closed';
  opened_at: string;
  closed_at: string | null;
  data: Record<string, unknown>;
}

function shiftInput(store: Store, device: Device, body: unknown, now: Date): ShiftInput {
  if (!isObject(body)) throw new HttpError(400, 'A shift is an object');
  const id = idOf(body.id, 'Shift id');
  const cashierId = idOf(body.cashier_id, 'Cashier');
  const cashier = businessUser(store, device, cashierId);
  if (!cashier || cashier.is_active !== 1) throw new HttpError(400, 'Unknown cashier');
  const status = body.status === undefined || body.status === 'open' ? 'open' : body.status === 'closed' ? 'closed' : null;
  if (!status) throw new HttpError(400, 'Shift status must be "open" or "closed"');
  const opened_at = timeOf(body.opened_at, 'opened_at', now);
  const closed_at = status === 'closed' ? timeOf(body.closed_at, 'closed_at', now) : null;
  const data: Record<string, unknown> = {
    cashier_name: textOf(body.cashier_name, 'Cashier name', 120) ?? cashier.full_name ?? cashier.username,
    device_name: textOf(body.device_name, 'Device name', 100) ?? device.device_name,
    open_note: textOf(body.open_note, 'Note'),
    close_note: textOf(body.close_note, 'Note'),
    closed_by: textOf(body.closed_by, 'closed_by', 100),
  };
  if (isObject(body.summary)) data.summary = body.summary;
  if (isObject(body.handover)) data.handover = body.handover;
  return { id, cashier_id: cashierId, status, opened_at, closed_at, data };
}

function insert(store: Store, device: Device, s: ShiftInput): ShiftRow {
  const next = store.db.prepare('SELECT coalesce(max(shift_number), 0) + 1 AS n FROM cashier_shifts WHERE branch_id = ?').get(device.branch_id) as {
    n: number;
  };
  store.db
    .prepare(
      `INSERT INTO cashier_shifts (id, business_id, branch_id, shift_number, cashier_id, status, opened_at, closed_at, data)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(s.id, device.business_id, device.branch_id, next.n, s.cashier_id, s.status, s.opened_at, s.closed_at, JSON.stringify(s.data));
  return byId(store, device, s.id)!;
}

// A pushed shift over the stored one: a close lands once; an open never reopens a closed shift.
function merge(store: Store, row: ShiftRow, s: ShiftInput): ShiftRow {
  if (row.status === 'closed' || s.status !== 'closed') return row;
  const data = { ...JSON.parse(row.data), ...Object.fromEntries(Object.entries(s.data).filter(([, v]) => v !== null)) };
  store.db
    .prepare("UPDATE cashier_shifts SET status = 'closed', closed_at = ?, data = ? WHERE id = ?")
    .run(s.closed_at, JSON.stringify(data), row.id);
  return { ...row, status: 'closed', closed_at: s.closed_at, data: JSON.stringify(data) };
}

export function registerShifts(router: Router): void {
  router.get('/api/shifts/current', ({ store, device, query }) => {
    const cashierId = idOf(query.get('cashier_id') ?? '', 'cashier_id');
    const settings = branchSettings(store, device);
    const open = openOf(store, device, cashierId);
    const previous = closedBefore(store, device, null);
    let shift: Record<string, unknown> | null = null;
    if (open) {
      const before = closedBefore(store, device, open.opened_at);
      shift = { ...liveRecord(store, device, open), previous: before ? liveRecord(store, device, before) : null };
    }
    const data = { enabled: settings.cashier_shifts_enabled === true, shift, previous: previous ? liveRecord(store, device, previous) : null };
    return { body: { status: 'success', data, ...data } };
  });

  router.get('/api/shifts/:id', ({ store, device, params }) => {
    const row = byId(store, device, params.id);
    if (!row) throw new HttpError(404, 'Shift not found');
    const shift = liveRecord(store, device, row);
    return { body: { status: 'success', data: { shift }, shift } };
  });

  router.post('/api/shifts/open', ({ store, device, body, now }) =>
    store.tx(() => {
      const s = shiftInput(store, device, body, now());
      if (s.status !== 'open') throw new HttpError(400, 'Only an open shift can be opened');
      const same = byId(store, device, s.id);
      if (same) {
        if (same.cashier_id !== s.cashier_id) throw new HttpError(409, 'That shift id belongs to another cashier');
        const shift = record(same);
        return { status: 200, body: { status: 'success', message: 'Shift already recorded', data: { shift }, shift } };
      }
      const open = openOf(store, device, s.cashier_id);
      if (open) {
        throw new HttpError(409, 'This cashier already has an open shift', { shift: record(open) as never });
      }
      const shift = record(insert(store, device, s));
      return { status: 201, body: { status: 'success', message: 'Shift opened', data: { shift }, shift } };
    }),
  );

  router.post('/api/shifts/sync', ({ store, device, body, now }) => {
    const list = listOf(body, 'shifts', 200);
    const persisted: string[] = [];
    const shifts: Record<string, unknown>[] = [];
    const rejected: { id: unknown; message: string }[] = [];
    for (const item of list) {
      try {
        store.tx(() => {
          const s = shiftInput(store, device, item, now());
          const same = byId(store, device, s.id);
          if (same && same.cashier_id !== s.cashier_id) throw new HttpError(409, 'That shift id belongs to another cashier');
          const row = same ? merge(store, same, s) : insert(store, device, s);
          persisted.push(row.id);
          shifts.push(record(row));
        });
      } catch (e) {
        if (!(e instanceof HttpError)) throw e;
        rejected.push({ id: isObject(item) ? item.id ?? null : null, message: e.message });
      }
    }
    const data = { persisted_ids: persisted, shifts, rejected };
    return { body: { status: 'success', data, ...data } };
  });
}
