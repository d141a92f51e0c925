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

const handlers = new Map<number, EventHandler>();

function dispatchMessage(raw: unknown) {
  const msg = (typeof raw === 'string' ? JSON.parse(raw) : raw) as {
    type?: string;
    event?: string;
    id?: number;
    payload?: unknown;
  };
  if (msg?.type !== 'event' || typeof msg.id !== 'number') return;
  const handler = handlers.get(msg.id);
  if (handler) handler({ event: String(msg.event), id: msg.id, payload: msg.payload });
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
  return {
    async call(cmd, args) {
      const raw = await handler.postMessage(JSON.stringify({ cmd, args }));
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

function browserTransport(): Transport | null {
  const token = takeBrowserToken();
  if (!token) return null;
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
      ws.onopen = () => {
        socket = ws;
        opening = null;
        resolve(ws);
      };
      ws.onerror = () => {
        opening = null;
        reject('The till is not reachable: restart it, or open the address it printed.');
      };
      ws.onclose = () => {
        socket = null;
        failAll('The connection to the till was closed.');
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

  return {
    async call(cmd, args) {
      const ws = await open();
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        ws.send(JSON.stringify({ id, cmd, args }));
      });
    },
  };
}

let transport: Transport | null | undefined;

function current(): Transport | null {
  if (transport === undefined) transport = windowTransport() ?? browserTransport();
  return transport;
}

// For tests: put a fake native side in place. It sends events the way the shell does, through
// window.__TILL_EVENT__.
export function setTransportForTests(t: Transport | null) {
  transport = t;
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
  handlers.set(id, handler as EventHandler);
  return async () => {
    if (!handlers.delete(id)) return;
    await invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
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

let nextUpdaterChannel = 1;

export const updater = {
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
