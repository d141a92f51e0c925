// Data clean-up requests: an administrator at a till asks for that till's local data to be
// wiped; the owner approves (or rejects) it in the cloud; the till confirms once it has wiped.
// One open request per device at a time. The owner's side is served under /__dev/ for tests and
// flows (cleanupAdmin below).
import { randomUUID } from 'node:crypto';
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject, optionalText } from '../http.ts';
import { requireAdminUser } from '../ops.ts';
import type { RouteAnswer, Router } from '../router.ts';

export type CleanupStatus = 'pending' | 'approved' | 'rejected' | 'completed';
const OPEN = ['pending', 'approved'];

interface CleanupRow {
  id: string;
  business_id: string;
  branch_id: string;
  device_id: string;
  status: CleanupStatus;
  reason: string | null;
  requested_by: string | null;
  requested_at: string;
  decided_at: string | null;
  completed_at: string | null;
}

function record(row: CleanupRow): Record<string, unknown> {
  const { business_id: _b, ...rest } = row;
  return rest;
}

function openOf(store: Store, deviceId: string): CleanupRow | undefined {
  return store.db
    .prepare(`SELECT * FROM data_cleanup_requests WHERE device_id = ? AND status IN ('pending', 'approved') ORDER BY requested_at DESC LIMIT 1`)
    .get(deviceId) as CleanupRow | undefined;
}

function byId(store: Store, id: string): CleanupRow | undefined {
  return store.db.prepare('SELECT * FROM data_cleanup_requests WHERE id = ?').get(id) as CleanupRow | undefined;
}

function file(store: Store, device: Device, reason: string | null, by: string | null, status: CleanupStatus, now: Date): CleanupRow {
  const at = now.toISOString();
  const row: CleanupRow = {
    id: randomUUID(),
    business_id: device.business_id,
    branch_id: device.branch_id,
    device_id: device.id,
    status,
    reason,
    requested_by: by,
    requested_at: at,
    decided_at: status === 'approved' ? at : null,
    completed_at: null,
  };
  store.db
    .prepare(
      `INSERT INTO data_cleanup_requests (id, business_id, branch_id, device_id, status, reason, requested_by, requested_at, decided_at, completed_at)
       VALUES (@id, @business_id, @branch_id, @device_id, @status, @reason, @requested_by, @requested_at, @decided_at, @completed_at)`,
    )
    .run(row);
  return row;
}

function ok(request: CleanupRow | null, status = 200): RouteAnswer {
  return { status, body: { status: 'success', data: request ? record(request) : null } };
}

export function registerCleanup(router: Router): void {
  router.post('/api/data-cleanup/requests', (ctx) => {
    const who = requireAdminUser(ctx);
    const body = isObject(ctx.body) ? ctx.body : {};
    const reason = optionalText(body, 'reason', 'Reason', 500);
    return ctx.store.tx(() => {
      const open = openOf(ctx.store, ctx.device.id);
      if (open) return ok(open);
      return ok(file(ctx.store, ctx.device, reason, who.id, 'pending', ctx.now()), 201);
    });
  });

  router.get('/api/data-cleanup/requests/active', (ctx) => ok(openOf(ctx.store, ctx.device.id) ?? null));

  router.post('/api/data-cleanup/requests/:id/complete', (ctx) =>
    ctx.store.tx(() => {
      const row = byId(ctx.store, ctx.params.id);
      if (!row || row.device_id !== ctx.device.id) throw new HttpError(404, 'Clean-up request not found');
      if (row.status === 'completed') return ok(row);
      if (row.status !== 'approved') throw new HttpError(409, 'This clean-up request has not been approved');
      ctx.store.db
        .prepare(`UPDATE data_cleanup_requests SET status = 'completed', completed_at = ? WHERE id = ?`)
        .run(ctx.now().toISOString(), row.id);
      return ok(byId(ctx.store, row.id)!);
    }),
  );
}

// ---- the owner's side, for tests and flows ----------------------------------------------------

function deviceFor(store: Store, body: Record<string, unknown>): Device {
  const id = typeof body.device_id === 'string' ? body.device_id : null;
  const name = typeof body.device_name === 'string' ? body.device_name : null;
  const where = id ? 'id = ?' : name ? 'device_name = ?' : '1 = 1';
  const row = store.db
    .prepare(
      `SELECT id, business_id, branch_id, device_name, enrolled_at FROM devices
        WHERE revoked_at IS NULL AND ${where} ORDER BY enrolled_at DESC, rowid DESC LIMIT 1`,
    )
    .get(...(id ? [id] : name ? [name] : [])) as Device | undefined;
  if (!row) throw new HttpError(404, 'No such enrolled device');
  return row;
}

function decide(store: Store, id: string, status: 'approved' | 'rejected', now: Date): CleanupRow {
  const row = byId(store, id);
  if (!row) throw new HttpError(404, 'Clean-up request not found');
  if (!OPEN.includes(row.status)) throw new HttpError(409, `This clean-up request is ${row.status}`);
  store.db.prepare('UPDATE data_cleanup_requests SET status = ?, decided_at = ? WHERE id = ?').run(status, now.toISOString(), id);
  return byId(store, id)!;
}

// `POST /__dev/data-cleanup/requests` files a request for a device ({device_id} or {device_name},
// else the device enrolled last; `status` "approved" (default) or "pending"; `reason`);
// `POST /__dev/data-cleanup/requests/:id/approve` and `.../reject` decide one;
// `GET /__dev/data-cleanup/requests` lists them. Answers null for any other route.
export function cleanupAdmin(store: Store, method: string, path: string, body: unknown, now: Date): RouteAnswer | null {
  const p = path.replace(/\/$/, '');
  if (p === '/__dev/data-cleanup/requests' && method === 'GET') {
    const rows = store.db.prepare('SELECT * FROM data_cleanup_requests ORDER BY requested_at, rowid').all() as CleanupRow[];
    return { body: { requests: rows.map(record) } };
  }
  if (p === '/__dev/data-cleanup/requests' && method === 'POST') {
    const b = isObject(body) ? body : {};
    const status = b.status === undefined ? 'approved' : b.status;
    if (status !== 'approved' && status !== 'pending') throw new HttpError(400, 'status must be "approved" or "pending"');
    const reason = optionalText(b, 'reason', 'Reason', 500);
    return store.tx(() => {
      const device = deviceFor(store, b);
      const open = openOf(store, device.id);
      if (open) {
        if (status === 'approved' && open.status === 'pending') return { status: 200, body: { request: record(decide(store, open.id, 'approved', now)) } };
        return { status: 200, body: { request: record(open) } };
      }
      return { status: 201, body: { request: record(file(store, device, reason, null, status, now)) } };
    });
  }
  const m = /^\/__dev\/data-cleanup\/requests\/([^/]+)\/(approve|reject)$/.exec(p);
  if (m && method === 'POST') {
    return { body: { request: record(decide(store, decodeURIComponent(m[1]), m[2] === 'approve' ? 'approved' : 'rejected', now)) } };
  }
  return null;
}
