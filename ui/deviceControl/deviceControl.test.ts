// The device-control loop against a real devcloud: its command queue, the posted results, status
// reports and remote-support uploads, with the native side faked and the timers in the test's hand.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fingerprint, redacted } from '../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { openHarness, type Harness } from './testing/deviceControlHarness';
import { WAIT } from '../data/testing/wait';


const cloud = devcloudPerFile();
let h: Harness;

afterEach(() => {
  h?.dispose();
});

async function results() {
  const list = await cloud.deviceCommands(h.deviceId);
  return Object.fromEntries(list.map((c) => [c.id, { ok: c.ok, result: c.result, posts: c.result_posts }]));
}

const UPDATE_OFFER = { rid: 7, currentVersion: '0.6.13', version: '9.9.9', date: null, body: 'Notes', rawJson: {} };

describe('remote commands from the queue', () => {
  it('runs each command type once and posts its result', async () => {
    h = await openHarness(cloud);
    h.layer.session.setSessionUser({ id: 'u-anna', role: 'cashier', username: 'anna' });
    h.layer.cache.cacheSet('menu:all', [1, 2, 3]);
    h.native['plugin:updater|check'] = () => UPDATE_OFFER;
    let setupArgs: Record<string, unknown> | null = null;
    h.native.remote_support_setup = (args) => {
      setupArgs = args;
      return { supported: true, bundled: false, installed: true, id: '123456789', version: '1.4.1' };
    };
    let resultBeforeRestart: unknown = 'not asked';
    h.native['plugin:process|restart'] = async () => {
      resultBeforeRestart = (await results()).c8;
      return null;
    };

    const queue: [string, string, unknown?][] = [
      ['c1', 'refresh_status'],
      ['c2', 'sync_now'],
      ['c3', 'clear_cache'],
      ['c4', 'show_message', { message: 'Hello\nthere' }],
      ['c5', 'install_update'],
      ['c6', 'sign_out'],
      ['c7', 'remote_support_setup', { host: 'rd.example.com', key: 'abc=', relay: '', api: 'https://rd.example.com' }],
      ['c8', 'restart_app'],
      ['c9', 'reboot'],
    ];
    for (const [id, type, payload] of queue) await cloud.queueCommand(h.deviceId, type, payload, { id, quiet: true });

    await h.dc.refreshDeviceControl();
    const got = await results();
    const messages = Object.fromEntries(Object.entries(got).map(([id, r]) => [id, [r.ok, r.result.message, r.posts]]));
    expect(messages).toEqual({
      c1: [true, 'Status reported', 1],
      c2: [true, 'Sync finished', 1],
      c3: [true, 'Cache cleared', 1],
      c4: [true, 'Shown on screen', 1],
      c5: [true, 'Installing v9.9.9', 1],
      c6: [true, 'Signed out anna', 1],
      c7: [true, 'Remote support ready (RustDesk ID 123456789)', 1],
      c8: [true, 'Restarting', 1],
      c9: [false, 'Unknown command "reboot" — update the app', 1],
    });
    expect(typeof got.c2.result.unsynced_count).toBe('number');

    // What each command did besides its result.
    expect(h.layer.cache.cacheGet('menu:all')).toBeUndefined();
    expect(h.dispatched).toEqual(['kavrel:remote-install-update', 'kavrel:remote-sign-out']);
    expect(h.messages.getSupportMessages().map((m) => [m.id, m.title, m.message])).toEqual([
      ['c4', 'Message from Kavrel support', 'Hello\nthere'],
      [expect.stringMatching(/^remote-setup-\d+$/), 'Setting up remote support', h.remote.SETUP_MESSAGE_TEXT],
    ]);
    expect(setupArgs).toMatchObject({ host: 'rd.example.com', key: 'abc=', relay: null, api: 'https://rd.example.com' });
    const password = String(setupArgs!.password);
    expect(password).toMatch(/^[A-HJ-NP-Za-km-np-z2-9]{20}$/);
    expect(resultBeforeRestart).toMatchObject({ ok: true, result: { message: 'Restarting' } });
    expect(h.reloads).toBe(0);

    // The set-up's upload carries the password the native side got; the log shows only its
    // fingerprint and the cloud keeps nothing else of it.
    const uploads = await cloud.remoteSupportUploads(h.deviceId);
    const setup = uploads.filter((u) => u.kind === 'setup');
    expect(setup).toEqual([
      expect.objectContaining({ ok: true, rustdesk_id: '123456789', version: '1.4.1', password_fingerprint: fingerprint(password) }),
    ]);
    const logged = (await cloud.log()).filter((e) => e.path === '/api/device-control/me/remote-support' && e.body?.ok === true);
    expect(logged.map((e) => e.body.password)).toEqual([redacted(password)]);
    expect(JSON.stringify(await cloud.log())).not.toContain(password);

    // refresh_status waited for its report; sync_now and the set-up send theirs without waiting.
    await vi.waitFor(async () => expect((await cloud.statusReports(h.deviceId)).length).toBe(3), WAIT);

    // Answered commands are no longer listed: the next pass runs nothing.
    await h.dc.refreshDeviceControl();
    expect(Object.values(await results()).map((r) => r.posts)).toEqual([1, 1, 1, 1, 1, 1, 1, 1, 1]);
  });

  it('outside the desktop app: no update check, no set-up, a page reload for a restart', async () => {
    h = await openHarness(cloud);
    h.setShell(false);
    await cloud.queueCommand(h.deviceId, 'install_update', undefined, { id: 'u1', quiet: true });
    await cloud.queueCommand(h.deviceId, 'remote_support_setup', { host: 'h', key: 'k' }, { id: 's1', quiet: true });
    await cloud.queueCommand(h.deviceId, 'sign_out', undefined, { id: 'o1', quiet: true });
    await cloud.queueCommand(h.deviceId, 'restart_app', undefined, { id: 'r1', quiet: true });
    await h.dc.refreshDeviceControl();
    const got = await results();
    expect([got.u1, got.s1, got.o1, got.r1].map((r) => [r.ok, r.result.message])).toEqual([
      [false, 'Not running in the desktop app'],
      [false, 'Not running in the desktop app'],
      [true, 'Nobody was signed in'],
      [true, 'Restarting'],
    ]);
    expect(h.dispatched).toEqual(['kavrel:remote-sign-out']);
    expect(h.reloads).toBe(1);
    expect(h.calls.map((c) => c.cmd)).not.toContain('plugin:updater|check');
    expect(h.calls.map((c) => c.cmd)).not.toContain('remote_support_setup');
    expect(await cloud.remoteSupportUploads(h.deviceId)).toEqual([]);
  });

  it('install_update with nothing offered, and a failed check', async () => {
    h = await openHarness(cloud);
    await cloud.queueCommand(h.deviceId, 'install_update', undefined, { id: 'n1', quiet: true });
    await h.dc.refreshDeviceControl();
    h.native['plugin:updater|check'] = () => {
      throw 'update service unreachable';
    };
    await cloud.queueCommand(h.deviceId, 'install_update', undefined, { id: 'n2', quiet: true });
    await h.dc.refreshDeviceControl();
    const got = await results();
    expect([got.n1, got.n2].map((r) => [r.ok, r.result.message])).toEqual([
      [true, 'No update offered for this device'],
      [false, 'update service unreachable'],
    ]);
    expect(h.dispatched).toEqual([]);
  });

  it('restart_app with unsynced rows syncs first, then posts, then restarts', async () => {
    h = await openHarness(cloud);
    const order: string[] = [];
    h.env({
      sync: {
        sync: async () => {
          order.push('sync');
          return true;
        },
        syncReport: async () => ({ state: 'complete', cloudReachable: true, tasks: [], pushed: 0, remaining: 0 }),
        getUnsyncedCount: async () => 3,
        isAppOnline: () => true,
        isSyncingInProgress: () => false,
      },
    });
    h.native['plugin:process|restart'] = async () => {
      order.push(`restart after ${JSON.stringify((await results()).r3?.result)}`);
      return null;
    };
    await cloud.queueCommand(h.deviceId, 'restart_app', undefined, { id: 'r3', quiet: true });
    await h.dc.refreshDeviceControl();
    expect(order).toEqual(['sync', 'restart after {"message":"Restarting"}']);
  });

  it('sync_now tells a completed cycle from one that did not run or left changes behind', async () => {
    h = await openHarness(cloud);
    let answer: boolean | 'left' = false;
    h.env({
      sync: {
        sync: async () => answer !== false,
        syncReport: async () =>
          answer === 'left'
            ? { state: 'incomplete', cloudReachable: true, tasks: [{ name: 'payments', pushed: 1, failed: false, remaining: 2 }], pushed: 1, remaining: 2 }
            : answer
              ? { state: 'complete', cloudReachable: true, tasks: [], pushed: 0, remaining: 0 }
              : { state: 'busy', cloudReachable: null, tasks: [], pushed: 0, remaining: 0 },
        getUnsyncedCount: async () => {
          throw new Error('database gone');
        },
        isAppOnline: () => true,
        isSyncingInProgress: () => true,
      },
    });
    await cloud.queueCommand(h.deviceId, 'sync_now', undefined, { id: 's-busy', quiet: true });
    await h.dc.refreshDeviceControl();
    answer = true;
    await cloud.queueCommand(h.deviceId, 'sync_now', undefined, { id: 's-done', quiet: true });
    await h.dc.refreshDeviceControl();
    answer = 'left';
    await cloud.queueCommand(h.deviceId, 'sync_now', undefined, { id: 's-left', quiet: true });
    await h.dc.refreshDeviceControl();
    const got = await results();
    expect(got['s-busy'].result).toMatchObject({ message: 'A sync was already running', unsynced_count: null });
    expect(got['s-done'].result).toMatchObject({ message: 'Sync finished', unsynced_count: null });
    // Changes left behind are not a finished sync.
    expect([got['s-left'].ok, got['s-left'].result.message]).toEqual([false, 'Sync incomplete. 2 changes not sent: 2 payments.']);
  });
});

