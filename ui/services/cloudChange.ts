// A back-office change sent to the cloud (menu, recipes, inventory, tables). The cloud owns these
// records (the till only pulls them), so a change needs the cloud. Each carries a `change_id`;
// when no answer comes back the same change is sent again under that id, and the cloud answers
// what it did the first time, a refusal too.
import { api, failureStatus, isOnline, isTransientStatus, localFailure, type ApiResponse } from '../data/apiClient';
import { newLocalId } from '../data/rows';
import type { Json } from './cloudPayload';
import type { FieldError } from './menuRules';

export const CHANGE_ATTEMPTS = 3;
export const NO_ANSWER_MESSAGE = 'The cloud did not answer, so the change may not be saved. Try again: a change that already arrived is not made twice.';

export interface ChangeOptions {
  // Refusal while offline.
  offlineMessage: string;
  // The caller's id for this change (kept across its own retries); a new one when absent.
  changeId?: string;
}

// The ids a dialog keeps for its change: the new record's id (a create) and the change's own.
export interface ChangeIds {
  id?: string;
  changeId?: string;
}

export function newChangeId(): string {
  return newLocalId();
}

export function freshChangeIds(): Required<ChangeIds> {
  return { id: newChangeId(), changeId: newChangeId() };
}

// Whether the cloud looked at the change and answered (not a lost or transient failure).
export function isDefiniteFailure(error: unknown): boolean {
  return failureStatus(error) !== undefined && !isTransientStatus(error);
}

// The ids for the next Save: the same after no answer (the cloud may have the change), a new
// change id after a refusal (that outcome is kept under the old one), all new after a success.
export function nextChangeIds(ids: Required<ChangeIds>, error?: unknown): Required<ChangeIds> {
  if (error === undefined) return freshChangeIds();
  return isDefiniteFailure(error) ? { ...ids, changeId: newChangeId() } : ids;
}

// The refusal of input the till checked itself: nothing is sent.
export function fieldFailure(errors: FieldError[]) {
  const first = errors[0];
  return localFailure(400, first.message, { field: first.field, errors });
}

export async function sendChange(method: 'post' | 'put' | 'delete', path: string, body: Json, options: ChangeOptions): Promise<ApiResponse<unknown>> {
  if (!isOnline()) throw localFailure(503, options.offlineMessage);
  const data = { ...body, change_id: options.changeId ?? newChangeId() };
  let last: unknown = null;
  for (let attempt = 0; attempt < CHANGE_ATTEMPTS; attempt++) {
    try {
      return await api.request({ method, url: path, data });
    } catch (e) {
      if (!isTransientStatus(e)) throw e;
      last = e;
      if (!isOnline()) break;
    }
  }
  throw last;
}
