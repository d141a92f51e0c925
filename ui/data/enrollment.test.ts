// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Device enrollment against a real devcloud process.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { redacted } from '../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from './testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;

beforeEach(async () => {
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
});
afterEach(() => {
  vi.restoreAllMocks();
  layer?.dispose();
});

function storedRows() {
  return layer.bridge.connection().prepare('SELECT * FROM device_enrollment').all() as Record<string, unknown>[];
}

async function enrollRequests() {
  return (await cloud.log()).filter((e) => e.method === 'POST' && e.path === '/api/devices/enroll');
}

describe('enrollDevice', () => {
  it('exchanges a good code (sent trimmed) for a token and stores the one row', async () => {
    const code = cloud.demo.enrollment_code;
    const e = await layer.enrollment.enrollDevice(`  ${code} `, '  Front Counter POS ');
    expect(e).toMatchObject({ businessId: cloud.demo.business.id, branchId: cloud.demo.branch.id, deviceName: 'Front Counter POS' });
    expect(e.token).toMatch(/^[0-9a-f]{64}$/);
    expect(Date.parse(e.enrolledAt)).not.toBeNaN();
    expect(layer.enrollment.isEnrolled()).toBe(true);
    expect(layer.enrollment.getEnrollment()).toEqual(e);
    expect(storedRows()).toEqual([
      {
        id: 1,
        token: e.token,
        business_id: cloud.demo.business.id,
        branch_id: cloud.demo.branch.id,
        device_name: 'Front Counter POS',
        enrolled_at: e.enrolledAt,
      },
    ]);
    const [sent] = await enrollRequests();
    expect(sent.body).toEqual({ code: redacted(code), device_name: 'Front Counter POS' });
    // The token works: the cloud knows this device.
    const users = await cloud.api('GET', '/users', { token: e.token });
    expect(users.status).toBe(200);
  });

  it('leaves a blank device name out and stores it as null; a second enrollment replaces the row', async () => {
    const first = await layer.enrollment.enrollDevice(cloud.demo.enrollment_code, '   ');
    expect(first.deviceName).toBeNull();
    const second = await layer.enrollment.enrollDevice(cloud.demo.enrollment_code, 'Bar');
    const sent = await enrollRequests();
    expect(Object.keys(sent[0].body)).toEqual(['code']);
    expect(storedRows()).toHaveLength(1);
    expect(storedRows()[0]).toMatchObject({ id: 1, token: second.token, device_name: 'Bar' });
    expect(second.token).not.toBe(first.token);
  });

  it('refuses an empty code without asking the cloud', async () => {
    for (const code of ['', '   ']) {
      await expect(layer.enrollment.enrollDevice(code)).rejects.toThrow('Enrollment code is required');
    }
    expect(await enrollRequests()).toEqual([]);
  });

  it('passes a refused code on with the cloud message and stores nothing', async () => {
    const err = await layer.enrollment.enrollDevice('WRONG-CODE').catch((e) => e);
    expect(err.response.status).toBe(400);
    expect(err.response.data.message).toBe('Invalid or expired enrollment code');
    expect(layer.enrollment.isEnrolled()).toBe(false);
    expect(storedRows()).toEqual([]);
  });

  it('fails without an answer while the cloud is down, and stores nothing', async () => {
    await cloud.fault({ mode: 'down' });
    const err = await layer.enrollment.enrollDevice(cloud.demo.enrollment_code).catch((e) => e);
    expect(err.response).toBeUndefined();
    expect(layer.api.isRetryableError(err)).toBe(true);
    expect(layer.enrollment.isEnrolled()).toBe(false);
    expect(storedRows()).toEqual([]);
    expect((await enrollRequests())[0].fault).toBe('down');
  });

  it('refuses an answer without a token', async () => {
    await cloud.fault({ method: 'POST', path: '/api/devices/enroll', status: 200, body: { status: 'success', business_id: 'b' } });
    await expect(layer.enrollment.enrollDevice(cloud.demo.enrollment_code)).rejects.toThrow('Enrollment failed: no token returned');
    expect(layer.enrollment.isEnrolled()).toBe(false);
    expect(storedRows()).toEqual([]);
  });

  it('keeps the earlier enrollment when the new one cannot be stored', async () => {
    const first = await layer.enrollment.enrollDevice(cloud.demo.enrollment_code, 'Front');
    const conn = layer.bridge.connection();
    conn.exec(`CREATE TRIGGER refuse_enrollment BEFORE UPDATE ON device_enrollment BEGIN SELECT RAISE(ABORT, 'disk full'); END`);
    const err = await layer.enrollment.enrollDevice(cloud.demo.enrollment_code, 'Back').catch((e) => e);
    expect(String(err)).toContain('disk full');
    expect(layer.enrollment.getEnrollment()).toEqual(first);
    expect(storedRows()[0]).toMatchObject({ token: first.token, device_name: 'Front' });
  });
});

describe('loadEnrollment', () => {
  function enrollmentSelects() {
    return layer.bridge.calls.filter((c) => c.cmd === 'plugin:sql|select' && String(c.args.query).includes('device_enrollment'));
  }

  it('reads the table once for concurrent callers and after a restart', async () => {
    const saved = await layer.enrollment.enrollDevice(cloud.demo.enrollment_code, 'Front');
    // A new start of the UI over the same database file.
    const first = layer;
    first.bridge.close();
    const again = await freshCloudLayer({ apiBase: cloud.apiBase, dir: first.bridge.dir });
    layer = again;
    try {
      expect(layer.enrollment.getEnrollment()).toBeNull();
      const [a, b, c] = await Promise.all([
        layer.enrollment.loadEnrollment(),
        layer.enrollment.loadEnrollment(),
        layer.enrollment.loadEnrollment(),
      ]);
      expect(a).toEqual(saved);
      expect(b).toBe(a);
      expect(c).toBe(a);
      expect(enrollmentSelects()).toHaveLength(1);
      expect(layer.enrollment.getDeviceToken()).toBe(saved.token);
    } finally {
      again.dispose();
      first.dispose();
      layer = undefined as unknown as FreshCloudLayer;
    }
  });

  it('treats an unreadable table as not enrolled and says so', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    layer.bridge.connection().exec('DROP TABLE device_enrollment');
    expect(await layer.enrollment.loadEnrollment()).toBeNull();
    expect(layer.enrollment.isEnrolled()).toBe(false);
    expect(errors.mock.calls[0][0]).toBe('[deviceToken] Failed to load enrollment:');
  });

  it('blocks every call but enrollment and health again after clearEnrollment', async () => {
    await layer.enrollment.enrollDevice(cloud.demo.enrollment_code);
    await layer.api.api.get('/users');
    await layer.enrollment.clearEnrollment();
    expect(storedRows()).toEqual([]);
    const err = await layer.api.api.get('/users').catch((e) => e);
    expect(layer.api.isCancelled(err)).toBe(true);
    expect(err.message).toBe('Blocked /users: device is not enrolled yet');
    await layer.api.api.get('/health');
    await layer.enrollment.enrollDevice(cloud.demo.enrollment_code);
    await layer.api.api.get('/users');
    const paths = (await cloud.log()).map((e) => `${e.method} ${e.path}`);
    expect(paths).toEqual([
      'POST /api/devices/enroll',
      'GET /api/users',
      'GET /api/health',
      'POST /api/devices/enroll',
      'GET /api/users',
    ]);
  });
});