describe('the ran-ledger', () => {
  it('answers a repeat with the recorded outcome, successful or not', async () => {
    h = await openHarness(cloud);
    h.setShell(false);
    await cloud.queueCommand(h.deviceId, 'show_message', { title: 'Hi', message: 'once' }, { id: 'm1', quiet: true });
    await cloud.queueCommand(h.deviceId, 'install_update', undefined, { id: 'i1', quiet: true });
    await h.dc.refreshDeviceControl();
    // The cloud lists them again (as after a lost result).
    for (const id of ['m1', 'i1']) await h.commands.runRemoteCommand({ id, type: id === 'm1' ? 'show_message' : 'install_update', payload: { title: 'Hi', message: 'once' } });
    const got = await results();
    expect([got.m1, got.i1].map((r) => [r.ok, r.result.message, r.posts])).toEqual([
      [true, 'Already ran on this device: Shown on screen', 2],
      [false, 'Already ran on this device: Not running in the desktop app', 2],
    ]);
    expect(h.messages.getSupportMessages()).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem('device_remote_commands_ran_v1')!)).toEqual([
      { id: 'm1', ok: true, result: { message: 'Shown on screen' } },
      { id: 'i1', ok: false, result: { message: 'Not running in the desktop app' } },
    ]);
  });

  it('a run the app never finished, or an id of an older version, is answered as unknown and not run again', async () => {
    h = await openHarness(cloud, {
      beforeLoad: () => {
        localStorage.setItem('device_remote_commands_ran_v1', JSON.stringify(['old-plain', { id: 'half' }, { id: 'setup-half' }, 42]));
      },
    });
    h.layer.session.setSessionUser({ id: 'u1', role: 'cashier', username: 'anna' });
    await cloud.queueCommand(h.deviceId, 'clear_cache', undefined, { id: 'old-plain', quiet: true });
    await cloud.queueCommand(h.deviceId, 'sign_out', undefined, { id: 'half', quiet: true });
    await cloud.queueCommand(h.deviceId, 'remote_support_setup', { host: 'h', key: 'k' }, { id: 'setup-half', quiet: true });
    await cloud.queueCommand(h.deviceId, 'show_message', { message: 'numbered' }, { id: '42', quiet: true });
    h.layer.cache.cacheSet('kept', 1);
    await h.dc.refreshDeviceControl();
    const got = await results();
    const unknown = 'Already started on this device, but the app stopped before it finished — its outcome is unknown';
    expect(['old-plain', 'half', 'setup-half', '42'].map((id) => [got[id].ok, got[id].result.message])).toEqual([
      [false, unknown],
      [false, unknown],
      [false, 'Setup was interrupted before it finished — run Set up again'],
      [false, unknown],
    ]);
    expect(h.layer.cache.cacheGet('kept')).toBe(1);
    expect(h.dispatched).toEqual([]);
    expect(h.calls.map((c) => c.cmd)).not.toContain('remote_support_setup');
    expect(h.messages.getSupportMessages()).toEqual([]);
  });

  it('keeps the newest 300 entries', async () => {
    const old = Array.from({ length: 300 }, (_, i) => (i % 2 ? `old-${i}` : { id: `old-${i}`, ok: true, result: { message: 'x' } }));
    h = await openHarness(cloud, {
      beforeLoad: () => localStorage.setItem('device_remote_commands_ran_v1', JSON.stringify(old)),
    });
    await h.commands.runRemoteCommand({ id: 'fresh', type: 'clear_cache' });
    const stored = JSON.parse(localStorage.getItem('device_remote_commands_ran_v1')!);
    expect(stored).toHaveLength(300);
    expect(stored[0]).toEqual({ id: 'old-1' });
    expect(stored[299]).toEqual({ id: 'fresh', ok: true, result: { message: 'Cache cleared' } });
    expect(h.ledger.hasRunRemoteCommand('old-0')).toBe(false);
    expect(h.ledger.hasRunRemoteCommand('old-1')).toBe(true);
  });

  it('reads a stored value that is not a list as an empty ledger', async () => {
    h = await openHarness(cloud, { beforeLoad: () => localStorage.setItem('device_remote_commands_ran_v1', '{"a":1}') });
    expect(h.ledger.ranLedgerIds()).toEqual([]);
    const { readStoredJson } = await import('./storedJson');
    const cases: [string | null, unknown][] = [
      [null, 'fb'],
      ['', 'fb'],
      ['not json', 'fb'],
      ['[1,"a"]', [1, 'a']],
    ];
    for (const [raw, want] of cases) {
      if (raw === null) localStorage.removeItem('k');
      else localStorage.setItem('k', raw);
      expect(readStoredJson('k', 'fb'), String(raw)).toEqual(want);
    }
  });
});

