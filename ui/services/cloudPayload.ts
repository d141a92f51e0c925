// Reading cloud answers: a payload member sits in the body's `data` first, else at its top.
import { isOnline, localFailure } from '../data/apiClient';

export type Json = Record<string, unknown>;

export function isPlainObject(v: unknown): v is Json {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

export function payloadMember(body: unknown, name: string): unknown {
  if (!isPlainObject(body)) return undefined;
  const inner = body.data;
  if (isPlainObject(inner) && inner[name] !== undefined) return inner[name];
  return body[name];
}

export function payloadList(body: unknown, name: string): Json[] | null {
  const v = payloadMember(body, name);
  if (Array.isArray(v)) return v.filter(isPlainObject);
  // Some answers carry the list itself as `data`.
  if (isPlainObject(body) && Array.isArray(body.data)) return body.data.filter(isPlainObject);
  return null;
}

export function hasId(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

export function isTruthyFlag(v: unknown): boolean {
  return v === true || v === 1 || v === '1' || v === 'true';
}

// Inactive only when the record says so (false or 0); an absent flag counts as active.
export function isInactive(v: unknown): boolean {
  return v === false || v === 0 || v === '0' || v === 'false';
}

// Cloud-only operations refuse at once while the till is offline, with a text a person can act on.
export function requireOnline(message: string): void {
  if (!isOnline()) throw localFailure(503, message);
}
