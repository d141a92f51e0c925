// The UI's one way to the native side: commands (invoke), events (listen), and the shell's
// SQL, process and version operations. Nothing else in the UI knows which transport carries them:
// the till's own window (a script-message handler) or browser mode (a WebSocket on 127.0.0.1
// that needs the per-launch token).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

type EventHandler = (event: NativeEvent<any>) => void;

interface Transport {
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

// The transport in use: the till's own window or browser mode.
export type NativeTransportKind = 'window' | 'browser';

interface WebkitHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, WebkitHandler | undefined> };
    __TILL_EVENT__?: (message: unknown) => void;
  }
}

export const BROWSER_TOKEN_KEY = 'till_browser_token';
export const NOT_IN_SHELL = 'The till’s native side is not available (the page runs outside the till).';
export const TILL_UNREACHABLE = 'The till is not reachable: restart it, or open the address it printed.';
const TILL_CLOSED = 'The connection to the till was closed.';

// ---- whether the native side still answers ----

// 'lost' once the native side stopped answering and a retry at once did not reach it either;
// retries go on further and further apart (never in a tight loop) and the state turns back to
// 'connected' when one gets through.
export type NativeConnection = 'connected' | 'lost';

export const NATIVE_RETRY_DELAYS_MS = [1_000, 2_000, 5_000, 10_000, 15_000];

type Probe = () => Promise<void>;

let connection: NativeConnection = 'connected';
const connectionListeners = new Set<(state: NativeConnection) => void>();
let checking = false;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retries = 0;

function setConnection(next: NativeConnection) {
  if (next === connection) return;
  connection = next;
  for (const listener of [...connectionListeners]) listener(next);
}

export function nativeConnection(): NativeConnection {
  return connection;
}

// Calls `listener` on every change of the connection state; returns the function that stops it.
export function subscribeNativeConnection(listener: (state: NativeConnection) => void): () => void {
  connectionListeners.add(listener);
  return () => {
    connectionListeners.delete(listener);
  };
}

function connectionBack() {
  retries = 0;
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  setConnection('connected');
}

// A transport saw the native side fail to answer: `probe` tries once to reach it again, at once
// the first time, later on a timer.
function suspectLost(probe: Probe) {
  if (checking || retryTimer !== null) return;
  checking = true;
  probe().then(
    () => {
      checking = false;
      connectionBack();
    },
    () => {
      checking = false;
      setConnection('lost');
      const delay = NATIVE_RETRY_DELAYS_MS[Math.min(retries, NATIVE_RETRY_DELAYS_MS.length - 1)];
      retries += 1;
      retryTimer = setTimeout(() => {
        retryTimer = null;
        suspectLost(probe);
      }, delay);
    },
  );
}

// ---- events ----

// Listeners by the native side's id for them. Browser mode registers them again on a new socket
// (the native side keeps them per connection), so an entry's id can change.
interface Subscription {
  event: string;
  handler: EventHandler;
  id: number;
  active: boolean;
}

const subscriptions = new Map<number, Subscription>();

function dispatchMessage(raw: unknown) {
  const msg = (typeof raw === 'string' ? JSON.parse(raw) : raw) as {
    type?: string;
    event?: string;
    id?: number;
    payload?: unknown;
  };
  if (msg?.type !== 'event' || typeof msg.id !== 'number') return;
  const sub = subscriptions.get(msg.id);
  if (sub) sub.handler({ event: String(msg.event), id: msg.id, payload: msg.payload });
}

async function listenAgain() {
  for (const sub of [...subscriptions.values()]) {
    const id = await invoke<number>('plugin:event|listen', { event: sub.event });
    subscriptions.delete(sub.id);
    sub.id = id;
    if (sub.active) subscriptions.set(id, sub);
    else await invoke('plugin:event|unlisten', { event: sub.event, eventId: id }).catch(() => undefined);
  }
}

function decodeReply(raw: unknown): unknown {
  const reply = (typeof raw === 'string' ? JSON.parse(raw) : raw) as { ok: boolean; value?: unknown; error?: string };
  if (reply && reply.ok) return reply.value ?? null;
  throw reply?.error ?? 'command failed';
}

