// The stand-in's HTTP server: CORS, the request log, scriptable faults, device authentication
// and the routes of every area; admin routes under /__dev for tests and flows.
import http, { type IncomingMessage, type ServerResponse } from 'node:http';
import type { Socket } from 'node:net';
import { answerPreflight, applyCors, isAllowedOrigin, originOf } from './cors.ts';
import type { Store } from './db.ts';
import { deviceForRequest, type Device } from './devices.ts';
import { Faults } from './faults.ts';
import { HttpError, errorBody, isObject, readJsonBody, sendJson } from './http.ts';
import { RequestLog, redactBody, redactHeaders, type LogEntry } from './requestLog.ts';
import { attachRealtime, type Realtime } from './realtime.ts';
import { Router } from './router.ts';
import { registerDevRoutes, registerRoutes } from './routes/index.ts';
import { recordChange } from './routes/sync.ts';
import { cleanupAdmin } from './routes/cleanup.ts';
import { demoSummary, reseed } from './seed.ts';
import { updatesAdmin } from './routes/updates.ts';

export interface DevcloudOptions {
  store: Store;
  now?: () => Date;
  verbose?: boolean;
}

export interface Devcloud {
  server: http.Server;
  log: RequestLog;
  faults: Faults;
  router: Router;
  realtime: Realtime;
  close(): Promise<void>;
}

function sendRaw(res: ServerResponse, status: number, raw: { bytes: Buffer; type: string; cutAfter?: number | null }) {
  res.statusCode = status;
  res.setHeader('content-type', raw.type);
  res.setHeader('content-length', raw.bytes.length);
  res.setHeader('cache-control', 'no-store');
  if (raw.cutAfter === undefined || raw.cutAfter === null || raw.cutAfter >= raw.bytes.length) return void res.end(raw.bytes);
  // A download that breaks off: the announced length stays, the connection ends early.
  res.write(raw.bytes.subarray(0, raw.cutAfter), () => res.destroy());
}

const NO_DEVICE: Device = { id: '', business_id: '', branch_id: '', device_name: null, enrolled_at: '' };

function realtimeTarget(body: Record<string, unknown>): { device?: string; branch?: string } {
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
  return { device: text(body.device), branch: text(body.branch) };
}