describe('the poll', () => {
  it('starts once: a pass at once, every minute, on notices and reconnects; reports at 15 s and every 5 minutes', async () => {
    h = await openHarness(cloud);
    h.dc.startDeviceControl();
    h.dc.startDeviceControl();
    await vi.waitFor(async () => expect(await h.gets()).toBe(1), WAIT);
    expect(h.notices).toHaveLength(1);
    expect(h.reconnects).toHaveLength(1);
    expect(
      h.timers
        .pending()
        .map((t) => [t.at - h.timers.now(), t.every])
        .sort((a, b) => Number(a[0]) - Number(b[0])),
    ).toEqual([
      [15_000, null],
      [60_000, 60_000],
      [300_000, 300_000],
    ]);

    h.timers.advance(15_000);
    await vi.waitFor(async () => expect(await cloud.statusReports(h.deviceId)).toHaveLength(1), WAIT);
    h.timers.advance(45_000);
    await vi.waitFor(async () => expect(await h.gets()).toBe(2), WAIT);
    await h.notices[0]();
    await vi.waitFor(async () => expect(await h.gets()).toBe(3), WAIT);
    await h.reconnects[0]();
    await vi.waitFor(async () => expect(await h.gets()).toBe(4), WAIT);
    h.timers.advance(240_000);
    await vi.waitFor(async () => expect(await cloud.statusReports(h.deviceId)).toHaveLength(2), WAIT);
  });

  it('a notice during a pass gives exactly one more pass', async () => {
    let notices = 0;
    let real: import('../data/realtimeClient').RealtimeClient | null = null;
    h = await openHarness(cloud, {
      realtime: {
        subscribeDeviceControl: (fn) =>
          real!.subscribeDeviceControl(() => {
            notices++;
            return fn();
          }),
        subscribeReconnect: (fn) => real!.subscribeReconnect(fn),
      },
      beforeLoad: async () => {
        const fresh = await import('../data/realtimeClient');
        real = fresh.createRealtimeClient({ events: new EventTarget() });
      },
    });
    try {
      await cloud.fault({ mode: 'hold', method: 'GET', path: '/api/device-control/me', times: 1 });
      await cloud.queueCommand(h.deviceId, 'clear_cache', undefined, { id: 'during', quiet: true });
      h.dc.startDeviceControl();
      await vi.waitFor(async () => expect(await cloud.held()).toBe(1), WAIT);
      await vi.waitFor(async () => expect((await cloud.realtime()).sockets.length).toBe(1), WAIT);
      // Three notices while the first pass waits for its answer.
      for (let i = 0; i < 3; i++) await cloud.realtimeEmit('device_control', {}, { device: h.deviceId });
      await vi.waitFor(() => expect(notices).toBe(3), WAIT);
      expect(await h.gets()).toBe(1);
      await cloud.release();
      await vi.waitFor(async () => {
        expect(await h.gets()).toBe(2);
        expect(h.dc.deviceControlBusy()).toBe(false);
      }, WAIT);
      expect(await h.gets()).toBe(2);
      // The command ran in the first pass and was not listed in the second.
      expect((await results()).during).toMatchObject({ ok: true, posts: 1 });
    } finally {
      real!.dispose();
    }
  });

  it('a failed fetch applies nothing and the next pass goes on', async () => {
    h = await openHarness(cloud);
    await cloud.setDeviceControl(h.deviceId, { update_required: true, min_version: '1.0.0', quiet: true });
    await cloud.fault({ method: 'GET', path: '/api/device-control/me', status: 500, times: 1 });
    await h.dc.refreshDeviceControl();
    expect(h.requirement.getUpdateRequirement()).toEqual({ required: false, min_version: null });
    await h.dc.refreshDeviceControl();
    expect(h.requirement.getUpdateRequirement()).toEqual({ required: true, min_version: '1.0.0' });
  });
});