function windowTransport(): Transport | null {
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.till : undefined;
  if (!handler) return null;
  window.__TILL_EVENT__ = dispatchMessage;
  // The handler answers every call with a JSON text; a refused post, or a call dropped unanswered
  // (WebKit then gives undefined), means the native side is going or gone.
  const post = async (cmd: string, args: Record<string, unknown>): Promise<string> => {
    const raw = await handler.postMessage(JSON.stringify({ cmd, args }));
    if (raw === undefined || raw === null) throw TILL_UNREACHABLE;
    return raw as string;
  };
  const probe = async () => {
    await post('plugin:app|version', {});
  };
  return {
    async call(cmd, args) {
      let raw: string;
      try {
        raw = await post(cmd, args);
      } catch {
        suspectLost(probe);
        throw TILL_UNREACHABLE;
      }
      connectionBack();
      return decodeReply(raw);
    },
  };
}

// The token arrives once in the address (?token=...), is kept for this tab's life and removed
// from the visible address so it does not end up in bookmarks or screenshots.
function takeBrowserToken(): string | null {
  if (typeof window === 'undefined' || typeof location === 'undefined') return null;
  const url = new URL(location.href);
  const fromUrl = url.searchParams.get('token');
  if (fromUrl) {
    try {
      sessionStorage.setItem(BROWSER_TOKEN_KEY, fromUrl);
    } catch {
      /* storage off: the token still works for this page */
    }
    url.searchParams.delete('token');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
    return fromUrl;
  }
  try {
    return sessionStorage.getItem(BROWSER_TOKEN_KEY);
  } catch {
    return null;
  }
}

function keepBrowserToken(token: string) {
  try {
    sessionStorage.setItem(BROWSER_TOKEN_KEY, token);
  } catch {
    /* storage off: the token still works for this page */
  }
}

// A till that started again on the same port has a new token; it hands it only to a page that
// shows the token of the start just before. Nothing else is tried: any other page has to open
// the address the till printed.
async function resumedToken(old: string): Promise<string | null> {
  try {
    const res = await fetch('/__till/resume', { method: 'POST', headers: { 'x-till-token': old }, cache: 'no-store' });
    if (!res.ok) return null;
    const body = (await res.json()) as { token?: unknown };
    return typeof body.token === 'string' && /^[0-9a-f]{64}$/.test(body.token) ? body.token : null;
  } catch {
    return null;
  }
}

function browserTransport(): Transport | null {
  const given = takeBrowserToken();
  if (!given) return null;
  let token: string = given;
  let socket: WebSocket | null = null;
  let opening: Promise<WebSocket> | null = null;
  let nextId = 1;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();

  const failAll = (why: string) => {
    for (const p of pending.values()) p.reject(why);
    pending.clear();
  };

  const open = (): Promise<WebSocket> => {
    if (socket && socket.readyState === WebSocket.OPEN) return Promise.resolve(socket);
    if (opening) return opening;
    opening = new Promise<WebSocket>((resolve, reject) => {
      const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
      const ws = new WebSocket(`${scheme}://${location.host}/__till/ipc?token=${encodeURIComponent(token)}`);
      let settled = false;
      const refused = () => {
        if (settled) return;
        settled = true;
        opening = null;
        reject(TILL_UNREACHABLE);
      };
      ws.onopen = () => {
        settled = true;
        socket = ws;
        opening = null;
        resolve(ws);
      };
      ws.onerror = refused;
      ws.onclose = () => {
        refused();
        if (socket !== ws) return;
        socket = null;
        failAll(TILL_CLOSED);
        suspectLost(reconnect);
      };
      ws.onmessage = (ev) => {
        const msg = JSON.parse(String(ev.data));
        if (msg.type === 'reply') {
          const p = pending.get(msg.id);
          if (!p) return;
          pending.delete(msg.id);
          if (msg.ok) p.resolve(msg.value ?? null);
          else p.reject(msg.error ?? 'command failed');
        } else {
          dispatchMessage(msg);
        }
      };
    });
    return opening;
  };

  // A new socket is a new page to the native side: the event listeners are registered again.
  // A refused socket may mean the till started again on this port: trade the token, then retry.
  const reconnect = async () => {
    try {
      await open();
    } catch (e) {
      const fresh = await resumedToken(token);
      if (!fresh) throw e;
      token = fresh;
      keepBrowserToken(fresh);
      await open();
    }
    await listenAgain();
  };

  return {
    async call(cmd, args) {
      // While the till is away calls fail at once; the retries alone knock on its door.
      if (connection === 'lost' && !opening && socket?.readyState !== WebSocket.OPEN) throw TILL_UNREACHABLE;
      let ws: WebSocket;
      try {
        ws = await open();
      } catch (e) {
        suspectLost(reconnect);
        throw e;
      }
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        ws.send(JSON.stringify({ id, cmd, args }));
      });
    },
  };
}

