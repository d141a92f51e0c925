// The till's one connection to the cloud's realtime channel (socket.io, namespace /orders): new
// and updated orders, added items, reprints, table calls and device-control signals, fanned out
// to whoever subscribed. It connects once a subscriber asks and authentication can be built,
// follows the browser's online/offline events, and after a close by the server tries once more
// 30 s later (the library does not reconnect on its own after that).
import { io, type ManagerOptions, type Socket, type SocketOptions } from 'socket.io-client';
import { getApiBaseUrl } from './apiClient';
import { linkSession } from './authSession';
import { getDeviceToken, getEnrollment } from './deviceEnrollment';
import { logWarn } from './safeLog';
import { getSessionUser } from './session';

export const REALTIME_NAMESPACE = '/orders';
export const RECONNECT_DELAY_MS = 1_000;
export const RECONNECT_DELAY_MAX_MS = 10_000;
export const SERVER_DISCONNECT_RETRY_MS = 30_000;
export const SERVER_DISCONNECT_REASON = 'io server disconnect';

export interface RealtimeAuth {
  deviceToken?: string;
  branchId?: string;
}

export interface OrderReprint {
  order_id: unknown;
  department: unknown;
}

export type Handler<T = unknown> = (value: T) => unknown;
export type Signal = () => unknown;
export type Unsubscribe = () => void;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export type SocketFactory = (url: string, options: Partial<ManagerOptions & SocketOptions>) => Socket;

export interface RealtimeClientOptions {
  connectSocket?: SocketFactory;
  timers?: Timers;
  buildAuth?: () => RealtimeAuth | null;
  apiBase?: () => string;
  pageOrigin?: () => string;
  // The browser's own online flag (not the sync engine's): a retry is skipped while it is false.
  browserOnline?: () => boolean;
  // Where the online/offline events come from.
  events?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> | null;
}

