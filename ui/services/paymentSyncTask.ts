// The sync engine's payments task: unsynced payments out through /orders/sync, 50 per call,
// marked synced only when the cloud names them and the row has not changed since it was read.
import { failureStatus, isOnline } from '../data/apiClient';
import { readUnsyncedRows, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { noteRefused } from '../data/syncRefusals';
import { chunks, countUnsynced, SYNC_BATCH_SIZE } from '../data/syncTasks';
import type { SyncTask } from '../data/syncTask';
import { crossTill } from './crossTill';
import { extractPersistedPaymentIds, syncBulk } from './orderSync';
import { withOrderLocks, type OrderRowWrite } from './orderRows';
import { pushPaidTwiceMarks, pushPayment, toPaymentPayload } from './payments';

async function paymentsPush(): Promise<number> {
  if (!isOnline()) return 0;
  const rows = (await readUnsyncedRows('payments')).filter((r) => !crossTill().isPeerOnlyRow(r));
  if (rows.length === 0) return pushPaidTwiceMarks().then(() => 0);
  let confirmed = 0;
  // A payment the cloud already has (another till sent it) goes as a change, through the service.
  for (const r of rows.filter((x) => x.peer_uploaded === true)) {
    if ((await pushPayment(String(r.id))) === 'pushed') confirmed++;
  }
  const fresh = rows.filter((x) => x.peer_uploaded !== true);

  const markConfirmed = (sent: Entity[], ids: Set<string>) => {
    const confirmedRows = sent.filter((s) => ids.has(String(s.id)));
    // Under the locks of their orders, read again: a change made since the push read a payment
    // has not reached the cloud.
    return withOrderLocks(new Set(confirmedRows.map((s) => String(s.order_id ?? ''))), async (tx) => {
      const writes: OrderRowWrite[] = [];
      for (const s of confirmedRows) {
        const now = await tx.payment(String(s.id));
        if (!now || Number(now.synced) === 1 || now.peer_v !== s.peer_v || now.updated_at !== s.updated_at) continue;
        if (!tx.orderIds.has(String(now.order_id ?? ''))) continue;
        writes.push({ table: 'payments', row: { ...now, synced: 1 } });
      }
      if (writes.length > 0) await tx.write(writes);
      return writes.length;
    });
  };

  const send = async (slice: Entity[]) => {
    const res = await syncBulk({ orders: [], payments: slice.map(toPaymentPayload) });
    const ids = extractPersistedPaymentIds(res) ?? new Set<string>();
    const n = await markConfirmed(slice, ids);
    const missing = slice.filter((s) => !ids.has(String(s.id))).length;
    if (missing > 0) logWarn(`[sync] Backend didn't confirm ${missing} payment(s); kept unsynced for retry`);
    return n;
  };

  for (const slice of chunks(fresh, SYNC_BATCH_SIZE)) {
    try {
      confirmed += await send(slice);
    } catch (e) {
      const status = failureStatus(e);
      if (status !== 409 && status !== 413) throw e;
      logWarn('[sync] Payments batch rejected (conflict or too large); retrying one payment at a time');
      for (const p of slice) {
        try {
          confirmed += await send([p]);
        } catch (single) {
          if (failureStatus(single) !== 409) throw single;
          logWarn(`[sync] Skipping conflicted payment during retry (payment ${String(p.id)}, order ${String(p.order_id)})`);
          await noteRefused('payment', p.id, single);
        }
      }
    }
  }
  // What the cloud took above goes with its mark; a payment it held before gets the mark now.
  await pushPaidTwiceMarks();
  return confirmed;
}

export const PAYMENTS_SYNC_TASK: SyncTask = { name: 'payments', push: paymentsPush, countUnsynced: () => countUnsynced('payments') };
