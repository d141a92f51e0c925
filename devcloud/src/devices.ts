// Enrolled devices: a device token (shown once, at enrollment) stands for one device of one
// branch; the cloud keeps only its hash.
import type { IncomingMessage } from 'node:http';
import type { Store } from './db.ts';
import { HttpError } from './http.ts';
import { tokenHash } from './secrets.ts';

export interface Device {
  id: string;
  business_id: string;
  branch_id: string;
  device_name: string | null;
  enrolled_at: string;
}

export const DEVICE_TOKEN_HEADER = 'x-device-token';

export function deviceForRequest(store: Store, req: IncomingMessage, now: Date): Device {
  const raw = req.headers[DEVICE_TOKEN_HEADER];
  const token = Array.isArray(raw) ? raw[0] : raw;
  if (!token) throw new HttpError(401, 'Device is not enrolled');
  const row = store.db
    .prepare(
      `SELECT id, business_id, branch_id, device_name, enrolled_at, revoked_at
         FROM devices WHERE token_hash = ?`,
    )
    .get(tokenHash(token)) as (Device & { revoked_at: string | null }) | undefined;
  if (!row) throw new HttpError(401, 'Unknown device token');
  if (row.revoked_at) throw new HttpError(403, 'This device has been revoked');
  store.db.prepare('UPDATE devices SET last_seen_at = ? WHERE id = ?').run(now.toISOString(), row.id);
  const { revoked_at: _revoked, ...device } = row;
  return device;
}
