// Device control: each till fetches its own record (update requirement, till code, the branch's
// peer key and the remote commands still waiting for a result), posts each command's result, its
// status reports and its remote-support uploads. Everything is scoped to the device of the token.
// As the cloud does, every enrolled till of a branch gets a till code (A, B, … in the order the
// branch's tills were enrolled) and the branch's peer key (made once, on the first ask) unless
// support set its own.
// Support's side (queueing commands, setting the record, reading what came back) is served under
// /__dev/device-control.
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject, optionalText, type JsonObject, type JsonValue } from '../http.ts';
import type { Router } from '../router.ts';
import { fingerprint, newId, newToken } from '../secrets.ts';

export const DEVICE_CONTROL_EVENT = 'device_control';
// Newest status reports kept per device.
export const STATUS_HISTORY = 20;
export const REMOTE_SUPPORT_HISTORY = 50;
const MAX_ID = 100;
const MAX_TEXT = 2000;

interface ControlRow {
  device_id: string;
  update_required: number;
  min_version: string | null;
  till_code: string | null;
  peer_key: string | null;
  updated_at: string;
}

interface CommandRow {
  seq: number;
  id: string;
  device_id: string;
  type: string;
  payload: string | null;
  created_at: string;
  result_ok: number | null;
  result: string | null;
  result_at: string | null;
  result_posts: number;
}

interface RemoteSupportRow {
  seq: number;
  device_id: string;
  kind: string;
  ok: number | null;
  rustdesk_id: string | null;
  version: string | null;
  error: string | null;
  password_fingerprint: string | null;
  received_at: string;
}

function parsed(text: string | null): JsonValue {
  if (text === null) return null;
  try {
    return JSON.parse(text) as JsonValue;
  } catch {
    return null;
  }
}

function controlOf(store: Store, deviceId: string): ControlRow | undefined {
  return store.db.prepare('SELECT * FROM device_control WHERE device_id = ?').get(deviceId) as ControlRow | undefined;
}

// What the till reads: only the command's id, type and payload.
function tillCommand(row: CommandRow): JsonObject {
  const out: JsonObject = { id: row.id, type: row.type };
  const payload = parsed(row.payload);
  if (payload !== null) out.payload = payload;
  return out;
}

function adminCommand(row: CommandRow): JsonObject {
  return {
    id: row.id,
    device_id: row.device_id,
    type: row.type,
    payload: parsed(row.payload),
    created_at: row.created_at,
    ok: row.result_ok === null ? null : row.result_ok === 1,
    result: parsed(row.result),
    result_at: row.result_at,
    result_posts: row.result_posts,
  };
}

function remoteSupportRecord(row: RemoteSupportRow): JsonObject {
  return {
    seq: row.seq,
    device_id: row.device_id,
    kind: row.kind,
    ok: row.ok === null ? null : row.ok === 1,
    rustdesk_id: row.rustdesk_id,
    version: row.version,
    error: row.error,
    password_fingerprint: row.password_fingerprint,
    received_at: row.received_at,
  };
}

function bodyObject(body: unknown, what: string): Record<string, unknown> {
  if (!isObject(body)) throw new HttpError(400, `${what} must be a JSON object`);
  return body;
}

function nullableText(body: Record<string, unknown>, name: string, max = 200): string | null {
  const v = body[name];
  if (v === undefined || v === null) return null;
  if (typeof v !== 'string') throw new HttpError(400, `${name} must be text or null`);
  if (v.length > max) throw new HttpError(400, `${name} is too long`);
  return v;
}

// A, B, … Z, AA, AB, …: the till's place among its branch's enrolled tills.
export function tillCodeFor(index: number): string {
  let n = index;
  let code = '';
  do {
    code = String.fromCharCode(65 + (n % 26)) + code;
    n = Math.floor(n / 26) - 1;
  } while (n >= 0 && code.length < 3);
  return code;
}

function enrolmentIndex(store: Store, device: Device): number {
  const rows = store.db
    .prepare('SELECT id FROM devices WHERE branch_id = ? ORDER BY enrolled_at, rowid')
    .all(device.branch_id) as { id: string }[];
  return Math.max(0, rows.findIndex((r) => r.id === device.id));
}

