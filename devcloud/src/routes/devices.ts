// Enrollment: an administrator's code is exchanged once for a device token of its branch.
import { HttpError, isObject, optionalText, requireText } from '../http.ts';
import type { Router } from '../router.ts';
import { newId, newToken, tokenHash } from '../secrets.ts';

interface CodeRow {
  code: string;
  business_id: string;
  branch_id: string;
  uses_left: number | null;
  expires_at: string | null;
  business_name: string;
  branch_name: string;
}

export function registerDevices(router: Router): void {
  router.post(
    '/api/devices/enroll',
    ({ body, store, now }) => {
      if (!isObject(body)) throw new HttpError(400, 'Enrollment code is required');
      const code = requireText(body, 'code', 'Enrollment code', 64).toUpperCase();
      const deviceName = optionalText(body, 'device_name', 'Device name', 100);
      const at = now();
      return store.tx(() => {
        const row = store.db
          .prepare(
            `SELECT c.*, b.name AS business_name, br.name AS branch_name
               FROM enrollment_codes c
               JOIN businesses b ON b.id = c.business_id
               JOIN branches br ON br.id = c.branch_id
              WHERE c.code = ?`,
          )
          .get(code) as CodeRow | undefined;
        const expired = row?.expires_at ? Date.parse(row.expires_at) <= at.getTime() : false;
        if (!row || expired || (row.uses_left !== null && row.uses_left <= 0)) {
          throw new HttpError(400, 'Invalid or expired enrollment code');
        }
        if (row.uses_left !== null) {
          store.db.prepare('UPDATE enrollment_codes SET uses_left = uses_left - 1 WHERE code = ?').run(code);
        }
        const token = newToken();
        const id = newId();
        store.db
          .prepare(
            `INSERT INTO devices (id, token_hash, business_id, branch_id, device_name, enrolled_at)
             VALUES (?, ?, ?, ?, ?, ?)`,
          )
          .run(id, tokenHash(token), row.business_id, row.branch_id, deviceName, at.toISOString());
        const device = {
          device_id: id,
          business_id: row.business_id,
          business_name: row.business_name,
          branch_id: row.branch_id,
          branch_name: row.branch_name,
          device_name: deviceName,
          enrolled_at: at.toISOString(),
        };
        return { status: 201, body: { status: 'success', message: 'Device enrolled', token, ...device, data: device } };
      });
    },
    { open: true },
  );
}
