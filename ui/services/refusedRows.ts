// What a person may do with a row the cloud refused: send it again (every kind), or, for rows that
// are not money, keep it on this till only, so that it stops being sent and stops holding the
// clean-up and the local reset back. Payments and shifts are only ever sent again.
import { readRowById, upsertRow, type Entity } from '../data/rows';
import { syncEngine, type SyncResult } from '../data/syncEngine';
import {
  clearRefused,
  isMoneyKind,
  listRefused,
  REFUSED_KIND_TABLE,
  REFUSED_KIND_TASK,
  type RefusedKind,
  type RefusedRow,
} from '../data/syncRefusals';
import { metaOf, serialized } from './orderCommon';
import { pushPayment } from './payments';

export { listRefused, isMoneyKind, type RefusedKind, type RefusedRow };

export const KEEP_MONEY_REFUSED = 'Payments and shifts cannot be kept on this till only: send them again, or ask the owner why the cloud refuses them.';

function plain(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

// Lets the row be sent at once: an order leaves its back-off, an item addition that was given up
// after a refusal waits to be sent again.
async function readyToSend(kind: RefusedKind, id: string): Promise<void> {
  if (kind === 'order') {
    await serialized(`order:${id}`, async () => {
      const row = await readRowById('orders', id);
      if (!row || Number(row.synced) === 1) return;
      const meta = metaOf(row);
      if (!('sync_backoff' in meta)) return;
      const { sync_backoff: _b, ...rest } = meta;
      await upsertRow('orders', { ...plain(row), meta: rest, synced: 0 });
    });
    return;
  }
  if (kind === 'item_addition') {
    const row = await readRowById('itemAdditions', id);
    if (!row || !(row.rejected === true || row.rejected === 1)) return;
    await upsertRow('itemAdditions', { ...plain(row), synced: 0, rejected: false, rejected_reason: null, reconcile_attempted: false });
  }
}

export interface RefusedRowsEngine {
  syncReport(names?: string[] | null, options?: { silent?: boolean }): Promise<SyncResult>;
}

// A payment goes again on its own, the way its refusal was met (the bulk push carries no
// per-payment answer).
async function sendPaymentAgain(id: string): Promise<SyncResult> {
  const outcome = await pushPayment(id);
  const sent = outcome === 'pushed' || outcome === 'done';
  return {
    state: sent ? 'complete' : 'incomplete',
    cloudReachable: outcome !== 'retry' && outcome !== 'offline',
    tasks: [{ name: 'payments', pushed: outcome === 'pushed' ? 1 : 0, failed: false, remaining: sent ? 0 : 1 }],
    pushed: outcome === 'pushed' ? 1 : 0,
    remaining: sent ? 0 : 1,
  };
}

// Sends the row's kind again now; a fresh refusal is recorded again by the push.
export async function sendRefusedAgain(kind: RefusedKind, id: string, engine: RefusedRowsEngine = syncEngine): Promise<SyncResult> {
  await readyToSend(kind, id);
  await clearRefused(kind, id);
  if (kind === 'payment') return sendPaymentAgain(id);
  return engine.syncReport([REFUSED_KIND_TASK[kind]], { silent: true });
}

// Stops sending the row: it stays on this till, marked as refused with the cloud's reason.
export async function keepRefusedHere(kind: RefusedKind, id: string, reason: string): Promise<void> {
  if (isMoneyKind(kind)) throw new Error(KEEP_MONEY_REFUSED);
  const table = REFUSED_KIND_TABLE[kind];
  const write = async () => {
    const row = await readRowById(table, id);
    if (!row) return;
    const extra = kind === 'item_addition' ? { reconcile_attempted: true } : {};
    await upsertRow(table, { ...plain(row), synced: 1, rejected: true, rejected_reason: reason, sync_kept_local: true, ...extra });
  };
  if (kind === 'order') await serialized(`order:${id}`, write);
  else await write();
  await clearRefused(kind, id);
}