describe('till code and peer key', () => {
  const KEY_A = '00112233445566778899aabbccddeeff';
  const KEY_B = 'AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899';

  it('keeps well-formed values, ignores malformed ones and passes only a changed key or till code to the hub', async () => {
    h = await openHarness(cloud);
    const printed: string[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
        printed.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a) ?? String(a))).join(' '));
      });
    }
    const hubKeys = () => h.calls.filter((c) => c.cmd === 'lan_set_peer_key').map((c) => c.args.key);
    const steps: [Record<string, unknown>, string | null, string | null, unknown[]][] = [
      [{ till_code: ' ab ', peer_key: KEY_A }, 'AB', KEY_A, [KEY_A]],
      [{ till_code: 'ABCD', peer_key: KEY_A }, 'AB', KEY_A, [KEY_A]],
      [{ till_code: 'A1', peer_key: KEY_A.slice(1) }, 'AB', KEY_A, [KEY_A]],
      // No code set by support: the cloud's own (the first till enrolled is A); the same key with
      // a new code, and the hub is told the code.
      [{ till_code: null, peer_key: KEY_A + '0' }, 'A', KEY_A, [KEY_A, KEY_A]],
      [{ till_code: 'z', peer_key: 'zz' + KEY_A }, 'Z', KEY_A, [KEY_A, KEY_A, KEY_A]],
      [{ till_code: 'xyz', peer_key: KEY_B }, 'XYZ', KEY_B, [KEY_A, KEY_A, KEY_A, KEY_B]],
      [{ till_code: '', peer_key: '' }, 'XYZ', KEY_B, [KEY_A, KEY_A, KEY_A, KEY_B]],
    ];
    for (const [settings, code, key, sent] of steps) {
      await cloud.setDeviceControl(h.deviceId, { ...settings, quiet: true });
      await h.dc.refreshDeviceControl();
      const label = JSON.stringify(settings);
      expect(localStorage.getItem('pos_till_code'), label).toBe(code);
      expect(localStorage.getItem('pos_peer_key'), label).toBe(key);
      expect(hubKeys(), label).toEqual(sent);
    }
    // A failing fetch and a failing hub on the way: the key still never reaches the console.
    await cloud.fault({ method: 'GET', path: '/api/device-control/me', status: 500, times: 1 });
    await h.dc.refreshDeviceControl();
    h.native.lan_set_peer_key = () => {
      throw 'hub not running';
    };
    await cloud.setDeviceControl(h.deviceId, { peer_key: KEY_A, quiet: true });
    await h.dc.refreshDeviceControl();
    expect(localStorage.getItem('pos_peer_key')).toBe(KEY_A);
    expect(printed.join('\n').toLowerCase()).not.toMatch(new RegExp(`${KEY_A}|${KEY_B.toLowerCase()}`));
  });

  it('hands the stored key to the hub at start, and never outside the desktop app', async () => {
    h = await openHarness(cloud, { beforeLoad: () => localStorage.setItem('pos_peer_key', KEY_A) });
    await cloud.setDeviceControl(h.deviceId, { peer_key: KEY_A, quiet: true });
    h.dc.startDeviceControl();
    await vi.waitFor(async () => expect(await h.gets()).toBe(1), WAIT);
    // The stored key at once; then, with the code the cloud gave (A, the first till enrolled), again.
    await vi.waitFor(() => expect(h.calls.filter((c) => c.cmd === 'lan_set_peer_key')).toHaveLength(2), WAIT);
    expect(h.calls.filter((c) => c.cmd === 'lan_set_peer_key').map((c) => c.args)).toEqual([{ key: KEY_A }, { key: KEY_A, tillCode: 'A' }]);

    h.setShell(false);
    h.layer.native.setTransportForTests(null);
    try {
      await h.peerKey.resendPeerKey();
      await h.peerKey.setPeerKey(KEY_B);
    } finally {
      h.layer.native.setTransportForTests({ call: (cmd, args) => h.layer.bridge.call(cmd, args) });
    }
    expect(localStorage.getItem('pos_peer_key')).toBe(KEY_B);
    expect(h.calls.filter((c) => c.cmd === 'lan_set_peer_key')).toHaveLength(2);
  });

  it('a failing hub is ignored', async () => {
    h = await openHarness(cloud);
    h.native.lan_set_peer_key = () => {
      throw "state not managed for field `state` on command `lan_set_peer_key`";
    };
    await h.peerKey.setPeerKey(KEY_A);
    expect(localStorage.getItem('pos_peer_key')).toBe(KEY_A);
  });

  it('applies the update requirement of each answer', async () => {
    h = await openHarness(cloud);
    await cloud.setDeviceControl(h.deviceId, { update_required: true, min_version: '2.0.0', quiet: true });
    await h.dc.refreshDeviceControl();
    expect(h.requirement.getUpdateRequirement()).toEqual({ required: true, min_version: '2.0.0' });
    await cloud.setDeviceControl(h.deviceId, { update_required: false, min_version: null, quiet: true });
    await h.dc.refreshDeviceControl();
    expect(h.requirement.getUpdateRequirement()).toEqual({ required: false, min_version: null });
  });
});

