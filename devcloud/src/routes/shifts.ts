// Cashier shifts. The till names each shift with its own id: opening or pushing the same id
// again answers the shift already stored, so a lost answer never makes a second shift.
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject } from '../http.ts';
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
      shift = { ...record(open), previous: before ? record(before) : null };
    }
    const data = { enabled: settings.cashier_shifts_enabled === true, shift, previous: previous ? record(previous) : null };
    return { body: { status: 'success', data, ...data } };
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