// The key the branch's tills share: the one a till of the branch already holds (the earliest
// enrolled first), else a new one kept on this till's record.
function branchPeerKey(store: Store, device: Device, now: Date): string {
  return store.tx(() => {
    const held = store.db
      .prepare(
        `SELECT c.peer_key FROM device_control c JOIN devices d ON d.id = c.device_id
         WHERE d.branch_id = ? AND c.peer_key IS NOT NULL ORDER BY d.enrolled_at, d.rowid LIMIT 1`,
      )
      .get(device.branch_id) as { peer_key: string } | undefined;
    if (held) return held.peer_key;
    const key = newToken();
    store.db
      .prepare(
        `INSERT INTO device_control (device_id, update_required, min_version, till_code, peer_key, updated_at)
         VALUES (?, 0, NULL, NULL, ?, ?)
         ON CONFLICT (device_id) DO UPDATE SET peer_key = excluded.peer_key, updated_at = excluded.updated_at`,
      )
      .run(device.id, key, now.toISOString());
    return key;
  });
}

function answer(store: Store, device: Device, now: Date): JsonObject {
  const control = controlOf(store, device.id);
  const commands = store.db
    .prepare('SELECT * FROM device_commands WHERE device_id = ? AND result_at IS NULL ORDER BY seq')
    .all(device.id) as CommandRow[];
  return {
    status: 'success',
    update: { update_required: control?.update_required === 1, min_version: control?.min_version ?? null },
    till_code: control?.till_code ?? tillCodeFor(enrolmentIndex(store, device)),
    peer_key: control?.peer_key ?? branchPeerKey(store, device, now),
    commands: commands.map(tillCommand),
  };
}

