// Receipt checks of transfer and mobile-money payments: the cloud keeps one check per payment;
// the till reads them and sends the cashier's corrected references. A correction the cloud could
// not be reached for waits in browser storage and is sent again before the next read.
import { api, failureMessage, failureStatus, isOnline, localFailure } from '../data/apiClient';
import { readRowById, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { changeOrderChild } from './orderRows';
import { cloudHasPayment, noteSentToCloud, nowIso } from './paymentRows';

export const REFERENCE_FIX_QUEUE_KEY = 'pv_reference_fix_queue';
const MAX_REFERENCE_LENGTH = 100;

export interface QueuedReferenceFix {
  payment_id: string;
  reference: string;
  cashier_id: string | null;
  cashier_name: string | null;
  queued_at: string;
}

export interface FixResult {
  queued: boolean;
  verification: Entity | null;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function validFix(v: unknown): v is QueuedReferenceFix {
  const f = v as QueuedReferenceFix | null;
  return !!f && typeof f === 'object' && typeof f.payment_id === 'string' && f.payment_id !== '' && typeof f.reference === 'string' && f.reference !== '';
}

export function readFixQueue(): QueuedReferenceFix[] {
  try {
    const raw = storage()?.getItem(REFERENCE_FIX_QUEUE_KEY);
    if (!raw) return [];
    const parsed = JSON.parse(raw) as unknown;
    return Array.isArray(parsed) ? parsed.filter(validFix) : [];
  } catch {
    return [];
  }
}

function writeFixQueue(list: QueuedReferenceFix[]): void {
  try {
    const s = storage();
    if (!s) return;
    if (list.length === 0) s.removeItem(REFERENCE_FIX_QUEUE_KEY);
    else s.setItem(REFERENCE_FIX_QUEUE_KEY, JSON.stringify(list));
  } catch {
    // storage full or gone: the local row still holds the reference
  }
}

// The newest correction of a payment replaces a queued older one.
function enqueueFix(fix: QueuedReferenceFix): void {
  writeFixQueue([...readFixQueue().filter((f) => f.payment_id !== fix.payment_id), fix]);
}

function dropQueued(paymentId: string, queuedAt?: string): void {
  writeFixQueue(readFixQueue().filter((f) => !(f.payment_id === paymentId && (queuedAt === undefined || f.queued_at === queuedAt))));
}

function text(v: unknown): string {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function verificationOf(body: unknown): Entity | null {
  const b = body as { data?: { verification?: unknown }; verification?: unknown } | null;
  const v = b?.data?.verification ?? b?.verification;
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Entity) : null;
}

// The reference and its check's status on the local payment; whether it still waits for its
// push is left as it was.
async function storeReference(paymentId: string, reference: string, status: unknown): Promise<void> {
  await changeOrderChild('payments', paymentId, (row) => ({
    ...row,
    reference,
    verification_status: typeof status === 'string' && status !== '' ? status : 'pending',
    updated_at: nowIso(),
  }));
}

// The payment and every other payment its check covers (one transfer settling several orders)
// take the check's reference and status.
async function storeCheckOutcome(paymentId: string, verification: Entity | null, typed: string): Promise<void> {
  const reference = text(verification?.reference) || typed;
  const covered = Array.isArray(verification?.payments) ? (verification.payments as unknown[]) : [];
  const ids = new Set([paymentId, ...covered.map((p) => text((p as { id?: unknown } | null)?.id)).filter((pid) => pid !== '')]);
  for (const pid of ids) {
    // A pull already on its way answers the reference before this correction: it must not undo it.
    noteSentToCloud(pid);
    await storeReference(pid, reference, verification?.status);
  }
}

function sendFix(fix: { payment_id: string; reference: string; cashier_id: string | null; cashier_name: string | null }) {
  return api.post(`/payment-verifications/payments/${encodeURIComponent(fix.payment_id)}/reference`, {
    reference: fix.reference,
    cashier_id: fix.cashier_id,
    cashier_name: fix.cashier_name,
  });
}

let resending: Promise<number> | null = null;

async function resendOnce(): Promise<number> {
  let sent = 0;
  for (const fix of readFixQueue()) {
    if (!isOnline()) break;
    try {
      const res = await sendFix(fix);
      const verification = verificationOf(res.data);
      dropQueued(fix.payment_id, fix.queued_at);
      await storeCheckOutcome(fix.payment_id, verification, fix.reference);
      sent++;
    } catch (error) {
      const status = failureStatus(error);
      if (status === undefined) break; // no answer: the rest waits for the next try
      if (status >= 400 && status < 500 && status !== 408 && status !== 429) {
        logWarn(`[payments] The cloud refused a queued reference fix for payment ${fix.payment_id}: ${failureMessage(error) ?? status}; dropped`);
        dropQueued(fix.payment_id, fix.queued_at);
      } else {
        logWarn('[payments] A queued reference fix could not be sent; kept for the next try', error);
      }
    }
  }
  return sent;
}

// Sends the queued corrections, oldest first; the number the cloud took.
export function resendQueuedFixes(): Promise<number> {
  if (!isOnline() || readFixQueue().length === 0) return Promise.resolve(0);
  if (!resending) {
    resending = resendOnce().finally(() => {
      resending = null;
    });
  }
  return resending;
}

export async function recentChecks(): Promise<Entity[]> {
  if (!isOnline()) return [];
  await resendQueuedFixes();
  const res = await api.get('/payment-verifications/recent');
  const b = res.data as { data?: { verifications?: unknown }; verifications?: unknown } | null;
  const list = b?.data?.verifications ?? b?.verifications;
  return Array.isArray(list) ? (list as Entity[]) : [];
}

export async function checkForPayment(paymentId: unknown): Promise<Entity | null> {
  if (!isOnline()) throw new Error('offline');
  const id = text(paymentId);
  if (!id) throw localFailure(400, 'A payment id is required.');
  await resendQueuedFixes();
  try {
    const res = await api.get(`/payment-verifications/payments/${encodeURIComponent(id)}`);
    return verificationOf(res.data);
  } catch (error) {
    // The cloud has no such payment yet, so no check either.
    if (failureStatus(error) === 404) return null;
    throw error;
  }
}

export async function fixReference(
  paymentId: unknown,
  reference: unknown,
  user?: { id?: unknown; name?: unknown } | null,
): Promise<FixResult> {
  const id = text(paymentId);
  if (!id) throw localFailure(400, 'A payment id is required.');
  const ref = text(reference);
  if (!ref) throw localFailure(400, 'Enter the transaction reference.');
  if (ref.length > MAX_REFERENCE_LENGTH) throw localFailure(400, 'The transaction reference is too long.');
  const local = await readRowById('payments', id);
  if (local && !cloudHasPayment(local)) {
    // The payment's own push carries the reference.
    await storeReference(id, ref, 'pending');
    return { queued: true, verification: null };
  }
  const fix = {
    payment_id: id,
    reference: ref,
    cashier_id: text(user?.id) || null,
    cashier_name: text(user?.name) || null,
  };
  const queue = async (): Promise<FixResult> => {
    enqueueFix({ ...fix, queued_at: nowIso() });
    await storeReference(id, ref, 'pending');
    return { queued: true, verification: null };
  };
  if (!isOnline()) return queue();
  let verification: Entity | null;
  try {
    verification = verificationOf((await sendFix(fix)).data);
  } catch (error) {
    if (failureStatus(error) === undefined) return queue();
    throw error;
  }
  // A queued older correction is superseded by this one.
  dropQueued(id);
  await storeCheckOutcome(id, verification, ref);
  return { queued: false, verification };
}
