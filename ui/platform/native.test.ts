import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Native = typeof import('./native');

async function fresh(): Promise<Native> {
  vi.resetModules();
  return import('./native');
}

// A stand-in for the till window's script-message handler: answers like the native side does.
function fakeWindowHandler(answer: (msg: { cmd: string; args: Record<string, unknown> }) => unknown) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  window.webkit = {
    messageHandlers: {
      till: {
        postMessage: async (raw: string) => {
          const msg = JSON.parse(raw);
          calls.push(msg);
          try {
            return JSON.stringify({ ok: true, value: await answer(msg) });
          } catch (e) {
            return JSON.stringify({ ok: false, error: String(e) });
          }
        },
      },
    },
  };
  return calls;
}

beforeEach(() => {
  sessionStorage.clear();
  history.replaceState(null, '', '/');
});

afterEach(() => {
  delete window.webkit;
  delete window.__TILL_EVENT__;
});

describe('native bridge', () => {
  it('rejects every call outside the till', async () => {
    const native = await fresh();
    expect(native.isDesktopShell()).toBe(false);
    await expect(native.invoke('lan_status')).rejects.toBe(native.NOT_IN_SHELL);
  });

  it('carries commands, results and error texts through the window handler', async () => {
    const calls = fakeWindowHandler(({ cmd }) => {
      if (cmd === 'plugin:app|version') return '0.6.13';
      if (cmd === 'plugin:sql|execute') return [1, 7];
      throw 'no such table: nope';
    });
    const native = await fresh();
    expect(native.isDesktopShell()).toBe(true);
    await expect(native.appVersion()).resolves.toBe('0.6.13');
    await expect(native.sql.execute('sqlite:cafe_local.db', 'INSERT ...', [12])).resolves.toEqual([1, 7]);
    await expect(native.sql.select('sqlite:cafe_local.db', 'SELECT * FROM nope')).rejects.toBe('no such table: nope');
    expect(calls[1]).toEqual({ cmd: 'plugin:sql|execute', args: { db: 'sqlite:cafe_local.db', query: 'INSERT ...', values: [12] } });
  });

  it('routes events to their listener and stops after unlisten', async () => {
    let nextId = 40;
    const calls = fakeWindowHandler(({ cmd }) => (cmd === 'plugin:event|listen' ? ++nextId : null));
    const native = await fresh();
    const seen: unknown[] = [];
    const stop = await native.listen('lan://request', (e) => seen.push(e.payload));
    const other = await native.listen('lan://device-paired', () => seen.push('wrong'));
    window.__TILL_EVENT__!({ type: 'event', event: 'lan://request', id: 41, payload: { req_id: 'r1' } });
    window.__TILL_EVENT__!(JSON.stringify({ type: 'event', event: 'lan://request', id: 41, payload: 2 }));
    expect(seen).toEqual([{ req_id: 'r1' }, 2]);
    await stop();
    window.__TILL_EVENT__!({ type: 'event', event: 'lan://request', id: 41, payload: 3 });
    expect(seen).toHaveLength(2);
    expect(calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'lan://request', eventId: 41 } });
    await other();
  });

  it('passes the updater check and reports the download events of its own channel', async () => {
    let channel = '';
    const calls = fakeWindowHandler(async ({ cmd, args }) => {
      if (cmd === 'plugin:event|listen') return 7;
      if (cmd === 'plugin:updater|check') return { rid: 3, currentVersion: '0.6.13', version: '0.7.0', date: null, body: null, rawJson: {} };
      if (cmd === 'plugin:updater|download_and_install') {
        channel = String(args.onEvent);
        window.__TILL_EVENT__!({ type: 'event', event: channel, id: 7, payload: { event: 'Started', data: { contentLength: 10 } } });
        window.__TILL_EVENT__!({ type: 'event', event: channel, id: 7, payload: { event: 'Progress', data: { chunkLength: 10 } } });
        window.__TILL_EVENT__!({ type: 'event', event: channel, id: 7, payload: { event: 'Finished' } });
        throw 'The update package does not match its signature (damaged or tampered with)';
      }
      return null;
    });
    const native = await fresh();
    const found = await native.updater.check({ headers: [['x-device-token', 't']], allowDowngrades: true, timeout: 30000 });
    expect(found?.rid).toBe(3);
    expect(calls[0]).toEqual({
      cmd: 'plugin:updater|check',
      args: { headers: [['x-device-token', 't']], allowDowngrades: true, timeout: 30000 },
    });
    const seen: unknown[] = [];
    await expect(native.updater.downloadAndInstall(3, (e) => seen.push(e.event))).rejects.toMatch('does not match its signature');
    expect(seen).toEqual(['Started', 'Progress', 'Finished']);
    expect(calls.find((c) => c.cmd === 'plugin:event|listen')?.args).toEqual({ event: channel });
    expect(calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: channel, eventId: 7 } });
  });

  it('takes the browser-mode token from the address and keeps it for the tab', async () => {
    history.replaceState(null, '', '/dashboard?token=abc123&x=1#top');
    const native = await fresh();
    expect(native.isDesktopShell()).toBe(true);
    expect(location.search).toBe('?x=1');
    expect(location.hash).toBe('#top');
    expect(sessionStorage.getItem(native.BROWSER_TOKEN_KEY)).toBe('abc123');

    history.replaceState(null, '', '/dashboard');
    const again = await fresh();
    expect(again.isDesktopShell()).toBe(true); // a reload finds the kept token
  });
});

