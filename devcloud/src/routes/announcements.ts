// Announcements to the tills (what they saw, clicked and dismissed) and the table calls guests
// make from the QR menu, which a till acknowledges. New and closed calls go out on the realtime
// channel to the branch's tills.
import type { Store } from '../db.ts';
import { HttpError, isObject, optionalText, type JsonObject } from '../http.ts';
import type { RouteContext, Router } from '../router.ts';
import { newId } from '../secrets.ts';
import { DEMO } from '../seed.ts';

export const ANNOUNCEMENT_KINDS = ['feature', 'notice', 'tutorial', 'urgent'];
export const ANNOUNCEMENT_EVENT_KINDS = ['view', 'click', 'dismiss'];
export const WAITER_CALL_KINDS = ['waiter', 'bill'];

interface AnnouncementRow {
  id: string;
  business_id: string;
  branch_id: string | null;
  kind: string;
  title: string | null;
  title_am: string | null;
  body: string | null;
  body_am: string | null;
  link_url: string | null;
  link_label: string | null;
  window_starts_at: string | null;
  window_ends_at: string | null;
  expires_at: string | null;
  is_active: number;
  created_at: string;
}

interface WaiterCallRow {
  id: string;
  business_id: string;
  branch_id: string;
  table_number: string;
  kind: string;
  status: string;
  created_at: string;
  acked_at: string | null;
  acked_by: string | null;
  acked_device_id: string | null;
}

// The window is sent relative to the answer, so a till's clock does not matter.
function announcementRecord(row: AnnouncementRow, now: Date): JsonObject {
  const out: JsonObject = {
    id: row.id,
    kind: row.kind,
    title: row.title ?? '',
    title_am: row.title_am ?? '',
    body: row.body ?? '',
    body_am: row.body_am ?? '',
    link_url: row.link_url,
    link_label: row.link_label,
    created_at: row.created_at,
  };
  if (row.window_starts_at && row.window_ends_at) {
    out.window = {
      starts_in_ms: Date.parse(row.window_starts_at) - now.getTime(),
      ends_in_ms: Date.parse(row.window_ends_at) - now.getTime(),
    };
  }
  return out;
}

function callRecord(row: WaiterCallRow): JsonObject {
  return {
    id: row.id,
    branch_id: row.branch_id,
    table_number: row.table_number,
    kind: row.kind,
    status: row.status,
    created_at: row.created_at,
    acked_at: row.acked_at,
    acked_by: row.acked_by,
  };
}

function findCallById(store: Store, id: string): WaiterCallRow | undefined {
  return store.db.prepare('SELECT * FROM waiter_calls WHERE id = ?').get(id) as WaiterCallRow | undefined;
}

function findCall(ctx: RouteContext, id: string): WaiterCallRow | undefined {
  return findCallById(ctx.store, id);
}

function relativeMs(v: unknown, label: string): number | null {
  if (v === undefined || v === null) return null;
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new HttpError(400, `${label} must be a number of milliseconds`);
  return v;
}

export function registerAnnouncements(router: Router): void {
  router.get('/api/announcements/active', ({ store, device, now }) => {
    const at = now();
    const rows = store.db
      .prepare(
        `SELECT * FROM announcements
          WHERE business_id = ? AND (branch_id IS NULL OR branch_id = ?) AND is_active = 1
            AND (expires_at IS NULL OR expires_at > ?)
          ORDER BY created_at DESC, rowid DESC`,
      )
      .all(device.business_id, device.branch_id, at.toISOString()) as AnnouncementRow[];
    return { body: { status: 'success', items: rows.map((r) => announcementRecord(r, at)) } };
  });

  router.post('/api/announcements/:id/events', ({ params, body, store, device, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'kind is required');
    const kind = body.kind;
    if (typeof kind !== 'string' || !ANNOUNCEMENT_EVENT_KINDS.includes(kind)) {
      throw new HttpError(400, `kind must be one of ${ANNOUNCEMENT_EVENT_KINDS.join(', ')}`);
    }
    const row = store.db
      .prepare('SELECT id FROM announcements WHERE id = ? AND business_id = ? AND (branch_id IS NULL OR branch_id = ?)')
      .get(params.id, device.business_id, device.branch_id);
    if (!row) throw new HttpError(404, 'Announcement not found');
    const userId = typeof body.user_id === 'string' && body.user_id.length <= 100 ? body.user_id : null;
    store.db
      .prepare('INSERT INTO announcement_events (announcement_id, device_id, user_id, kind, at) VALUES (?, ?, ?, ?, ?)')
      .run(params.id, device.id, userId, kind, now().toISOString());
    return { status: 201, body: { status: 'success', message: 'Recorded' } };
  });

  router.get('/api/waiter-calls', ({ store, device }) => {
    const rows = store.db
      .prepare(`SELECT * FROM waiter_calls WHERE branch_id = ? AND status = 'open' ORDER BY created_at, rowid`)
      .all(device.branch_id) as WaiterCallRow[];
    return { body: { status: 'success', data: rows.map(callRecord) } };
  });

  router.post('/api/waiter-calls/:id/ack', (ctx) => {
    const { params, body, store, device, now, realtime } = ctx;
    const by = isObject(body) ? optionalText(body, 'by', 'by', 100) : null;
    const row = findCall(ctx, params.id);
    if (!row || row.branch_id !== device.branch_id) throw new HttpError(404, 'Waiter call not found');
    // The first answer wins; a second till acknowledging the same call is told it is closed.
    if (row.status !== 'open') return { body: { status: 'success', message: 'Already acknowledged', data: callRecord(row) } };
    store.db
      .prepare(`UPDATE waiter_calls SET status = 'acknowledged', acked_at = ?, acked_by = ?, acked_device_id = ? WHERE id = ?`)
      .run(now().toISOString(), by, device.id, row.id);
    const call = callRecord(findCall(ctx, row.id)!);
    realtime.emit('waiter_call_closed', { call }, { branch: row.branch_id });
    return { body: { status: 'success', message: 'Acknowledged', data: call } };
  });
}