export interface RealtimeClient {
  subscribeNewOrder(handler: Handler): Unsubscribe;
  subscribeOrderUpdated(handler: Handler): Unsubscribe;
  subscribeItemsAdded(handler: Handler): Unsubscribe;
  subscribeReprint(handler: Handler<OrderReprint>): Unsubscribe;
  subscribeReconnect(handler: Signal): Unsubscribe;
  subscribeDeviceControl(handler: Signal): Unsubscribe;
  subscribeWaiterCalls(onCall: Handler, onClosed?: Handler): Unsubscribe;
  connect(): void;
  disconnect(): void;
  stop(): void;
  isConnected(): boolean;
  // Stops the client and drops its listeners and connection object (tests, page teardown).
  dispose(): void;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function memberOr(payload: unknown, name: string): unknown {
  if (isRecord(payload) && payload[name] !== undefined && payload[name] !== null) return payload[name];
  return payload;
}

function text(v: unknown): string | undefined {
  if (v === undefined || v === null) return undefined;
  const t = String(v);
  return t === '' ? undefined : t;
}

// The channel lives at the origin of the API base: "https://cloud.example/api" -> "https://cloud.example".
export function realtimeOrigin(apiBase: string, pageOrigin: string): string {
  const base = String(apiBase ?? '').trim();
  if (base === '') return pageOrigin;
  try {
    const origin = new URL(base).origin;
    // Schemes without an origin of their own ("null") fall through to the plain text rule.
    if (origin && origin !== 'null') return origin;
  } catch {
    /* not a URL: use the text */
  }
  return base.replace(/\/api\/?$/, '').replace(/\/+$/, '');
}

export function defaultBuildAuth(): RealtimeAuth | null {
  const auth: RealtimeAuth = {};
  const token = getDeviceToken();
  if (token) auth.deviceToken = token;
  const branch = text(getEnrollment()?.branchId) ?? text(getSessionUser()?.branch_id);
  if (branch) auth.branchId = branch;
  return auth.deviceToken || auth.branchId ? auth : null;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

function defaultPageOrigin(): string {
  try {
    return typeof location !== 'undefined' && location.origin && location.origin !== 'null' ? location.origin : '';
  } catch {
    return '';
  }
}

function defaultBrowserOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

export const defaultSocketFactory: SocketFactory = (url, opts) => io(url, opts);

export function createRealtimeClient(options: RealtimeClientOptions = {}): RealtimeClient {
  const connectSocket: SocketFactory = options.connectSocket ?? defaultSocketFactory;
  const timers = options.timers ?? realTimers;
  const buildAuth = options.buildAuth ?? defaultBuildAuth;
  const apiBase = options.apiBase ?? getApiBaseUrl;
  const pageOrigin = options.pageOrigin ?? defaultPageOrigin;
  const browserOnline = options.browserOnline ?? defaultBrowserOnline;
  const events = options.events === undefined ? (typeof window !== 'undefined' ? window : null) : options.events;

  let socket: Socket | null = null;
  let started = false;
  let hasConnectedOnce = false;
  let serverDisconnectRetry: unknown = null;

  const handlers = new Set<Handler>();
  const updateHandlers = new Set<Handler>();
  const itemsAddedHandlers = new Set<Handler>();
  const reprintHandlers = new Set<Handler<OrderReprint>>();
  const reconnectHandlers = new Set<Signal>();
  const waiterCallHandlers = new Set<Handler>();
  const waiterCallClosedHandlers = new Set<Handler>();
  const deviceControlHandlers = new Set<Signal>();

  // One subscriber's failure must not keep the event from the others.
  const each = (fns: (() => unknown)[]) => {
    for (const fn of fns) {
      try {
        const r = fn() as { catch?: unknown } | undefined;
        if (r && typeof r.catch === 'function') (r as Promise<unknown>).catch(() => undefined);
      } catch {
        /* swallowed: the others still run */
      }
    }
  };
  const callAll = <T>(set: Set<Handler<T>>, value: T) => each([...set].map((h) => () => h(value)));
  const signalAll = (set: Set<Signal>) => each([...set].map((h) => () => h()));

  const dispatch = (event: string, payload: unknown) => {
    switch (event) {
      case 'new_order':
        return callAll(handlers, memberOr(payload, 'order'));
      case 'order_updated':
        return callAll(updateHandlers, memberOr(payload, 'order'));
      case 'order_items_added':
        return callAll(itemsAddedHandlers, payload);
      case 'order_reprint': {
        const p = isRecord(payload) ? payload : {};
        const department = p.department === undefined || p.department === null ? null : p.department;
        return callAll(reprintHandlers, { order_id: p.order_id, department });
      }
      case 'waiter_call':
        return callAll(waiterCallHandlers, memberOr(payload, 'call'));
      case 'waiter_call_closed':
        return callAll(waiterCallClosedHandlers, memberOr(payload, 'call'));
      case 'device_control':
        return signalAll(deviceControlHandlers);
      default:
        return undefined;
    }
  };

  const cancelRetry = () => {
    if (serverDisconnectRetry !== null) timers.clearTimeout(serverDisconnectRetry);
    serverDisconnectRetry = null;
  };

  const onOnline = () => client.connect();
  const onOffline = () => client.disconnect();

  const ensureStarted = () => {
    if (started) return;
    started = true;
    events?.addEventListener('online', onOnline);
    events?.addEventListener('offline', onOffline);
  };

  const open = (url: string, auth: RealtimeAuth) => {
    const s = connectSocket(url, {
      auth: { ...auth },
      transports: ['websocket', 'polling'],
      tryAllTransports: true,
      reconnection: true,
      reconnectionDelay: RECONNECT_DELAY_MS,
      reconnectionDelayMax: RECONNECT_DELAY_MAX_MS,
      // One connection per client; never shared with another client of the same page.
      forceNew: true,
    });
    s.onAny((event: string, payload: unknown) => dispatch(event, payload));
    s.on('connect', () => {
      if (hasConnectedOnce) signalAll(reconnectHandlers);
      hasConnectedOnce = true;
    });
    s.on('disconnect', (reason: string) => {
      if (reason !== SERVER_DISCONNECT_REASON) return;
      cancelRetry();
      serverDisconnectRetry = timers.setTimeout(() => {
        serverDisconnectRetry = null;
        if (!browserOnline()) return;
        client.connect();
      }, SERVER_DISCONNECT_RETRY_MS);
    });
    return s;
  };

  const subscribe = <T>(set: Set<T>, handler: T): Unsubscribe => {
    set.add(handler);
    ensureStarted();
    client.connect();
    return () => {
      set.delete(handler);
    };
  };

  const client: RealtimeClient = {
    subscribeNewOrder: (h) => subscribe(handlers, h),
    subscribeOrderUpdated: (h) => subscribe(updateHandlers, h),
    subscribeItemsAdded: (h) => subscribe(itemsAddedHandlers, h),
    subscribeReprint: (h) => subscribe(reprintHandlers, h),
    subscribeReconnect: (h) => subscribe(reconnectHandlers, h),
    subscribeDeviceControl: (h) => subscribe(deviceControlHandlers, h),
    subscribeWaiterCalls(onCall, onClosed) {
      waiterCallHandlers.add(onCall);
      if (onClosed) waiterCallClosedHandlers.add(onClosed);
      ensureStarted();
      client.connect();
      return () => {
        waiterCallHandlers.delete(onCall);
        if (onClosed) waiterCallClosedHandlers.delete(onClosed);
      };
    },

    connect() {
      let auth: RealtimeAuth | null;
      try {
        auth = buildAuth();
      } catch (e) {
        logWarn('[realtime] Could not read the device identity:', e);
        return;
      }
      if (!auth) return;
      if (socket) {
        socket.auth = { ...auth };
        if (!socket.connected) socket.connect();
        return;
      }
      const origin = realtimeOrigin(apiBase(), pageOrigin());
      if (!origin) return;
      socket = open(`${origin}${REALTIME_NAMESPACE}`, auth);
    },

    disconnect() {
      cancelRetry();
      socket?.disconnect();
    },

    stop() {
      client.disconnect();
    },

    isConnected: () => !!socket?.connected,

    dispose() {
      client.disconnect();
      if (started) {
        events?.removeEventListener('online', onOnline);
        events?.removeEventListener('offline', onOffline);
        started = false;
      }
      socket?.offAny();
      socket?.removeAllListeners();
      socket = null;
    },
  };
  return client;
}

// The page's one client. Sign-out closes its connection.
export const realtimeClient: RealtimeClient = createRealtimeClient();
linkSession({ stopRealtime: () => realtimeClient.stop() });

export interface LocalDbWiring {
  // The order service's merge of cloud orders into the local orders table.
  persistServerOrders: (orders: unknown[]) => Promise<unknown> | unknown;
  // The sync engine's status listeners.
  notifyListeners?: () => unknown;
  client?: RealtimeClient;
  target?: Pick<EventTarget, 'dispatchEvent'> | null;
}

let wired: Unsubscribe | null = null;

// Stores every pushed new or updated order locally and tells the screens. Once per page: a
// second call keeps the first wiring. Answers the function that undoes it.
export function wireRealtimeToLocalDb(wiring: LocalDbWiring): Unsubscribe {
  if (wired) return wired;
  const client = wiring.client ?? realtimeClient;
  const target = wiring.target === undefined ? (typeof window !== 'undefined' ? window : null) : wiring.target;
  const onOrder = async (value: unknown) => {
    try {
      const order = isRecord(value) ? value : null;
      if (order) await wiring.persistServerOrders([order]);
      target?.dispatchEvent(new CustomEvent('local-data-changed', { detail: { type: 'order', order } }));
      await wiring.notifyListeners?.();
    } catch (e) {
      logWarn('[realtime] Failed to persist pushed order', e);
    }
  };
  const offNew = client.subscribeNewOrder(onOrder);
  const offUpdated = client.subscribeOrderUpdated(onOrder);
  const undo = () => {
    offNew();
    offUpdated();
    if (wired === undo) wired = null;
  };
  wired = undo;
  return undo;
}
