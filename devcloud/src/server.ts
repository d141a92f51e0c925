// The stand-in's HTTP server: CORS, the request log, scriptable faults, device authentication
// and the routes of every area; admin routes under /__dev for tests and flows.
import http, { type IncomingMessage, type ServerResponse } from 'node:http';
import type { Socket } from 'node:net';
import { answerPreflight, applyCors, isAllowedOrigin, originOf } from './cors.ts';
import type { Store } from './db.ts';
import { deviceForRequest, type Device } from './devices.ts';
import { Faults } from './faults.ts';
import { HttpError, errorBody, readJsonBody, sendJson } from './http.ts';
import { RequestLog, redactBody, redactHeaders, type LogEntry } from './requestLog.ts';
import { Router } from './router.ts';
import { registerRoutes } from './routes/index.ts';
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

export function createDevcloud({ store, now = () => new Date(), verbose = false }: DevcloudOptions): Devcloud {
  const router = new Router();
  registerRoutes(router);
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
        log.clear();
        return sendJson(res, 200, { ok: true, last_seq: log.lastSeq });
      case 'GET /__dev/demo':
        return sendJson(res, 200, demoSummary());
      default: {
        const updates = updatesAdmin(route, body, store, now());
        if (updates) return sendJson(res, updates.status, updates.body);
        return sendJson(res, 404, errorBody(`No admin route ${route}`));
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
        body = await readJsonBody(req);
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
      } else {
        return sendJson(res, fault.status, fault.body);
      }
    }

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
      const answer = await match.route.handler({
        req,
        method,
        path: url.pathname,
        params: match.params,
        query: url.searchParams,
        body,
        store,
        device,
        now: () => at,
      });
      if (answer.raw) return sendRaw(res, answer.status ?? 200, answer.raw);
      if (answer.status === 204) {
        res.statusCode = 204;
        return void res.end();
      }
      sendJson(res, answer.status ?? 200, answer.body);
    } catch (e) {
      if (e instanceof HttpError) return sendJson(res, e.status, errorBody(e.message, e.extra));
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
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  return {
    server,
    log,
    faults,
    router,
    close: () =>
      new Promise<void>((resolve) => {
        releaseHung();
        releaseHeld();
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      }),
  };
}
