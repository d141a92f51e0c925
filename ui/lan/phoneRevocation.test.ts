// Removing a phone's internet access at a real devcloud: an answer, no answer and a refusal told
// apart, and every unconfirmed removal kept in storage and sent again once the till is online.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FaultRule } from '../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import { WAIT } from '../data/testing/wait';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let mod: typeof import('./phoneRevocation');
let timers: ManualTimers;
let stop: (() => void) | null;

beforeEach(async () => {
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  mod = await import('./phoneRevocation');
  timers = manualTimers(Date.now());
  stop = null;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  stop?.();
  mod.stopPhoneRevocationRetry();
  layer.dispose();
  vi.restoreAllMocks();
});

const PHONE_ROUTE = '/api/devices/waiter-phones/*';

async function deletesSeen(): Promise<string[]> {
  return (await cloud.log()).filter((e) => e.method === 'DELETE' && e.fault !== 'down').map((e) => e.path);
}

describe('revokeCloudWaiterPhone', () => {
  const cases: { name: string; fault: FaultRule | null; online?: boolean; outcome: string; kept: boolean; sent: boolean }[] = [
    { name: 'the cloud confirms', fault: { method: 'DELETE', path: PHONE_ROUTE, status: 200, body: { status: 'success' } }, outcome: 'removed', kept: false, sent: true },
    { name: 'the cloud no longer knows the phone (404)', fault: { method: 'DELETE', path: PHONE_ROUTE, status: 404 }, outcome: 'removed', kept: false, sent: true },
    { name: 'the cloud refuses (403)', fault: { method: 'DELETE', path: PHONE_ROUTE, status: 403 }, outcome: 'refused', kept: true, sent: true },
    { name: 'the cloud fails (500)', fault: { method: 'DELETE', path: PHONE_ROUTE, status: 500 }, outcome: 'offline', kept: true, sent: true },
    { name: 'the cloud is down', fault: { mode: 'down', method: 'DELETE', path: PHONE_ROUTE }, outcome: 'offline', kept: true, sent: false },
    { name: 'the till is offline', fault: null, online: false, outcome: 'offline', kept: true, sent: false },
  ];
  it.each(cases)('$name: $outcome', async ({ fault, online, outcome, kept, sent }) => {
    if (fault) await cloud.fault(fault);
    if (online !== undefined) layer.setOnline(online);
    const before = await cloud.lastSeq();
    expect(await mod.revokeCloudWaiterPhone('phone-1')).toBe(outcome);
    expect(mod.pendingPhoneRevocations()).toEqual(kept ? ['phone-1'] : []);
    const seen = (await cloud.log(before)).filter((e) => e.method === 'DELETE' && e.fault !== 'down');
    expect(seen.map((e) => e.path)).toEqual(sent ? ['/api/devices/waiter-phones/phone-1'] : []);
  });

  it('encodes the id into one path segment and trims it', async () => {
    await cloud.fault({ method: 'DELETE', path: PHONE_ROUTE, status: 200, body: { status: 'success' } });
    expect(await mod.revokeCloudWaiterPhone('  a/b c?d  ')).toBe('removed');
    expect(await deletesSeen()).toEqual(['/api/devices/waiter-phones/a%2Fb%20c%3Fd']);
  });

  it.each([
    ['', 'removed'],
    ['   ', 'removed'],
    [null, 'refused'],
    [42, 'refused'],
  ])('answers the id %j with %s without sending or keeping anything', async (id, outcome) => {
    expect(await mod.revokeCloudWaiterPhone(id)).toBe(outcome);
    expect(mod.pendingPhoneRevocations()).toEqual([]);
    expect(await deletesSeen()).toEqual([]);
  });

  it('reads stored junk as no removals, and keeps valid ids once', () => {
    localStorage.setItem(mod.PENDING_PHONE_REVOCATIONS_KEY, '{"not":"a list"}');
    expect(mod.pendingPhoneRevocations()).toEqual([]);
    localStorage.setItem(mod.PENDING_PHONE_REVOCATIONS_KEY, JSON.stringify(['a', 7, null, '', 'a', 'b']));
    expect(mod.pendingPhoneRevocations()).toEqual(['a', 'b']);
    localStorage.setItem(mod.PENDING_PHONE_REVOCATIONS_KEY, 'not json');
    expect(mod.pendingPhoneRevocations()).toEqual([]);
  });
});

describe('resending kept removals', () => {
  it('sends them when the till comes online; 404 and success are done, a refusal stays', async () => {
    stop = mod.startPhoneRevocationRetry(timers);
    layer.setOnline(false);
    for (const id of ['p-ok', 'p-gone', 'p-refused']) expect(await mod.revokeCloudWaiterPhone(id)).toBe('offline');
    expect(await deletesSeen()).toEqual([]);

    await cloud.fault(
      { method: 'DELETE', path: '/api/devices/waiter-phones/p-ok', status: 200, body: { status: 'success' } },
      { method: 'DELETE', path: '/api/devices/waiter-phones/p-gone', status: 404 },
      { method: 'DELETE', path: '/api/devices/waiter-phones/p-refused', status: 403 },
    );
    layer.setOnline(true);
    window.dispatchEvent(new Event('pos-online-status-change'));
    await vi.waitFor(async () => expect(await deletesSeen()).toHaveLength(3), WAIT);
    await vi.waitFor(() => expect(mod.pendingPhoneRevocations()).toEqual(['p-refused']), WAIT);
    expect(await deletesSeen()).toEqual([
      '/api/devices/waiter-phones/p-ok',
      '/api/devices/waiter-phones/p-gone',
      '/api/devices/waiter-phones/p-refused',
    ]);

    // The refusal is tried again a minute later, and is done once the cloud takes it.
    await cloud.clearFaults();
    await cloud.fault({ method: 'DELETE', path: PHONE_ROUTE, status: 200, body: { status: 'success' } });
    timers.advance(mod.PHONE_REVOCATION_RETRY_MS);
    await vi.waitFor(() => expect(mod.pendingPhoneRevocations()).toEqual([]), WAIT);
    expect((await deletesSeen()).slice(3)).toEqual(['/api/devices/waiter-phones/p-refused']);
    expect(timers.pending()).toEqual([]);
  });

  it('sends what an earlier run kept as soon as it starts, and stops at the first unanswered one', async () => {
    localStorage.setItem(mod.PENDING_PHONE_REVOCATIONS_KEY, JSON.stringify(['first', 'second']));
    await cloud.fault({ mode: 'down', method: 'DELETE', path: PHONE_ROUTE, times: 1 });
    stop = mod.startPhoneRevocationRetry(timers);
    await vi.waitFor(() => expect(timers.pending()).toHaveLength(1), WAIT);
    expect(mod.pendingPhoneRevocations()).toEqual(['first', 'second']);

    await cloud.fault({ method: 'DELETE', path: PHONE_ROUTE, status: 404 });
    timers.advance(mod.PHONE_REVOCATION_RETRY_MS);
    await vi.waitFor(() => expect(mod.pendingPhoneRevocations()).toEqual([]), WAIT);
    expect(await deletesSeen()).toEqual(['/api/devices/waiter-phones/first', '/api/devices/waiter-phones/second']);
  });
});