export function registerDeviceControl(router: Router): void {
  router.get('/api/device-control/me', ({ store, device, now }) => ({ body: answer(store, device, now()) }));

  // A repeated result overwrites the earlier one: the last word of the till holds.
  router.post('/api/device-control/me/commands/:id/result', ({ params, body, store, device, now }) => {
    const b = bodyObject(body, 'A command result');
    if (typeof b.ok !== 'boolean') throw new HttpError(400, 'ok must be true or false');
    if (!isObject(b.result)) throw new HttpError(400, 'result must be an object');
    const message = b.result.message;
    if (message !== undefined && typeof message !== 'string') throw new HttpError(400, 'result.message must be text');
    const text = JSON.stringify(b.result);
    if (text.length > 64 * 1024) throw new HttpError(400, 'result is too large');
    const row = store.db
      .prepare('SELECT * FROM device_commands WHERE id = ? AND device_id = ?')
      .get(params.id, device.id) as CommandRow | undefined;
    if (!row) throw new HttpError(404, 'Command not found');
    store.db
      .prepare('UPDATE device_commands SET result_ok = ?, result = ?, result_at = ?, result_posts = result_posts + 1 WHERE seq = ?')
      .run(b.ok ? 1 : 0, text, now().toISOString(), row.seq);
    return { body: { status: 'success', message: 'Result recorded' } };
  });

  router.post('/api/device-control/me/status', ({ body, store, device, now }) => {
    const b = bodyObject(body, 'A status report');
    const text = JSON.stringify(b);
    if (text.length > 256 * 1024) throw new HttpError(400, 'Status report is too large');
    store.tx(() => {
      store.db
        .prepare('INSERT INTO device_status_reports (device_id, report, received_at) VALUES (?, ?, ?)')
        .run(device.id, text, now().toISOString());
      store.db
        .prepare(
          `DELETE FROM device_status_reports WHERE device_id = ? AND seq NOT IN
             (SELECT seq FROM device_status_reports WHERE device_id = ? ORDER BY seq DESC LIMIT ?)`,
        )
        .run(device.id, device.id, STATUS_HISTORY);
    });
    return { status: 201, body: { status: 'success', message: 'Status recorded' } };
  });

  // Three forms: an ID report {rustdesk_id, version}, a finished set-up {ok: true, rustdesk_id,
  // version, password} and a failed one {ok: false, error}. The password is never kept, only its
  // fingerprint, so support can tell that the till sent the one it set.
  router.post('/api/device-control/me/remote-support', ({ body, store, device, now }) => {
    const b = bodyObject(body, 'A remote-support upload');
    let row: Omit<RemoteSupportRow, 'seq' | 'device_id' | 'received_at'>;
    if (b.ok === undefined) {
      const id = nullableText(b, 'rustdesk_id');
      if (id === null || id.trim() === '') throw new HttpError(400, 'rustdesk_id is required');
      row = { kind: 'id', ok: null, rustdesk_id: id, version: nullableText(b, 'version'), error: null, password_fingerprint: null };
    } else if (b.ok === true) {
      const password = b.password;
      if (typeof password !== 'string' || password === '') throw new HttpError(400, 'password is required');
      if (password.length > 200) throw new HttpError(400, 'password is too long');
      row = {
        kind: 'setup',
        ok: 1,
        rustdesk_id: nullableText(b, 'rustdesk_id'),
        version: nullableText(b, 'version'),
        error: null,
        password_fingerprint: fingerprint(password),
      };
    } else if (b.ok === false) {
      const error = nullableText(b, 'error', MAX_TEXT);
      if (error === null || error.trim() === '') throw new HttpError(400, 'error is required');
      row = { kind: 'setup', ok: 0, rustdesk_id: null, version: null, error, password_fingerprint: null };
    } else {
      throw new HttpError(400, 'ok must be true or false');
    }
    store.tx(() => {
      store.db
        .prepare(
          `INSERT INTO device_remote_support (device_id, kind, ok, rustdesk_id, version, error, password_fingerprint, received_at)
           VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
        )
        .run(device.id, row.kind, row.ok, row.rustdesk_id, row.version, row.error, row.password_fingerprint, now().toISOString());
      store.db
        .prepare(
          `DELETE FROM device_remote_support WHERE device_id = ? AND seq NOT IN
             (SELECT seq FROM device_remote_support WHERE device_id = ? ORDER BY seq DESC LIMIT ?)`,
        )
        .run(device.id, device.id, REMOTE_SUPPORT_HISTORY);
    });
    return { status: 201, body: { status: 'success', message: 'Recorded' } };
  });
}

function deviceById(store: Store, id: unknown): { id: string } {
  if (typeof id !== 'string' || id === '') throw new HttpError(400, 'device is required');
  const row = store.db.prepare('SELECT id FROM devices WHERE id = ?').get(id) as { id: string } | undefined;
  if (!row) throw new HttpError(404, 'Device not found');
  return row;
}

function deviceQuery(store: Store, query: URLSearchParams): string | null {
  const d = query.get('device');
  return d === null || d === '' ? null : deviceById(store, d).id;
}

// Support's side, for tests and flows.
export function registerDeviceControlDev(router: Router): void {
  router.get('/__dev/device-control/devices', ({ store }) => {
    const devices = store.db
      .prepare('SELECT id, business_id, branch_id, device_name, enrolled_at, last_seen_at, revoked_at FROM devices ORDER BY enrolled_at, rowid')
      .all();
    return { body: { devices } };
  });

  // {device, type, payload?, id?, quiet?}: queues a command and tells the device (unless quiet).
  router.post('/__dev/device-control/commands', ({ body, store, now, realtime }) => {
    const b = bodyObject(body, 'A command');
    const device = deviceById(store, b.device);
    const type = b.type;
    if (typeof type !== 'string' || type === '' || type.length > 64) throw new HttpError(400, 'type is required (text, at most 64 characters)');
    if (b.payload !== undefined && b.payload !== null && !isObject(b.payload)) throw new HttpError(400, 'payload must be an object');
    const id = optionalText(b, 'id', 'id', MAX_ID) ?? newId();
    if (store.db.prepare('SELECT 1 FROM device_commands WHERE id = ?').get(id)) throw new HttpError(409, 'Command exists');
    const payload = b.payload === undefined || b.payload === null ? null : JSON.stringify(b.payload);
    store.db
      .prepare('INSERT INTO device_commands (id, device_id, type, payload, created_at) VALUES (?, ?, ?, ?, ?)')
      .run(id, device.id, type, payload, now().toISOString());
    const row = store.db.prepare('SELECT * FROM device_commands WHERE id = ?').get(id) as CommandRow;
    const delivered = b.quiet === true ? 0 : realtime.emit(DEVICE_CONTROL_EVENT, {}, { device: device.id });
    return { status: 201, body: { status: 'success', data: adminCommand(row), delivered } };
  });

  // Commands of a device (or all), oldest first, with what the till answered.
  router.get('/__dev/device-control/commands', ({ store, query }) => {
    const device = deviceQuery(store, query);
    const rows = (
      device === null
        ? store.db.prepare('SELECT * FROM device_commands ORDER BY seq').all()
        : store.db.prepare('SELECT * FROM device_commands WHERE device_id = ? ORDER BY seq').all(device)
    ) as CommandRow[];
    return { body: { commands: rows.map(adminCommand) } };
  });

  // {device, update_required?, min_version?, till_code?, peer_key?, quiet?}: members given are
  // set (null clears one), the others stay. The values are stored as given, so a test can hand a
  // till a malformed code or key.
  router.post('/__dev/device-control/settings', ({ body, store, now, realtime }) => {
    const b = bodyObject(body, 'Device-control settings');
    const device = deviceById(store, b.device);
    const before = controlOf(store, device.id);
    const next: ControlRow = before ?? {
      device_id: device.id,
      update_required: 0,
      min_version: null,
      till_code: null,
      peer_key: null,
      updated_at: '',
    };
    if (b.update_required !== undefined) {
      if (typeof b.update_required !== 'boolean') throw new HttpError(400, 'update_required must be true or false');
      next.update_required = b.update_required ? 1 : 0;
    }
    if (b.min_version !== undefined) next.min_version = nullableText(b, 'min_version', 64);
    if (b.till_code !== undefined) next.till_code = nullableText(b, 'till_code', 64);
    if (b.peer_key !== undefined) next.peer_key = nullableText(b, 'peer_key', 512);
    next.updated_at = now().toISOString();
    store.db
      .prepare(
        `INSERT INTO device_control (device_id, update_required, min_version, till_code, peer_key, updated_at)
         VALUES (@device_id, @update_required, @min_version, @till_code, @peer_key, @updated_at)
         ON CONFLICT (device_id) DO UPDATE SET update_required = excluded.update_required, min_version = excluded.min_version,
           till_code = excluded.till_code, peer_key = excluded.peer_key, updated_at = excluded.updated_at`,
      )
      .run(next);
    const delivered = b.quiet === true ? 0 : realtime.emit(DEVICE_CONTROL_EVENT, {}, { device: device.id });
    const row = controlOf(store, device.id)!;
    return {
      body: {
        status: 'success',
        data: {
          device_id: row.device_id,
          update_required: row.update_required === 1,
          min_version: row.min_version,
          till_code: row.till_code,
          peer_key: row.peer_key,
          updated_at: row.updated_at,
        },
        delivered,
      },
    };
  });

  // Status reports of a device (or all), oldest first.
  router.get('/__dev/device-control/status', ({ store, query }) => {
    const device = deviceQuery(store, query);
    const rows = (
      device === null
        ? store.db.prepare('SELECT * FROM device_status_reports ORDER BY seq').all()
        : store.db.prepare('SELECT * FROM device_status_reports WHERE device_id = ? ORDER BY seq').all(device)
    ) as { seq: number; device_id: string; report: string; received_at: string }[];
    return {
      body: { reports: rows.map((r) => ({ seq: r.seq, device_id: r.device_id, received_at: r.received_at, report: parsed(r.report) })) },
    };
  });

  router.get('/__dev/device-control/remote-support', ({ store, query }) => {
    const device = deviceQuery(store, query);
    const rows = (
      device === null
        ? store.db.prepare('SELECT * FROM device_remote_support ORDER BY seq').all()
        : store.db.prepare('SELECT * FROM device_remote_support WHERE device_id = ? ORDER BY seq').all(device)
    ) as RemoteSupportRow[];
    return { body: { uploads: rows.map(remoteSupportRecord) } };
  });
}
