// The one exchange of an administrator's enrollment code for a device token with the cloud.
// The token is a secret: it is sent only as the x-device-token header and never logged.
import { api } from './apiClient';
import { saveEnrollment, type DeviceEnrollment } from './deviceEnrollment';

function answerMember(answer: unknown, name: string): unknown {
  const a = answer as Record<string, unknown> | null | undefined;
  if (!a || typeof a !== 'object') return undefined;
  if (a[name] !== undefined && a[name] !== null) return a[name];
  const inner = a.data as Record<string, unknown> | null | undefined;
  return inner && typeof inner === 'object' ? inner[name] : undefined;
}

export async function enrollDevice(code: string, deviceName?: string | null): Promise<DeviceEnrollment> {
  const trimmedCode = String(code ?? '').trim();
  if (!trimmedCode) throw new Error('Enrollment code is required');
  const name = String(deviceName ?? '').trim();
  const body: Record<string, string> = { code: trimmedCode };
  if (name) body.device_name = name;
  const res = await api.post('/devices/enroll', body);
  const token = answerMember(res.data, 'token');
  if (typeof token !== 'string' || token === '') throw new Error('Enrollment failed: no token returned');
  const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  const enrollment: DeviceEnrollment = {
    token,
    businessId: text(answerMember(res.data, 'business_id')),
    branchId: text(answerMember(res.data, 'branch_id')),
    deviceName: name || null,
    enrolledAt: new Date().toISOString(),
  };
  await saveEnrollment(enrollment);
  return enrollment;
}
