// The sync engine's order tasks: unsynced orders and item additions out, the day's orders and
// additions in. Only what the cloud names as stored is marked synced, and only `synced` and the
// numbers the cloud assigned are written back, onto a row that has not changed since it was read.
import { api, API_TIMEOUT_MS, failureMessage, failureStatus, isOnline } from '../data/apiClient';
import { printedAtTill } from '../data/orderLabels';
import { readRows, readUnsyncedRows, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import {
  chunks,
  countUnsynced,
  dayFrom,
  guarded,
  inGroups,
  isInSyncBackoff,
  listIn,
  metaOf,
  rawOf,
  refusalMessage,
  SYNC_BATCH_SIZE,
  syncBackoffDelay,
  syncNow,
} from '../data/syncTasks';
import type { SyncTask } from '../data/syncTask';
import { readCloudPages } from './cloudPages';
import { crossTill } from './crossTill';
import { changeOrder } from './orderRows';
import { noteOrderNumberResetAt } from './orderNumbering';
import * as os from './orderSync';

async function recordSyncBackoff(id: string): Promise<void> {
  try {
    await changeOrder(id, (fresh) => {
      if (Number(fresh.synced) === 1) return null;
      const meta = metaOf(fresh);
      const prev = meta.sync_backoff as { count?: unknown } | undefined;
      const count = (Number(prev?.count) || 0) + 1;
      const next = new Date(syncNow().getTime() + syncBackoffDelay(count)).toISOString();
      return { ...fresh, meta: { ...meta, sync_backoff: { count, next_attempt_at: next } }, synced: 0 };
    });
  } catch (e) {
    logWarn('[sync] Failed to record sync backoff; will retry sooner than intended', e);
  }
}

// ---- orders ---------------------------------------------------------------------------------

async function ordersPush(): Promise<number> {
  if (!isOnline()) return 0;
  const now = syncNow();
  const candidates = (await readUnsyncedRows('orders'))
    .map(rawOf)
    .filter((r) => !crossTill().isPeerOnlyRow(r) && !isInSyncBackoff(r, now));
  const copies = await os.unpaidCopiesOf(candidates);
  const rows = candidates.filter((r) => !copies.held.has(String(r.id)));
  if (rows.length === 0) return 0;
  let confirmed = 0;

  const send = async (slice: Entity[]) => {
    const additions = (await os.additionsOf(slice.map((o) => String(o.id)))).map(rawOf);
    const res = await os.syncBulk({ orders: os.orderWires(slice, additions, copies), payments: [] });
    noteOrderNumberResetAt(os.answerMember(res, 'order_number_reset_at'));
    // Only what the cloud names is stored; an answer without the list stored nothing.
    const persisted = os.extractPersistedOrderIds(res) ?? new Set<string>();
    const numbers = os.extractAssignedOrderNumbers(res);
    const orgNumbers = os.extractAssignedOrgOrderNumbers(res);
    const skipped: string[] = [];
    for (const o of slice) {
      const id = String(o.id);
      if (!persisted.has(id)) {
        skipped.push(id);
        continue;
      }
      const ids = additions.filter((a) => a.order_id === id).map((a) => String(a.id));
      await os.confirmPushed(o, ids, numbers.get(id), orgNumbers.get(id));
      confirmed++;
    }
    return skipped;
  };

  for (const slice of chunks(rows, SYNC_BATCH_SIZE)) {
    let skipped: string[];
    try {
      skipped = await send(slice);
    } catch (e) {
      const status = failureStatus(e);
      if (status !== 413 && status !== 409) throw e;
      logWarn(
        status === 413
          ? '[sync] Orders batch too large for the server; retrying one order at a time'
          : '[sync] Orders batch hit a conflict; retrying one order at a time',
      );
      for (const o of slice) {
        try {
          const left = await send([o]);
          if (left.length > 0) {
            logWarn('[sync] Backend skipped order during retry; kept unsynced with backoff');
            await recordSyncBackoff(String(o.id));
          }
        } catch (single) {
          // A replay of a stored order is answered as stored, so a 409 here is a refusal of
          // this order (its id is taken): it stays unsynced and in sight, with back-off.
          if (failureStatus(single) !== 409) throw single;
          logWarn(`[sync] Order ${String(o.id)} refused with a conflict; kept unsynced with backoff: ${failureMessage(single) ?? ''}`);
          await recordSyncBackoff(String(o.id));
        }
      }
      continue;
    }
    if (skipped.length > 0) {
      logWarn(`[sync] Backend skipped ${skipped.length} order(s); kept unsynced for retry with backoff`);
      for (const id of skipped) await recordSyncBackoff(id);
    }
  }
  return confirmed;
}

// ---- item additions -------------------------------------------------------------------------

function additionBody(row: Entity): Entity {
  return {
    items: Array.isArray(row.items) ? row.items : [],
    updated_by: row.added_by ?? null,
    addition_id: row.id,
    printed_at_till: printedAtTill(row),
  };
}

async function reconcileAdditionAfterPaid(row: Entity): Promise<boolean> {
  try {
    await api.post(`/orders/${encodeURIComponent(String(row.order_id))}/items/reconcile`, additionBody(row));
    await os.markItemAdditionSynced(row.id);
    logWarn('[sync] Item addition landed after its order was already paid; applied via reconciliation');
    return true;
  } catch (e) {
    const status = failureStatus(e);
    if (status !== undefined && status >= 400 && status <= 499) {
      await os.markItemAdditionRejected(row.id, refusalMessage(e));
      logWarn('[sync] Item addition\'s paid-order reconciliation was rejected; will not retry', e);
    } else logWarn('[sync] Item addition\'s paid-order reconciliation failed; kept unsynced', e);
    return false;
  }
}

async function itemAdditionsPush(): Promise<number> {
  if (!isOnline()) return 0;
  const all = (await readRows('itemAdditions')).map(rawOf);
  const unsynced = all.filter((r) => Number(r.synced) === 0);
  const toReconcile = all.filter((r) => (r.rejected === true || r.rejected === 1) && r.reconcile_attempted !== true);
  if (unsynced.length === 0 && toReconcile.length === 0) return 0;
  let n = 0;
  for (const r of toReconcile) if (await reconcileAdditionAfterPaid(r)) n++;
  n += await inGroups(unsynced, async (row) => {
    try {
      const res = await api.post(`/orders/${encodeURIComponent(String(row.order_id))}/items`, additionBody(row));
      if (os.isAddItemsOrderMissing(res)) return false;
      await os.markItemAdditionSynced(row.id);
      return true;
    } catch (e) {
      if (failureStatus(e) === 400 && /already been paid/i.test(refusalMessage(e))) return reconcileAdditionAfterPaid(row);
      logWarn(`[sync] Failed to push item addition; kept unsynced (${String(row.id)}, order ${String(row.order_id)})`, e);
      return false;
    }
  });
  return n;
}

// ---- pulls ----------------------------------------------------------------------------------

// Every page of the day's orders: a cloud that pages its list says so by its `count`.
function ordersPull(): Promise<void> {
  return guarded('[sync] Failed to refresh orders', async () => {
    await readCloudPages('/orders', { date_from: dayFrom() }, 'orders', async (rows) => void (await os.persistServerOrders(rows)), API_TIMEOUT_MS);
  });
}

function itemAdditionsPull(): Promise<void> {
  return guarded('[sync] Failed to refresh item additions', async () => {
    const res = await api.get('/orders/item-additions', { params: { date_from: dayFrom() } });
    for (const a of listIn(res.data, 'itemAdditions')) await os.persistServerItemAddition(a);
  });
}

export const ORDER_SYNC_TASKS: SyncTask[] = [
  { name: 'orders', push: ordersPush, countUnsynced: () => countUnsynced('orders') },
  { name: 'item_additions', push: itemAdditionsPush, countUnsynced: () => countUnsynced('itemAdditions') },
  { name: 'orders_pull', pull: ordersPull },
  { name: 'item_additions_pull', pull: itemAdditionsPull },
];