// Admin routes: publish announcements and place table calls as a guest would.
export function registerAnnouncementsDev(router: Router): void {
  router.post('/__dev/announcements', ({ body, store, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'An announcement object is required');
    const kind = body.kind === undefined ? 'notice' : body.kind;
    if (typeof kind !== 'string' || kind.length > 40) throw new HttpError(400, 'kind must be text');
    const at = now();
    const win = body.window;
    let starts: string | null = null;
    let ends: string | null = null;
    if (win !== undefined && win !== null) {
      if (!isObject(win)) throw new HttpError(400, 'window must be an object');
      const s = relativeMs(win.starts_in_ms, 'window.starts_in_ms') ?? 0;
      const e = relativeMs(win.ends_in_ms, 'window.ends_in_ms') ?? s;
      starts = new Date(at.getTime() + s).toISOString();
      ends = new Date(at.getTime() + e).toISOString();
    }
    const expiresIn = relativeMs(body.expires_in_ms, 'expires_in_ms');
    const id = optionalText(body, 'id', 'id', 100) ?? newId();
    if (store.db.prepare('SELECT 1 FROM announcements WHERE id = ?').get(id)) throw new HttpError(409, 'Announcement exists');
    const text = (name: string) => optionalText(body, name, name, 4000);
    store.db
      .prepare(
        `INSERT INTO announcements (id, business_id, branch_id, kind, title, title_am, body, body_am, link_url, link_label,
                                    window_starts_at, window_ends_at, expires_at, is_active, created_at)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)`,
      )
      .run(
        id,
        optionalText(body, 'business_id', 'business_id', 100) ?? DEMO.business.id,
        optionalText(body, 'branch_id', 'branch_id', 100),
        kind,
        text('title'),
        text('title_am'),
        text('body'),
        text('body_am'),
        text('link_url'),
        text('link_label'),
        starts,
        ends,
        expiresIn === null ? null : new Date(at.getTime() + expiresIn).toISOString(),
        at.toISOString(),
      );
    const row = store.db.prepare('SELECT * FROM announcements WHERE id = ?').get(id) as AnnouncementRow;
    return { status: 201, body: { status: 'success', data: announcementRecord(row, at) } };
  });

  router.get('/__dev/announcements', ({ store }) => {
    const events = store.db
      .prepare('SELECT announcement_id, device_id, user_id, kind, at FROM announcement_events ORDER BY seq')
      .all();
    return { body: { events } };
  });

  router.post('/__dev/waiter-calls', ({ body, store, now, realtime }) => {
    const b = isObject(body) ? body : {};
    const table = b.table_number;
    if ((typeof table !== 'string' || table.trim() === '') && typeof table !== 'number') {
      throw new HttpError(400, 'table_number is required');
    }
    const kind = b.kind === undefined ? 'waiter' : b.kind;
    if (typeof kind !== 'string' || !WAITER_CALL_KINDS.includes(kind)) {
      throw new HttpError(400, `kind must be one of ${WAITER_CALL_KINDS.join(', ')}`);
    }
    const branch = optionalText(b, 'branch_id', 'branch_id', 100) ?? DEMO.branch.id;
    const owner = store.db.prepare('SELECT business_id FROM branches WHERE id = ?').get(branch) as { business_id: string } | undefined;
    if (!owner) throw new HttpError(404, 'Branch not found');
    const createdAt = typeof b.created_at === 'string' && !Number.isNaN(Date.parse(b.created_at)) ? b.created_at : now().toISOString();
    const id = optionalText(b, 'id', 'id', 100) ?? newId();
    if (findCallById(store, id)) throw new HttpError(409, 'Waiter call exists');
    store.db
      .prepare(
        `INSERT INTO waiter_calls (id, business_id, branch_id, table_number, kind, status, created_at)
         VALUES (?, ?, ?, ?, ?, 'open', ?)`,
      )
      .run(id, owner.business_id, branch, String(table).trim(), kind, createdAt);
    const call = callRecord(store.db.prepare('SELECT * FROM waiter_calls WHERE id = ?').get(id) as WaiterCallRow);
    // Quiet calls exist so a test can find one by fetching only.
    const delivered = b.quiet === true ? 0 : realtime.emit('waiter_call', { call }, { branch });
    return { status: 201, body: { status: 'success', data: call, delivered } };
  });
}