// A stand-in for browser mode's socket to the till: answers calls through `server`, and can be
// refused or dropped the way a till that exits drops it.
class FakeSocket {
  static readonly OPEN = 1;
  static sockets: FakeSocket[] = [];
  static accepting = true;
  static server: (msg: { id: number; cmd: string; args: Record<string, unknown> }) => unknown = () => null;
  readyState = 0;
  sent: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((ev: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.sockets.push(this);
    const accept = FakeSocket.accepting;
    void Promise.resolve().then(() => {
      if (accept) {
        this.readyState = 1;
        this.onopen?.();
      } else {
        this.readyState = 3;
        this.onerror?.();
        this.onclose?.();
      }
    });
  }
  send(text: string) {
    const msg = JSON.parse(text);
    this.sent.push(msg);
    void Promise.resolve().then(() =>
      this.onmessage?.({ data: JSON.stringify({ type: 'reply', id: msg.id, ok: true, value: FakeSocket.server(msg) }) }),
    );
  }
  // The till went away: the socket closes without a goodbye.
  drop() {
    this.readyState = 3;
    this.onclose?.();
  }
  event(id: number, payload: unknown) {
    this.onmessage?.({ data: JSON.stringify({ type: 'event', event: 'lan://request', id, payload }) });
  }
}

describe('the connection to the native side', () => {
  beforeEach(() => {
    // No till answers a resume unless a test sets one up.
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('connection refused')));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('in browser mode finds a till that started again on its port by trading the old token', async () => {
    vi.stubGlobal('WebSocket', FakeSocket);
    FakeSocket.sockets = [];
    FakeSocket.accepting = true;
    let nextListenerId = 20;
    FakeSocket.server = ({ cmd }) => (cmd === 'plugin:event|listen' ? ++nextListenerId : 'ok');
    const oldToken = 'a'.repeat(64);
    const newToken = 'b'.repeat(64);
    const resumes: (string | null)[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const given = new Headers(init.headers).get('x-till-token');
      resumes.push(given);
      expect(url).toBe('/__till/resume');
      expect(init.method).toBe('POST');
      if (given !== oldToken) return new Response('{}', { status: 403 });
      return new Response(JSON.stringify({ token: newToken }), { status: 200 });
    });
    history.replaceState(null, '', `/dashboard?token=${oldToken}`);
    const native = await fresh();
    const states: string[] = [];
    native.subscribeNativeConnection((s) => states.push(s));
    const seen: unknown[] = [];
    await native.listen('lan://request', (e) => seen.push(e.payload));

    // The till restarts: the old token's socket is refused, the new one's taken.
    const RealAccepting = FakeSocket;
    vi.stubGlobal(
      'WebSocket',
      class extends RealAccepting {
        constructor(url: string) {
          FakeSocket.accepting = url.includes(newToken);
          super(url);
        }
      },
    );
    FakeSocket.sockets[0].drop();
    await vi.waitFor(() => expect(FakeSocket.sockets.at(-1)!.url).toContain(newToken));
    await vi.waitFor(() => expect(FakeSocket.sockets.at(-1)!.sent.map((m) => m.cmd)).toEqual(['plugin:event|listen']));
    expect(resumes).toEqual([oldToken]);
    expect(sessionStorage.getItem(native.BROWSER_TOKEN_KEY)).toBe(newToken);
    expect(states).not.toContain('lost');
    FakeSocket.sockets.at(-1)!.event(21, 'stale id');
    FakeSocket.sockets.at(-1)!.event(22, 'after the restart');
    expect(seen).toEqual(['after the restart']);
    await expect(native.invoke('lan_status')).resolves.toBe('ok');
  });

  it('in browser mode stays on the notice when the till refuses the old token for a new one', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('WebSocket', FakeSocket);
    FakeSocket.sockets = [];
    FakeSocket.accepting = true;
    FakeSocket.server = () => 'ok';
    let asked = 0;
    vi.stubGlobal('fetch', async () => {
      asked += 1;
      return new Response('{"error":"forbidden"}', { status: 403 });
    });
    history.replaceState(null, '', `/?token=${'c'.repeat(64)}`);
    const native = await fresh();
    await native.invoke('lan_status');
    FakeSocket.accepting = false;
    FakeSocket.sockets[0].drop();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.nativeConnection()).toBe('lost');
    expect(asked).toBe(1);
    expect(sessionStorage.getItem(native.BROWSER_TOKEN_KEY)).toBe('c'.repeat(64));
  });

  it('in browser mode reports a till that went away, retries further and further apart, and comes back with its listeners', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('WebSocket', FakeSocket);
    FakeSocket.sockets = [];
    FakeSocket.accepting = true;
    let nextListenerId = 10;
    FakeSocket.server = ({ cmd }) => (cmd === 'plugin:event|listen' ? ++nextListenerId : 'ok');
    history.replaceState(null, '', '/dashboard?token=t0k');
    const native = await fresh();
    expect(native.nativeTransportKind()).toBe('browser');
    const states: string[] = [];
    native.subscribeNativeConnection((s) => states.push(s));
    const seen: unknown[] = [];
    const stop = await native.listen('lan://request', (e) => seen.push(e.payload));

    FakeSocket.accepting = false;
    FakeSocket.sockets[0].drop();
    await vi.advanceTimersByTimeAsync(0);
    // One attempt at once, then the notice.
    expect(FakeSocket.sockets).toHaveLength(2);
    expect(states).toEqual(['lost']);
    expect(native.nativeConnection()).toBe('lost');
    // Calls fail at once and open no socket of their own.
    await expect(native.invoke('lan_status')).rejects.toBe(native.TILL_UNREACHABLE);
    expect(FakeSocket.sockets).toHaveLength(2);

    // Retries wait 1 s, 2 s, 5 s, 10 s and then 15 s each: a minute brings six, not a flood.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.sockets).toHaveLength(2 + 6);
    expect(states).toEqual(['lost']);

    FakeSocket.accepting = true;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(states).toEqual(['lost', 'connected']);
    const back = FakeSocket.sockets.at(-1)!;
    expect(back.sent.map((m) => m.cmd)).toEqual(['plugin:event|listen']);
    back.event(12, 'after');
    back.event(11, 'stale id');
    expect(seen).toEqual(['after']);
    await expect(native.invoke('lan_status')).resolves.toBe('ok');
    await stop();
    expect(back.sent.at(-1)).toEqual({ id: expect.any(Number), cmd: 'plugin:event|unlisten', args: { event: 'lan://request', eventId: 12 } });
  });

  it('in browser mode reconnects quietly when only the socket was dropped', async () => {
    vi.stubGlobal('WebSocket', FakeSocket);
    FakeSocket.sockets = [];
    FakeSocket.accepting = true;
    FakeSocket.server = () => 'ok';
    history.replaceState(null, '', '/?token=t0k');
    const native = await fresh();
    const states: string[] = [];
    native.subscribeNativeConnection((s) => states.push(s));
    await native.invoke('lan_status');
    FakeSocket.sockets[0].drop();
    await vi.waitFor(() => expect(FakeSocket.sockets).toHaveLength(2));
    await expect(native.invoke('lan_status')).resolves.toBe('ok');
    expect(states).toEqual([]);
  });

  it.each([
    ['a refused post', () => Promise.reject(new TypeError('handler gone'))],
    ['a dropped call', () => Promise.resolve(undefined)],
  ])('in the window takes %s as the native side gone, once a version probe fails too', async (_, failure) => {
    vi.useFakeTimers();
    let alive = true;
    const posted: string[] = [];
    window.webkit = {
      messageHandlers: {
        till: {
          postMessage: async (raw: string) => {
            posted.push(JSON.parse(raw).cmd);
            return alive ? JSON.stringify({ ok: true, value: 'fine' }) : failure();
          },
        },
      },
    };
    const native = await fresh();
    expect(native.nativeTransportKind()).toBe('window');
    const states: string[] = [];
    const unsubscribe = native.subscribeNativeConnection((s) => states.push(s));
    alive = false;
    await expect(native.invoke('lan_status')).rejects.toBe(native.TILL_UNREACHABLE);
    await vi.advanceTimersByTimeAsync(0);
    expect(posted).toEqual(['lan_status', 'plugin:app|version']);
    expect(states).toEqual(['lost']);

    alive = true;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(states).toEqual(['lost', 'connected']);
    expect(posted).toEqual(['lan_status', 'plugin:app|version', 'plugin:app|version']);
    unsubscribe();
  });

  it('in the window shows nothing for a command that fails while the native side answers', async () => {
    fakeWindowHandler(() => {
      throw 'no such table: nope';
    });
    const native = await fresh();
    const states: string[] = [];
    native.subscribeNativeConnection((s) => states.push(s));
    await expect(native.invoke('plugin:sql|select', {})).rejects.toBe('no such table: nope');
    expect(states).toEqual([]);
    expect(native.nativeConnection()).toBe('connected');
  });
});