describe('status reports', () => {
  const MEMBERS = ['app_version', 'rustdesk', 'unsynced_count', 'online', 'syncing', 'signed_in_user', 'user_agent', 'screen', 'storage', 'device'];
  const DEVICE = ['computer_name', 'os', 'arch', 'platform', 'platform_version', 'model', 'cpu_cores', 'memory_gb'];

  it('nobody signed in, outside the desktop app: members in order, RustDesk and the machine unknown', async () => {
    h = await openHarness(cloud);
    h.setShell(false);
    await h.status.sendStatusReport();
    const [stored] = await cloud.statusReports(h.deviceId);
    expect(Object.keys(stored.report)).toEqual(MEMBERS);
    expect(Object.keys(stored.report.device)).toEqual(DEVICE);
    expect(stored.report).toMatchObject({
      rustdesk: null,
      signed_in_user: null,
      unsynced_count: 0,
      user_agent: navigator.userAgent,
    });
    expect(stored.report.screen).toMatch(/^(\d+|\?)x(\d+|\?)$/);
    expect(stored.report.device).toMatchObject({ computer_name: null, os: null, arch: null });
    expect(h.calls.map((c) => c.cmd)).not.toContain('device_info');
    expect(h.calls.map((c) => c.cmd)).not.toContain('remote_support_status');
  });

  it('inside the app: the machine, RustDesk without its version, the signed-in user, and the ID uploaded', async () => {
    h = await openHarness(cloud);
    await import('../data/appVersion').then((m) => m.appVersionLoaded);
    h.native.remote_support_status = () => ({ supported: true, bundled: true, installed: true, id: '987 654 321', version: '1.4.1' });
    h.layer.session.setSessionUser({ id: 'u1', role: 'cashier' });
    await h.status.sendStatusReport();
    const [stored] = await cloud.statusReports(h.deviceId);
    expect(Object.keys(stored.report).slice(0, MEMBERS.length)).toEqual(MEMBERS);
    expect(stored.report).toMatchObject({
      app_version: '0.6.13',
      rustdesk: { supported: true, bundled: true, installed: true, id: '987 654 321' },
      signed_in_user: { username: null, role: 'cashier' },
      device: { computer_name: 'counter-1', os: 'linux', arch: 'x86_64' },
    });
    expect(Object.keys(stored.report.rustdesk)).toEqual(['supported', 'bundled', 'installed', 'id']);
    expect(await cloud.remoteSupportUploads(h.deviceId)).toEqual([
      expect.objectContaining({ kind: 'id', rustdesk_id: '987 654 321', version: '1.4.1', ok: null }),
    ]);
  });

  it('failing sources become null and the report still goes', async () => {
    h = await openHarness(cloud);
    h.native.remote_support_status = () => {
      throw 'task failed';
    };
    h.native.device_info = () => {
      throw 'no such command';
    };
    h.env({
      sync: {
        sync: async () => true,
        syncReport: async () => ({ state: 'complete', cloudReachable: true, tasks: [], pushed: 0, remaining: 0 }),
        getUnsyncedCount: async () => {
          throw new Error('locked');
        },
        isAppOnline: () => false,
        isSyncingInProgress: () => false,
      },
    });
    await h.status.sendStatusReport();
    const [stored] = await cloud.statusReports(h.deviceId);
    expect(stored.report).toMatchObject({ rustdesk: null, unsynced_count: null, online: false, device: { computer_name: null, os: null, arch: null } });
  });

  it('a refresh_status whose report the cloud refuses is not reported as done', async () => {
    h = await openHarness(cloud);
    await cloud.fault({ method: 'POST', path: '/api/device-control/me/status', status: 503, times: 1 });
    await cloud.queueCommand(h.deviceId, 'refresh_status', undefined, { id: 'rs', quiet: true });
    await h.dc.refreshDeviceControl();
    expect((await results()).rs).toMatchObject({ ok: false });
  });
});

