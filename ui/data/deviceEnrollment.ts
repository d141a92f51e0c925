// The device's enrollment: the stored row (device_enrollment, id 1) and the copy the rest of the UI
// reads. The exchange of a code for a token is in enrollDevice.ts, which sits above the API client.
// The token is a secret: it is sent only as the x-device-token header and never logged.
import { ne } from 'drizzle-orm';
import { getDb } from './db';
import { logError } from './safeLog';
import { deviceEnrollment } from './schema';
import { setDeviceTokenForRedaction } from './secretsInMemory';

export interface DeviceEnrollment {
  token: string;
  businessId: string;
  branchId: string;
  deviceName: string | null;
  enrolledAt: string;
}

export const ENROLLMENT_ROW_ID = 1;

let cached: DeviceEnrollment | null = null;
let load: Promise<DeviceEnrollment | null> | null = null;
// Bumped by every save or clear, so an older read that finishes late cannot undo them.
let generation = 0;

function setCached(value: DeviceEnrollment | null) {
  cached = value;
  setDeviceTokenForRedaction(value?.token ?? null);
}

function fromRow(row: Record<string, unknown> | undefined): DeviceEnrollment | null {
  if (!row) return null;
  const token = typeof row.token === 'string' ? row.token : '';
  if (!token) return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
  return {
    token,
    businessId: text(row.business_id),
    branchId: text(row.branch_id),
    deviceName: typeof row.device_name === 'string' && row.device_name !== '' ? row.device_name : null,
    enrolledAt: text(row.enrolled_at),
  };
}

export function loadEnrollment(): Promise<DeviceEnrollment | null> {
  if (load) return load;
  const startedAt = generation;
  load = (async () => {
    try {
      const db = await getDb();
      const rows = await db.select().from(deviceEnrollment).orderBy(deviceEnrollment.id).limit(1);
      const found = fromRow(rows[0] as Record<string, unknown> | undefined);
      if (generation === startedAt) setCached(found);
      return generation === startedAt ? found : cached;
    } catch (e) {
      logError('[deviceToken] Failed to load enrollment:', e);
      return generation === startedAt ? null : cached;
    }
  })();
  return load;
}

export function getEnrollment(): DeviceEnrollment | null {
  return cached;
}

export function getDeviceToken(): string | null {
  return cached?.token ?? null;
}

export function isEnrolled(): boolean {
  return !!cached?.token;
}

// Effective at once; the row is then written. One upsert on row 1 replaces the enrollment, so a
// stop between two statements can never leave the till without its token. When the write fails
// the previous enrollment is back in force and the failure reaches the caller.
export async function saveEnrollment(enrollment: DeviceEnrollment): Promise<void> {
  const before = { cached, load };
  generation++;
  const mine = generation;
  setCached(enrollment);
  load = Promise.resolve(enrollment);
  try {
    const db = await getDb();
    const values = {
      token: enrollment.token,
      business_id: enrollment.businessId || null,
      branch_id: enrollment.branchId || null,
      device_name: enrollment.deviceName ?? null,
      enrolled_at: enrollment.enrolledAt || null,
    };
    await db
      .insert(deviceEnrollment)
      .values({ id: ENROLLMENT_ROW_ID, ...values })
      .onConflictDoUpdate({ target: deviceEnrollment.id, set: values });
    await db.delete(deviceEnrollment).where(ne(deviceEnrollment.id, ENROLLMENT_ROW_ID));
  } catch (e) {
    if (generation === mine) {
      setCached(before.cached);
      load = before.load;
    }
    throw e;
  }
}

export async function clearEnrollment(): Promise<void> {
  generation++;
  setCached(null);
  load = Promise.resolve(null);
  const db = await getDb();
  await db.delete(deviceEnrollment);
}
