// Method + path routing with `:name` segments. Later areas of the cloud add their routes by
// registering them here (see routes/index.ts).
import type { IncomingMessage } from 'node:http';
import type { Store } from './db.ts';
import type { Device } from './devices.ts';
import type { Realtime } from './realtime.ts';

export interface RouteContext {
  req: IncomingMessage;
  method: string;
  path: string;
  params: Record<string, string>;
  query: URLSearchParams;
  body: unknown;
  store: Store;
  // The enrolled device that sent the request; set on every route that is not `open`.
  device: Device;
  now: () => Date;
  // The realtime channel, for routes that tell the tills of a branch about a change.
  realtime: Realtime;
}

export interface RouteAnswer {
  status?: number;
  body: unknown;
  // Bytes instead of JSON (update packages); cutAfter ends the connection after that many.
  raw?: { bytes: Buffer; type: string; cutAfter?: number | null };
}

export type Handler = (ctx: RouteContext) => RouteAnswer | Promise<RouteAnswer>;

export interface RouteOptions {
  // Open routes need no device token (health, enrollment).
  open?: boolean;
  // A body limit above the usual one (bulk imports).
  maxBodyBytes?: number;
}

interface Route {
  method: string;
  pattern: string;
  regex: RegExp;
  names: string[];
  handler: Handler;
  options: RouteOptions;
}

export interface Match {
  route: Route;
  params: Record<string, string>;
}

export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler, options: RouteOptions = {}): void {
    const names: string[] = [];
    const source = pattern
      .split('/')
      .map((seg) => {
        if (seg.startsWith(':')) {
          names.push(seg.slice(1));
          return '([^/]+)';
        }
        return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      })
      .join('/');
    this.routes.push({ method: method.toUpperCase(), pattern, regex: new RegExp(`^${source}/?$`), names, handler, options });
  }

  get(p: string, h: Handler, o?: RouteOptions) {
    this.add('GET', p, h, o);
  }
  post(p: string, h: Handler, o?: RouteOptions) {
    this.add('POST', p, h, o);
  }
  put(p: string, h: Handler, o?: RouteOptions) {
    this.add('PUT', p, h, o);
  }
  patch(p: string, h: Handler, o?: RouteOptions) {
    this.add('PATCH', p, h, o);
  }
  delete(p: string, h: Handler, o?: RouteOptions) {
    this.add('DELETE', p, h, o);
  }

  // The route for a method and path; `allowed` lists the methods the path answers otherwise.
  find(method: string, path: string): { match: Match | null; allowed: string[] } {
    const allowed: string[] = [];
    for (const route of this.routes) {
      const m = route.regex.exec(path);
      if (!m) continue;
      if (route.method !== method) {
        allowed.push(route.method);
        continue;
      }
      const params: Record<string, string> = {};
      let bad = false;
      route.names.forEach((name, i) => {
        try {
          params[name] = decodeURIComponent(m[i + 1]);
        } catch {
          bad = true;
        }
      });
      if (bad) continue;
      return { match: { route, params }, allowed };
    }
    return { match: null, allowed };
  }
}