describe('remote-support set-up', () => {
  it('without an ID yet', async () => {
    h = await openHarness(cloud);
    h.native.remote_support_setup = () => ({ supported: true, bundled: true, installed: true, id: null, version: null });
    await cloud.queueCommand(h.deviceId, 'remote_support_setup', { host: 'rd.example.com', key: 'k', relay: 'relay.example.com' }, { id: 'x1', quiet: true });
    await h.dc.refreshDeviceControl();
    expect((await results()).x1).toMatchObject({ ok: true, result: { message: 'RustDesk configured, but its ID is not available yet' } });
    expect(h.calls.find((c) => c.cmd === 'remote_support_setup')!.args).toMatchObject({ relay: 'relay.example.com', api: null });
    const [upload] = await cloud.remoteSupportUploads(h.deviceId);
    expect(upload).toMatchObject({ kind: 'setup', ok: true, rustdesk_id: null, version: null });
  });

  it('a failure reaches the cloud twice: as the upload and as the result', async () => {
    h = await openHarness(cloud);
    h.native.remote_support_setup = () => {
      throw 'The administrator password prompt was declined';
    };
    await cloud.queueCommand(h.deviceId, 'remote_support_setup', { host: 'rd.example.com', key: 'k' }, { id: 'x2', quiet: true });
    await h.dc.refreshDeviceControl();
    expect((await results()).x2).toMatchObject({ ok: false, result: { message: 'The administrator password prompt was declined' } });
    expect(await cloud.remoteSupportUploads(h.deviceId)).toEqual([
      expect.objectContaining({ kind: 'setup', ok: false, error: 'The administrator password prompt was declined', password_fingerprint: null }),
    ]);
  });

  it('a lost upload of a finished set-up fails the command', async () => {
    h = await openHarness(cloud);
    h.native.remote_support_setup = () => ({ supported: true, bundled: false, installed: true, id: '1', version: '1' });
    await cloud.fault({ method: 'POST', path: '/api/device-control/me/remote-support', status: 500, times: 1 });
    await cloud.queueCommand(h.deviceId, 'remote_support_setup', { host: 'h', key: 'k' }, { id: 'x3', quiet: true });
    await h.dc.refreshDeviceControl();
    expect((await results()).x3).toMatchObject({ ok: false, result: { message: 'Request failed with status code 500' } });
    expect(await cloud.remoteSupportUploads(h.deviceId)).toEqual([
      expect.objectContaining({ ok: false, error: 'Request failed with status code 500' }),
    ]);
  });

  it('the password: 20 letters, each byte modulo 56 of the alphabet', async () => {
    h = await openHarness(cloud);
    const { generateSupportPassword, SUPPORT_PASSWORD_ALPHABET } = await import('./supportPassword');
    expect(SUPPORT_PASSWORD_ALPHABET).toHaveLength(56);
    h.env({ getRandomValues: (b) => b.map((_, i) => [0, 55, 56, 255, 87][i % 5]) });
    expect(generateSupportPassword(5)).toBe('A9Ahh');
    h.env();
    const a = generateSupportPassword();
    expect(a).toHaveLength(20);
    expect(a).not.toBe(generateSupportPassword());
  });
});
