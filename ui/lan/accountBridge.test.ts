// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The account and cloud kinds as the hub sends them: what the phone gets back through the
// bridge's one answer per request.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { bridgeHarness, type BridgeHarness } from './testing/bridgeHarness';

const cloud = devcloudPerFile();
let h: BridgeHarness;

const ABEBE = { id: 'user-abebe', full_name: 'Abebe Kebede', username: 'abebe', role: 'cafe_waiter' };

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  h = await bridgeHarness(cloud);
});

afterEach(async () => {
  await (await import('./accountHandlers')).accountBackgroundWork();
  h.dispose();
  vi.restoreAllMocks();
});

describe('account kinds through the bridge', () => {
  it("answers the cloud's refusal with its status and code, and a queued change as success", async () => {
    await cloud.fault({ status: 409, method: 'PUT', path: '/api/auth/profile/**', body: { status: 'error', error: 'username_taken', message: 'Username is already taken' }, times: 1 });
    const refused = await h.ask('update_profile', { waiter_id: ABEBE.id, input: { full_name: 'Abebe', username: 'taken' } });
    expect(refused).toMatchObject({ ok: false, status: 409, body: { error: 'username_taken', message: 'Username is already taken', extra: null } });
    await cloud.fault({ mode: 'down', path: '/api/users/**' });
    const pin = await h.ask('change_pin', { waiter_id: ABEBE.id, input: { current_pin: '3333', new_pin: '4321' } });
    expect(pin).toMatchObject({ ok: true, body: { ok: true, queued: true } });
  });

  it("refuses a receipt check on another waiter's order and online access without an encrypted hub", async () => {
    await h.layer.rows.upsertRow('orders', { id: 'o-sara', waiter_id: 'user-sara', status: 'pending', total_amount: 10, synced: 1 });
    const receipt = await h.ask('verify_receipt', { waiter: ABEBE, order_id: 'o-sara', input: { reference: 'FT1', payment_method: 'cbe', verified: true } });
    expect(receipt).toMatchObject({ ok: false, status: 403, body: { error: 'not_your_order', message: 'You can only check payments for your own orders' } });
    // This hub answers no status: it cannot be shown to run TLS.
    const access = await h.ask('online_access', { waiter: ABEBE, phone_id: 'ph-1' });
    expect(access).toMatchObject({ ok: false, status: 503, body: { error: 'offline' } });
    expect((await cloud.log()).filter((e) => e.path.includes('/precheck') || e.path.includes('/waiter-phones'))).toEqual([]);
  });
});
