// What may reach the console of a failed cloud call. A request error carries the request it
// belonged to, headers and all, and so the device token: log only the parts below, with every
// secret taken out.
import { getDeviceTokenForRedaction } from './secretsInMemory';

const SECRET_KEYS = new Set([
  'x-device-token',
  'authorization',
  'token',
  'access_token',
  'device_token',
  'password',
  'current_password',
  'new_password',
  'passcode',
  'pin',
  'pin_hash',
  'previous_pin_hash',
  'password_hash',
  'cancel_password',
  'printer_password',
  'printer_settings_password',
  'peer_key',
]);

export const REDACTED = '[redacted]';

function scrubText(text: string): string {
  const token = getDeviceTokenForRedaction();
  return token && text.includes(token) ? text.split(token).join(REDACTED) : text;
}

// A copy of a JSON-like value without secret members (nested too), bounded in depth and size.
export function scrubValue(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return scrubText(value);
  if (value === null || typeof value !== 'object') return value;
  if (depth > 6) return '[…]';
  if (Array.isArray(value)) return value.slice(0, 50).map((v) => scrubValue(v, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    out[k] = SECRET_KEYS.has(k.toLowerCase()) ? REDACTED : scrubValue(v, depth + 1);
  }
  return out;
}

interface ErrorLike {
  name?: unknown;
  message?: unknown;
  code?: unknown;
  isAxiosError?: unknown;
  config?: { method?: unknown; url?: unknown; baseURL?: unknown };
  response?: { status?: unknown; data?: unknown };
}

// The loggable form of anything thrown: name, message, code, and for request errors the method,
// URL, status and answer body, never the request's headers.
export function redactForLog(error: unknown): unknown {
  if (error === null || error === undefined) return error;
  if (typeof error === 'string') return scrubText(error);
  if (typeof error !== 'object') return error;
  const e = error as ErrorLike;
  const out: Record<string, unknown> = {};
  if (e.name !== undefined) out.name = String(e.name);
  if (e.message !== undefined) out.message = scrubText(String(e.message));
  if (e.code !== undefined) out.code = String(e.code);
  if (e.config && typeof e.config === 'object') {
    if (e.config.method !== undefined) out.method = String(e.config.method).toUpperCase();
    if (e.config.url !== undefined) out.url = scrubText(String(e.config.url));
  }
  if (e.response && typeof e.response === 'object') {
    out.status = e.response.status;
    out.data = scrubValue(e.response.data);
  }
  if (Object.keys(out).length === 0) return scrubValue(error);
  return out;
}

export function logError(message: string, error?: unknown): void {
  if (arguments.length < 2) console.error(message);
  else console.error(message, redactForLog(error));
}

export function logWarn(message: string, error?: unknown): void {
  if (arguments.length < 2) console.warn(message);
  else console.warn(message, redactForLog(error));
}
