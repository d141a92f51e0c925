// Back-office changes carry a `change_id` the till chose. The first definite outcome of a change
// (its answer, or its refusal) is kept under that id, so a till that lost the answer and sends
// the change again gets the same outcome and nothing is applied twice.
import { HttpError, errorBody, isObject } from './http.ts';
import { getRecord, putRecord, scopedId } from './records.ts';
import type { RouteAnswer, RouteContext } from './router.ts';

const OUTCOME_KIND = 'change_outcomes';
const MAX_CHANGE_ID = 100;

interface Outcome extends Record<string, unknown> {
  id: string;
  scope: string;
  status: number;
  body: unknown;
}

function changeIdOf(body: unknown): string | null {
  const v = isObject(body) ? body.change_id : undefined;
  if (v === undefined || v === null || v === '') return null;
  if (typeof v !== 'string' || v.trim() === '' || v.length > MAX_CHANGE_ID) {
    throw new HttpError(400, `change_id must be a text of at most ${MAX_CHANGE_ID} characters`, { field: 'change_id' });
  }
  return v.trim();
}

// Runs `apply` in one transaction, once per change id. `scope` names the change (method and
// route), so one id cannot stand for two different changes.
export function applyOnce(ctx: RouteContext, scope: string, apply: () => RouteAnswer): RouteAnswer {
  const changeId = changeIdOf(ctx.body);
  const { store, device } = ctx;
  if (changeId === null) return store.tx(apply);
  const key = scopedId(device.business_id, changeId);
  const keep = (status: number, body: unknown) =>
    putRecord(store, device.business_id, device.branch_id, OUTCOME_KIND, { id: key, scope, status, body }, ctx.now().toISOString());
  const known = getRecord<Outcome>(store, device.business_id, OUTCOME_KIND, key);
  if (known) {
    if (known.scope !== scope) throw new HttpError(409, 'This change id was already used for another change', { field: 'change_id' });
    const body = isObject(known.body) && known.status < 300 ? { ...known.body, replayed: true } : known.body;
    return { status: known.status, body };
  }
  try {
    return store.tx(() => {
      const answer = apply();
      keep(answer.status ?? 200, answer.body);
      return answer;
    });
  } catch (e) {
    // A refusal is an outcome too; a failure of the cloud itself is not.
    if (e instanceof HttpError && e.status < 500) store.tx(() => keep(e.status, errorBody(e.message, e.extra)));
    throw e;
  }
}