let transport: Transport | null | undefined;
let transportKind: NativeTransportKind | null = null;

function current(): Transport | null {
  if (transport === undefined) {
    transport = windowTransport();
    transportKind = transport ? 'window' : null;
    if (!transport) {
      transport = browserTransport();
      if (transport) transportKind = 'browser';
    }
  }
  return transport;
}

export function nativeTransportKind(): NativeTransportKind | null {
  current();
  return transportKind;
}

// For tests: put a fake native side in place. It sends events the way the shell does, through
// window.__TILL_EVENT__.
export function setTransportForTests(t: Transport | null, kind: NativeTransportKind = 'window') {
  transport = t;
  transportKind = t ? kind : null;
  if (t && typeof window !== 'undefined') window.__TILL_EVENT__ = dispatchMessage;
}

export function isDesktopShell(): boolean {
  return current() !== null;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const t = current();
  if (!t) throw NOT_IN_SHELL;
  return (await t.call(cmd, args)) as T;
}

export type UnlistenFn = () => Promise<void>;

export async function listen<T = unknown>(event: string, handler: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
  const id = await invoke<number>('plugin:event|listen', { event });
  const sub: Subscription = { event, handler: handler as EventHandler, id, active: true };
  subscriptions.set(id, sub);
  return async () => {
    if (!sub.active) return;
    sub.active = false;
    subscriptions.delete(sub.id);
    await invoke('plugin:event|unlisten', { event, eventId: sub.id }).catch(() => undefined);
  };
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

export const sql = {
  load: (db: string) => invoke<string>('plugin:sql|load', { db }),
  execute: (db: string, query: string, values: unknown[] = []) =>
    invoke<[number, number]>('plugin:sql|execute', { db, query, values }),
  select: <Row = Record<string, Json>>(db: string, query: string, values: unknown[] = []) =>
    invoke<Row[]>('plugin:sql|select', { db, query, values }),
  close: (db?: string) => invoke<boolean>('plugin:sql|close', db ? { db } : {}),
};

export const process = {
  restart: () => invoke<void>('plugin:process|restart'),
  exit: (code = 0) => invoke<void>('plugin:process|exit', { code }),
};

export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

// Links from outside (the cloud's announcements) go to the system browser, never into the
// till's window: the shell sends every new-window request of another origin there. Only web
// links are passed on; answers whether the link was handed over.
export function externalWebUrl(raw: unknown): string | null {
  if (typeof raw !== 'string' || raw.trim() === '') return null;
  let url: URL;
  try {
    url = new URL(raw.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!url.hostname) return null;
  return url.href;
}

// The shell's updater. `check` answers null when nothing is offered; `downloadAndInstall`
// reports the download on an event of its own (Started, Progress per piece, Finished), then the
// native side checks the signature and installs; a restart (process.restart) starts the new version.
export interface UpdaterCheckAnswer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: { [key: string]: Json };
}

export type UpdaterEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdaterCheckOptions {
  headers?: [string, string][];
  allowDowngrades?: boolean;
  timeout?: number;
}

// Whether this build can update at all: without its public key it has updates off.
export interface UpdaterStatus {
  enabled: boolean;
  reason: string | null;
}

let nextUpdaterChannel = 1;

export const updater = {
  status: () => invoke<UpdaterStatus>('plugin:updater|status', {}),
  check: (options: UpdaterCheckOptions = {}) =>
    invoke<UpdaterCheckAnswer | null>('plugin:updater|check', { ...options }),
  async downloadAndInstall(rid: number, onEvent: (event: UpdaterEvent) => void): Promise<void> {
    const channel = `updater://download/${nextUpdaterChannel++}`;
    const unlisten = await listen<UpdaterEvent>(channel, (e) => onEvent(e.payload));
    try {
      await invoke<null>('plugin:updater|download_and_install', { rid, onEvent: channel });
    } finally {
      await unlisten();
    }
  },
};
