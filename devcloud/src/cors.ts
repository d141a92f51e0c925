// The till's UI calls the cloud from two origins: its window (till://app) and browser mode
// (http://127.0.0.1:PORT or http://localhost:PORT). Only these may call from a page.
import type { IncomingMessage, ServerResponse } from 'node:http';

const ALLOWED_HEADERS = ['accept', 'accept-language', 'content-language', 'content-type', 'x-app-client', 'x-app-version', 'x-device-token', 'authorization'];
const ALLOWED_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';

export function isAllowedOrigin(origin: string): boolean {
  if (origin === 'till://app') return true;
  return /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

export function originOf(req: IncomingMessage): string | null {
  const o = req.headers.origin;
  return typeof o === 'string' && o !== '' ? o : null;
}

export function applyCors(req: IncomingMessage, res: ServerResponse): void {
  const origin = originOf(req);
  res.setHeader('vary', 'Origin');
  if (origin && isAllowedOrigin(origin)) res.setHeader('access-control-allow-origin', origin);
}

// Answers a preflight. Unknown origins and headers get no permission.
export function answerPreflight(req: IncomingMessage, res: ServerResponse): void {
  const origin = originOf(req);
  const asked = String(req.headers['access-control-request-headers'] ?? '')
    .split(',')
    .map((h) => h.trim().toLowerCase())
    .filter(Boolean);
  if (!origin || !isAllowedOrigin(origin) || asked.some((h) => !ALLOWED_HEADERS.includes(h))) {
    res.statusCode = 403;
    res.setHeader('vary', 'Origin');
    res.end();
    return;
  }
  res.statusCode = 204;
  res.setHeader('vary', 'Origin');
  res.setHeader('access-control-allow-origin', origin);
  res.setHeader('access-control-allow-methods', ALLOWED_METHODS);
  res.setHeader('access-control-allow-headers', ALLOWED_HEADERS.join(', '));
  res.setHeader('access-control-max-age', '600');
  res.end();
}