export function createDevcloud({ store, now = () => new Date(), verbose = false }: DevcloudOptions): Devcloud {
  const router = new Router();
  registerRoutes(router);
  // Admin routes of the areas (under /__dev), for tests and flows.
  const devRouter = new Router();
  registerDevRoutes(devRouter);
  const log = new RequestLog();
  const faults = new Faults();
  const hung = new Set<ServerResponse>();
  let held: (() => void)[] = [];
  const releaseHeld = () => {
    const now = held;
    held = [];
    for (const go of now) go();
  };
  const sockets = new Set<Socket>();

  const releaseHung = () => {
    for (const res of hung) res.destroy();
    hung.clear();
  };

  async function admin(req: IncomingMessage, res: ServerResponse, url: URL) {
    const method = req.method ?? 'GET';
    const route = `${method} ${url.pathname.replace(/\/$/, '')}`;
    const body = method === 'GET' || method === 'DELETE' ? undefined : await readJsonBody(req);
    switch (route) {
      case 'GET /__dev/log': {
        const since = Number(url.searchParams.get('since') ?? 0) || 0;
        return sendJson(res, 200, { entries: log.since(since), last_seq: log.lastSeq });
      }
      case 'DELETE /__dev/log':
        log.clear();
        return sendJson(res, 200, { ok: true, last_seq: log.lastSeq });
      case 'GET /__dev/faults':
        return sendJson(res, 200, { faults: faults.all() });
      case 'POST /__dev/faults': {
        const list = Array.isArray(body) ? body : [body];
        return sendJson(res, 201, { faults: list.map((f) => faults.add(f)) });
      }
      case 'DELETE /__dev/faults':
        faults.clear();
        releaseHung();
        releaseHeld();
        return sendJson(res, 200, { ok: true });
      case 'GET /__dev/held':
        return sendJson(res, 200, { held: held.length });
      case 'POST /__dev/release': {
        const n = held.length;
        releaseHeld();
        return sendJson(res, 200, { released: n });
      }
      case 'POST /__dev/reset':
        faults.clear();
        releaseHung();
        releaseHeld();
        reseed(store, now());
        realtime.reset();
        log.clear();
        return sendJson(res, 200, { ok: true, last_seq: log.lastSeq });
      case 'GET /__dev/demo':
        return sendJson(res, 200, demoSummary());
      case 'POST /__dev/changes': {
        // Appends change-feed events for the demo business: {events: [{entityType, payload}], times}.
        const b = (body ?? {}) as { events?: unknown; times?: unknown };
        const events = Array.isArray(b.events) ? b.events : [];
        const times = Math.min(Math.max(Number(b.times ?? 1) || 1, 1), 100_000);
        const business = demoSummary().business.id;
        const at = now().toISOString();
        let last = 0;
        store.tx(() => {
          for (let i = 0; i < times; i++) {
            for (const e of events) {
              const ev = (e ?? {}) as { entityType?: unknown; payload?: unknown };
              if (typeof ev.entityType !== 'string' || ev.entityType === '') continue;
              last = recordChange(store, business, ev.entityType, ev.payload, at);
            }
          }
        });
        return sendJson(res, 201, { last_seq: last });
      }
      case 'GET /__dev/realtime':
        return sendJson(res, 200, realtime.status());
      case 'POST /__dev/realtime/emit': {
        if (!isObject(body) || typeof body.event !== 'string' || body.event === '') {
          return sendJson(res, 400, errorBody('event is required'));
        }
        const delivered = realtime.emit(body.event, body.payload ?? null, realtimeTarget(body));
        return sendJson(res, 200, { delivered });
      }
      case 'POST /__dev/realtime/close': {
        const b = isObject(body) ? body : {};
        const closed = realtime.closeSockets(realtimeTarget(b), { transport: b.transport === true });
        return sendJson(res, 200, { closed });
      }
      default: {
        const { match } = devRouter.find(method, url.pathname);
        if (!match) {
          const extra = cleanupAdmin(store, method, url.pathname, body, now());
          if (extra) return sendJson(res, extra.status ?? 200, extra.body);
          const updates = updatesAdmin(route, body, store, now());
          if (updates) return sendJson(res, updates.status, updates.body);
          return sendJson(res, 404, errorBody(`No admin route ${route}`));
        }
        try {
          const at = now();
          const answer = await match.route.handler({
            req,
            method,
            path: url.pathname,
            params: match.params,
            query: url.searchParams,
            body,
            store,
            device: NO_DEVICE,
            now: () => at,
            realtime,
          });
          return sendJson(res, answer.status ?? 200, answer.body);
        } catch (e) {
          if (e instanceof HttpError) return sendJson(res, e.status, errorBody(e.message, e.extra));
          throw e;
        }
      }
    }
  }

  async function handle(req: IncomingMessage, res: ServerResponse) {
    const started = Date.now();
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const method = (req.method ?? 'GET').toUpperCase();
    const origin = originOf(req);
    applyCors(req, res);

    // A page of any other origin gets nothing done here, not even a "simple" request.
    if (origin && !isAllowedOrigin(origin)) {
      res.statusCode = 403;
      res.end();
      return;
    }
    if (url.pathname.startsWith('/__dev/') || url.pathname === '/__dev') {
      if (method === 'OPTIONS') return answerPreflight(req, res);
      return admin(req, res, url);
    }

    let body: unknown;
    let bodyError: HttpError | null = null;
    if (method !== 'GET' && method !== 'HEAD' && method !== 'OPTIONS') {
      try {
        body = await readJsonBody(req, router.find(method, url.pathname).match?.route.options.maxBodyBytes);
      } catch (e) {
        bodyError = e instanceof HttpError ? e : new HttpError(400, 'Unreadable body');
      }
    }
    const entry: LogEntry = log.add({
      at: new Date().toISOString(),
      method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      origin,
      headers: redactHeaders(req.headers),
      body: body === undefined ? null : redactBody(body),
      status: null,
      fault: null,
      duration_ms: null,
    });
    res.on('finish', () => {
      entry.status = res.statusCode;
      entry.duration_ms = Date.now() - started;
      if (verbose) console.log(`${method} ${url.pathname} -> ${res.statusCode}`);
    });

    const fault = faults.take(method, url.pathname);
    if (fault) {
      entry.fault = fault.mode;
      if (fault.mode === 'down') {
        req.socket.destroy();
        return;
      }
      if (fault.mode === 'hang') {
        hung.add(res);
        res.on('close', () => hung.delete(res));
        return;
      }
      if (fault.mode === 'hold') {
        await new Promise<void>((resolve) => held.push(resolve));
        if (res.destroyed) return;
      } else if (fault.mode === 'status') {
        return sendJson(res, fault.status, fault.body);
      }
    }
    // The work is done and committed; only the answer is lost.
    const dropAnswer = fault?.mode === 'drop';
    const answer = (status: number, payload: unknown) => {
      if (dropAnswer) {
        req.socket.destroy();
        return;
      }
      sendJson(res, status, payload);
    };

    if (method === 'OPTIONS') return answerPreflight(req, res);
    if (bodyError) return sendJson(res, bodyError.status, errorBody(bodyError.message));

    const { match, allowed } = router.find(method, url.pathname);
    if (!match) {
      if (allowed.length > 0) {
        res.setHeader('allow', allowed.join(', '));
        return sendJson(res, 405, errorBody(`Method ${method} is not allowed on ${url.pathname}`));
      }
      return sendJson(res, 404, errorBody(`Not found: ${url.pathname}`));
    }
    const at = now();
    try {
      const device = match.route.options.open ? NO_DEVICE : deviceForRequest(store, req, at);
      const answer_ = await match.route.handler({
        req,
        method,
        path: url.pathname,
        params: match.params,
        query: url.searchParams,
        body,
        store,
        device,
        now: () => at,
        realtime,
      });
      if (dropAnswer) return void req.socket.destroy();
      if (answer_.raw) return sendRaw(res, answer_.status ?? 200, answer_.raw);
      if (answer_.status === 204) {
        res.statusCode = 204;
        return void res.end();
      }
      answer(answer_.status ?? 200, answer_.body);
    } catch (e) {
      if (e instanceof HttpError) return answer(e.status, errorBody(e.message, e.extra));
      console.error(`devcloud: ${method} ${url.pathname} failed:`, e instanceof Error ? e.message : e);
      sendJson(res, 500, errorBody('Internal error'));
    }
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => {
      if (e instanceof HttpError) return sendJson(res, e.status, errorBody(e.message));
      console.error('devcloud: request failed:', e instanceof Error ? e.message : e);
      sendJson(res, 500, errorBody('Internal error'));
    });
  });
  // Longer than clients keep idle connections, so a client never reuses one the server is
  // just closing.
  server.keepAliveTimeout = 60_000;
  const realtime = attachRealtime(server, store, now);
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  return {
    server,
    log,
    faults,
    router,
    realtime,
    close: () =>
      new Promise<void>((resolve) => {
        releaseHung();
        releaseHeld();
        void realtime.close();
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      }),
  };
}
