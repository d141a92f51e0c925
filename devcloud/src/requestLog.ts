// The last requests the stand-in received, for tests and flows to read over /__dev/log. Secrets
// (device tokens, passwords, PINs and their hashes) appear only as fingerprints.
import { fingerprint } from './secrets.ts';

export const LOG_LIMIT = 2000;

const SECRET_HEADERS = new Set(['x-device-token', 'authorization', 'cookie']);
const SECRET_FIELDS = new Set([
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
  'token',
  'access_token',
  'code',
]);

export interface LogEntry {
  seq: number;
  at: string;
  method: string;
  path: string;
  query: Record<string, string>;
  origin: string | null;
  headers: Record<string, string>;
  body: unknown;
  status: number | null;
  fault: string | null;
  duration_ms: number | null;
}

function redactValue(v: unknown): unknown {
  if (v === null || v === undefined || v === '') return v;
  return `[redacted ${fingerprint(typeof v === 'string' ? v : JSON.stringify(v))}]`;
}

export function redactBody(body: unknown, depth = 0): unknown {
  if (depth > 8) return '[deep]';
  if (Array.isArray(body)) return body.slice(0, 200).map((b) => redactBody(b, depth + 1));
  if (body && typeof body === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(body as Record<string, unknown>)) {
      out[k] = SECRET_FIELDS.has(k.toLowerCase()) ? redactValue(v) : redactBody(v, depth + 1);
    }
    return out;
  }
  return body;
}

export function redactHeaders(headers: Record<string, string | string[] | undefined>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(headers)) {
    if (v === undefined) continue;
    const text = Array.isArray(v) ? v.join(', ') : v;
    out[k.toLowerCase()] = SECRET_HEADERS.has(k.toLowerCase()) ? fingerprint(text) : text;
  }
  return out;
}

export class RequestLog {
  private entries: LogEntry[] = [];
  private nextSeq = 1;

  add(entry: Omit<LogEntry, 'seq'>): LogEntry {
    const full = { seq: this.nextSeq++, ...entry };
    this.entries.push(full);
    if (this.entries.length > LOG_LIMIT) this.entries.splice(0, this.entries.length - LOG_LIMIT);
    return full;
  }

  since(seq: number): LogEntry[] {
    return this.entries.filter((e) => e.seq > seq);
  }

  get lastSeq(): number {
    return this.nextSeq - 1;
  }

  clear(): void {
    this.entries = [];
  }
}
