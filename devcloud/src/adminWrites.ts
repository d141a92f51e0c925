// Checked members of the back office's write bodies, and the replay rule of those writes: the till
// chooses each request's id, and a repeated id is answered with what the first one got.
import { HttpError } from './http.ts';
import { getRecord, putRecord, scopedId } from './records.ts';
import type { RouteAnswer, RouteContext } from './router.ts';
import { MAX_ID } from './ops.ts';

const REPLIES = 'admin_replies';
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

// A text member: trimmed, without control characters, at most `max` long.
export function cleanText(v: unknown, label: string, max: number, required = false): string | null {
  if (v === undefined || v === null || (typeof v === 'string' && v.trim() === '')) {
    if (required) throw new HttpError(400, `${label} is required`);
    return null;
  }
  if (typeof v !== 'string') throw new HttpError(400, `${label} must be text`);
  const t = v.trim();
  if (CONTROL.test(t)) throw new HttpError(400, `${label} must not contain control characters`);
  if (t.length > max) throw new HttpError(400, `${label} is too long (at most ${max} characters)`);
  return t;
}

// Names compare trimmed, without case, with inner blanks folded.
export function nameKey(name: string): string {
  return name.trim().replace(/\s+/g, ' ').toLowerCase();
}

export function numberOf(v: unknown, label: string, min: number, max: number, opts: { whole?: boolean; aboveMin?: boolean } = {}): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n)) throw new HttpError(400, `${label} must be a number`);
  if (opts.whole && !Number.isInteger(n)) throw new HttpError(400, `${label} must be a whole number`);
  if (opts.aboveMin ? n <= min : n < min) throw new HttpError(400, opts.aboveMin ? `${label} must be more than ${min}` : `${label} must be ${min} or more`);
  if (n > max) throw new HttpError(400, `${label} must be at most ${max}`);
  return n;
}

export function tillIdOf(v: unknown, label: string): string {
  if (typeof v !== 'string' || v.trim() === '') throw new HttpError(400, `${label} is required`);
  const t = v.trim();
  if (t.length > MAX_ID || CONTROL.test(t)) throw new HttpError(400, `${label} is not a valid id`);
  return t;
}

// Runs one write in a transaction, once per request id: a repeated id gets the stored answer
// (marked `replayed`) and changes nothing. A refused request stores nothing, so it may be sent
// again once corrected.
export function once(ctx: RouteContext, area: string, requestId: string, work: () => RouteAnswer): RouteAnswer {
  const biz = ctx.device.business_id;
  const key = scopedId(biz, `${area}:${requestId}`);
  return ctx.store.tx(() => {
    const stored = getRecord(ctx.store, biz, REPLIES, key);
    if (stored) {
      const body = stored.body as Record<string, unknown>;
      return { status: Number(stored.status) || 200, body: { ...body, replayed: true } };
    }
    const answer = work();
    const at = ctx.now().toISOString();
    putRecord(ctx.store, biz, ctx.device.branch_id, REPLIES, { id: key, status: answer.status ?? 200, body: answer.body }, at);
    return answer;
  });
}
