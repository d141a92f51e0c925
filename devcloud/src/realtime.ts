// The cloud's realtime channel: a socket.io server with the namespace /orders. A till connects
// with its device token in the handshake's auth object and then receives the events of its
// branch. Routes emit through `Realtime`; tests drive it through the admin routes.
import type http from 'node:http';
import { Server, type Socket } from 'socket.io';
import { isAllowedOrigin } from './cors.ts';
import type { Store } from './db.ts';
import { tokenHash } from './secrets.ts';

export const REALTIME_NAMESPACE = '/orders';

export interface RealtimeTarget {
  // A device id: only that device's connections.
  device?: string;
  // A branch id: every device of that branch.
  branch?: string;
}

export interface RealtimeSocketInfo {
  id: string;
  device_id: string;
  branch_id: string;
  business_id: string;
  connected_at: string;
  transport: string;
}

export interface RealtimeStatus {
  sockets: RealtimeSocketInfo[];
  // Every handshake that reached the namespace, refused ones included.
  handshakes: number;
  refused: number;
}

export interface Realtime {
  // Emits to the matching connections; answers how many got it.
  emit(event: string, payload: unknown, target?: RealtimeTarget): number;
  // Closes the matching connections from the server side ("io server disconnect" on the client),
  // or only their transport (`transport`: the client sees a lost connection and reconnects).
  closeSockets(target?: RealtimeTarget, options?: { transport?: boolean }): number;
  status(): RealtimeStatus;
  // Closes every connection and zeroes the counters (a devcloud reset).
  reset(): void;
  close(): Promise<void>;
}

interface DeviceRow {
  id: string;
  business_id: string;
  branch_id: string;
  revoked_at: string | null;
}

interface SocketData {
  device_id: string;
  branch_id: string;
  business_id: string;
  connected_at: string;
}

function matches(data: SocketData, target: RealtimeTarget): boolean {
  if (target.device && data.device_id !== target.device) return false;
  if (target.branch && data.branch_id !== target.branch) return false;
  return true;
}

export function attachRealtime(server: http.Server, store: Store, now: () => Date = () => new Date()): Realtime {
  const io = new Server(server, {
    serveClient: false,
    cors: {
      origin: (origin, done) => done(null, origin === undefined || isAllowedOrigin(origin)),
      credentials: false,
    },
    // A page of another origin gets no connection at all, on either transport.
    allowRequest: (req, done) => {
      const origin = req.headers.origin;
      if (typeof origin === 'string' && origin !== '' && !isAllowedOrigin(origin)) return done('Origin not allowed', false);
      done(null, true);
    },
  });
  const orders = io.of(REALTIME_NAMESPACE);
  let handshakes = 0;
  let refused = 0;

  orders.use((socket, next) => {
    handshakes++;
    const auth = (socket.handshake.auth ?? {}) as Record<string, unknown>;
    const token = typeof auth.deviceToken === 'string' ? auth.deviceToken : '';
    const refuse = (message: string) => {
      refused++;
      next(new Error(message));
    };
    if (!token) return refuse('Device is not enrolled');
    const row = store.db
      .prepare('SELECT id, business_id, branch_id, revoked_at FROM devices WHERE token_hash = ?')
      .get(tokenHash(token)) as DeviceRow | undefined;
    if (!row) return refuse('Unknown device token');
    if (row.revoked_at) return refuse('This device has been revoked');
    // The branch always comes from the device: a till cannot listen to another branch.
    const data: SocketData = {
      device_id: row.id,
      branch_id: row.branch_id,
      business_id: row.business_id,
      connected_at: now().toISOString(),
    };
    socket.data = data;
    next();
  });

  const live = (): Socket[] => [...orders.sockets.values()];

  return {
    emit(event, payload, target = {}) {
      let n = 0;
      for (const s of live()) {
        if (!matches(s.data as SocketData, target)) continue;
        s.emit(event, payload);
        n++;
      }
      return n;
    },
    closeSockets(target = {}, options = {}) {
      let n = 0;
      for (const s of live()) {
        if (!matches(s.data as SocketData, target)) continue;
        if (options.transport) s.conn.close();
        else s.disconnect(true);
        n++;
      }
      return n;
    },
    status() {
      return {
        sockets: live().map((s) => {
          const d = s.data as SocketData;
          return { id: s.id, ...d, transport: s.conn.transport.name };
        }),
        handshakes,
        refused,
      };
    },
    reset() {
      for (const s of live()) s.disconnect(true);
      handshakes = 0;
      refused = 0;
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of live()) s.disconnect(true);
        // io.close() would also close the HTTP server, which its owner does.
        io.engine.close();
        resolve();
      }),
  };
}
