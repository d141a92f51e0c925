// devcloud's device-control routes as a till calls them: scoped to the token's device, bad bodies
// refused with a clear message, the command queue and its results.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { WAIT } from '../data/testing/wait';


const cloud = devcloudPerFile();
let a: { token: string; device_id: string };
let b: { token: string; device_id: string };

beforeEach(async () => {
  a = await cloud.enroll('Till A');
  b = await cloud.enroll('Till B');
});

describe('device-control routes', () => {
  it('lists only this device\'s unanswered commands, oldest first, and takes their results', async () => {
    await cloud.queueCommand(a.device_id, 'show_message', { message: 'one' }, { id: 'a1', quiet: true });
    await cloud.queueCommand(b.device_id, 'sync_now', undefined, { id: 'b1', quiet: true });
    await cloud.queueCommand(a.device_id, 'clear_cache', undefined, { id: 'a2', quiet: true });
    await cloud.setDeviceControl(a.device_id, { till_code: 'AB', peer_key: 'ff'.repeat(16), update_required: true, min_version: '1.2.0', quiet: true });

    const me = await cloud.api('GET', '/device-control/me', { token: a.token });
    expect(me.status).toBe(200);
    expect(me.body).toMatchObject({
      update: { update_required: true, min_version: '1.2.0' },
      till_code: 'AB',
      peer_key: 'ff'.repeat(16),
      commands: [
        { id: 'a1', type: 'show_message', payload: { message: 'one' } },
        { id: 'a2', type: 'clear_cache' },
      ],
    });
    expect('payload' in me.body.commands[1]).toBe(false);

    // Another device's command is not found from this one.
    const foreign = await cloud.api('POST', '/device-control/me/commands/b1/result', { token: a.token, body: { ok: true, result: { message: 'x' } } });
    expect(foreign.status).toBe(404);
    const post = (body: unknown) => cloud.api('POST', '/device-control/me/commands/a1/result', { token: a.token, body });
    expect((await post({ ok: true, result: { message: 'Shown on screen' } })).status).toBe(200);
    // A repeat overwrites and is counted.
    expect((await post({ ok: false, result: { message: 'later' } })).status).toBe(200);
    const [a1] = await cloud.deviceCommands(a.device_id);
    expect(a1).toMatchObject({ ok: false, result: { message: 'later' }, result_posts: 2 });
    const again = await cloud.api('GET', '/device-control/me', { token: a.token });
    expect(again.body.commands.map((c: { id: string }) => c.id)).toEqual(['a2']);
    // B was enrolled second and support set nothing for it: code B, and the branch's key.
    const other = await cloud.api('GET', '/device-control/me', { token: b.token });
    expect(other.body).toMatchObject({ update: { update_required: false, min_version: null }, till_code: 'B', peer_key: 'ff'.repeat(16) });
  });

  it("hands every till of a branch a code in enrolment order and the branch's one peer key", async () => {
    const c = await cloud.enroll('Till C');
    const answers = [];
    for (const t of [b, c, a]) answers.push((await cloud.api('GET', '/device-control/me', { token: t.token })).body);
    expect(answers.map((x) => x.till_code)).toEqual(['B', 'C', 'A']);
    expect(answers[0].peer_key).toMatch(/^[0-9a-f]{64}$/);
    expect(new Set(answers.map((x) => x.peer_key)).size).toBe(1);
    // Support's own values still win.
    await cloud.setDeviceControl(c.device_id, { till_code: 'Z', quiet: true });
    expect((await cloud.api('GET', '/device-control/me', { token: c.token })).body.till_code).toBe('Z');
  });

  it('refuses bad bodies and missing tokens', async () => {
    await cloud.queueCommand(a.device_id, 'clear_cache', undefined, { id: 'c1', quiet: true });
    const cases: [string, unknown, number, string][] = [
      ['/device-control/me/commands/c1/result', undefined, 400, 'A command result must be a JSON object'],
      ['/device-control/me/commands/c1/result', { ok: 'yes', result: {} }, 400, 'ok must be true or false'],
      ['/device-control/me/commands/c1/result', { ok: true }, 400, 'result must be an object'],
      ['/device-control/me/commands/c1/result', { ok: true, result: { message: 5 } }, 400, 'result.message must be text'],
      ['/device-control/me/commands/nope/result', { ok: true, result: {} }, 404, 'Command not found'],
      ['/device-control/me/status', [1, 2], 400, 'A status report must be a JSON object'],
      ['/device-control/me/remote-support', {}, 400, 'rustdesk_id is required'],
      ['/device-control/me/remote-support', { ok: true, rustdesk_id: '1' }, 400, 'password is required'],
      ['/device-control/me/remote-support', { ok: false }, 400, 'error is required'],
      ['/device-control/me/remote-support', { ok: 1, error: 'x' }, 400, 'ok must be true or false'],
    ];
    for (const [route, body, status, message] of cases) {
      const r = await cloud.api('POST', route, { token: a.token, body });
      expect([r.status, r.body?.message], `${route} ${JSON.stringify(body)}`).toEqual([status, message]);
    }
    expect((await cloud.api('GET', '/device-control/me')).status).toBe(401);
    expect((await cloud.statusReports(a.device_id))).toEqual([]);
    expect((await cloud.deviceCommands(a.device_id))[0].result_posts).toBe(0);
  });

  it('keeps the newest status reports', async () => {
    for (let i = 0; i < 23; i++) {
      const r = await cloud.api('POST', '/device-control/me/status', { token: a.token, body: { n: i } });
      expect(r.status).toBe(201);
    }
    const reports = await cloud.statusReports(a.device_id);
    expect(reports.map((r) => r.report.n)).toEqual(Array.from({ length: 20 }, (_, i) => i + 3));
  });

  it('queueing tells the device over the realtime channel', async () => {
    const { io } = await import('socket.io-client');
    const socket = io(`${cloud.origin}/orders`, { auth: { deviceToken: a.token }, transports: ['websocket'], forceNew: true });
    try {
      const notices: unknown[] = [];
      socket.on('device_control', (p: unknown) => notices.push(p));
      await vi.waitFor(() => expect(socket.connected).toBe(true), WAIT);
      const queued = await cloud.queueCommand(a.device_id, 'refresh_status');
      expect(queued).toMatchObject({ type: 'refresh_status', ok: null, result_posts: 0 });
      await vi.waitFor(() => expect(notices).toHaveLength(1), WAIT);
      // Another device's command does not reach this one.
      await cloud.queueCommand(b.device_id, 'refresh_status');
      await cloud.setDeviceControl(a.device_id, { till_code: 'C' });
      await vi.waitFor(() => expect(notices).toHaveLength(2), WAIT);
    } finally {
      socket.disconnect();
    }
  });
});
