// Payments and their receipt checks. Payments are keyed by the id the till gave them, so a
// retried push is stored once and answered with the stored payment. The stand-in does not ask
// any provider: a check stays "pending" until a test or a flow decides it over
// POST /__dev/payment-checks/:paymentId.
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject, optionalText, parseJsonObject, requireText } from '../http.ts';
import type { Router } from '../router.ts';
import { newId } from '../secrets.ts';
import { DEMO } from '../seed.ts';

export const PAYMENT_STATUSES = ['pending', 'paid', 'cancelled'];
// Statuses after which the reference is locked unless the check says otherwise.
const LOCKED_CHECK_STATUSES = ['verified', 'overpaid', 'approved'];
export const CHECK_STATUSES = [
  'pending',
  'verified',
  'overpaid',
  'approved',
  'amount_mismatch',
  'not_found',
  'invalid',
  'wrong_receiver',
  'duplicate',
  'old_receipt',
  'rejected',
];
const HISTORY_DEFAULT_LIMIT = 500;
const HISTORY_MAX_LIMIT = 2000;
const RECENT_CHECKS_LIMIT = 50;

type Payment = Record<string, unknown> & { id: string; order_id: string | null; status: string };
type Check = Record<string, unknown> & { id: string; status: string; reference: string };

interface PaymentRow {
  id: string;
  order_id: string | null;
  raw_json: string;
  created_at: string | null;
  updated_at: string | null;
}

// Payments stored by other areas (order sync) may have no scope row yet; this area adds one
// whenever it writes a payment.
function visible(store: Store, device: Device, id: string): boolean {
  const scope = store.db.prepare('SELECT business_id FROM payment_scopes WHERE payment_id = ?').get(id) as
    | { business_id: string }
    | undefined;
  return !scope || scope.business_id === device.business_id;
}

function loadPayment(store: Store, device: Device, id: string): Payment | null {
  const row = store.db.prepare('SELECT * FROM payments WHERE id = ?').get(id) as PaymentRow | undefined;
  if (!row || !visible(store, device, id)) return null;
  return { ...parseJsonObject(row.raw_json), id: row.id, order_id: row.order_id } as Payment;
}

function requirePayment(store: Store, device: Device, id: string): Payment {
  const p = loadPayment(store, device, id);
  if (!p) throw new HttpError(404, 'Payment not found');
  return p;
}

function savePayment(store: Store, device: Device, payment: Payment, at: string): void {
  store.db
    .prepare(
      `INSERT INTO payments (id, order_id, raw_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?)
       ON CONFLICT (id) DO UPDATE SET order_id = excluded.order_id, raw_json = excluded.raw_json, updated_at = excluded.updated_at`,
    )
    .run(payment.id, payment.order_id, JSON.stringify(payment), String(payment.created_at ?? at), at);
  store.db
    .prepare('INSERT OR IGNORE INTO payment_scopes (payment_id, business_id, branch_id) VALUES (?, ?, ?)')
    .run(payment.id, device.business_id, device.branch_id);
}

function statusOf(v: unknown, fallback: string | null): string {
  if (v === undefined || v === null || v === '') {
    if (fallback !== null) return fallback;
    throw new HttpError(400, 'Payment status is required');
  }
  const s = String(v).toLowerCase();
  if (!PAYMENT_STATUSES.includes(s)) throw new HttpError(400, 'Invalid payment status.');
  return s;
}

function amountOf(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n) || n < 0) throw new HttpError(400, 'Amount must be a number of at least 0');
  return Math.round(n * 100) / 100;
}

function timeOf(body: Record<string, unknown>, name: string): string | null {
  const v = optionalText(body, name, name, 40);
  if (v === null) return null;
  if (Number.isNaN(Date.parse(v))) throw new HttpError(400, `${name} must be a time`);
  return v;
}

function sameExceptTime(a: Payment, b: Payment): boolean {
  const { updated_at: _a, ...x } = a;
  const { updated_at: _b, ...y } = b;
  const keys = new Set([...Object.keys(x), ...Object.keys(y)]);
  for (const k of keys) if (JSON.stringify(x[k] ?? null) !== JSON.stringify(y[k] ?? null)) return false;
  return true;
}

// Who took a payment, as the till sent it: kept as sent, a later push without them keeps them.
const TAKER_FIELDS = ['paid_on_till_code', 'paid_on_till_name', 'processed_by_name'] as const;

function takerOf(body: Record<string, unknown>, existing: Payment | null): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  for (const k of TAKER_FIELDS) out[k] = optionalText(body, k, k, 120) ?? (typeof existing?.[k] === 'string' ? (existing[k] as string) : null);
  return out;
}

// A till marks a payment `duplicate_payment` when another till took one for the same order while
// they couldn't reach each other: both are real money, so the cloud keeps both, and a mark once
// set stays.
function paidTwiceOf(body: Record<string, unknown>, existing: Payment | null): boolean {
  const v = body.duplicate_payment;
  if (v !== undefined && v !== null && typeof v !== 'boolean') throw new HttpError(400, 'duplicate_payment must be true or false');
  return v === true || existing?.duplicate_payment === true;
}

function liveOtherPayment(store: Store, device: Device, orderId: string, id: string): Payment | null {
  const rows = store.db.prepare('SELECT id FROM payments WHERE order_id = ? AND id <> ?').all(orderId, id) as { id: string }[];
  for (const r of rows) {
    const p = loadPayment(store, device, r.id);
    if (p && String(p.status).toLowerCase() !== 'cancelled') return p;
  }
  return null;
}

// ---- checks ---------------------------------------------------------------------------------

function loadCheck(store: Store, device: Device, paymentId: string): Check | null {
  const row = store.db
    .prepare('SELECT data FROM payment_checks WHERE payment_id = ? AND business_id = ?')
    .get(paymentId, device.business_id) as { data: string } | undefined;
  return row ? (parseJsonObject(row.data) as Check) : null;
}

function saveCheck(store: Store, device: Device, paymentId: string, check: Check, at: string): void {
  store.db
    .prepare(
      `INSERT INTO payment_checks (payment_id, business_id, data, created_at, updated_at) VALUES (?, ?, ?, ?, ?)
       ON CONFLICT (payment_id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at`,
    )
    .run(paymentId, device.business_id, JSON.stringify(check), String(check.created_at ?? at), at);
}

// Payments settled together with one transfer (one reference batch) share one check: a row per
// payment, all with the same check id and data.
function sharingPaymentIds(store: Store, device: Device, checkId: string): string[] {
  const rows = store.db
    .prepare("SELECT payment_id FROM payment_checks WHERE business_id = ? AND json_extract(data, '$.id') = ? ORDER BY created_at, payment_id")
    .all(device.business_id, checkId) as { payment_id: string }[];
  return rows.map((r) => r.payment_id);
}

// Stores the check under the payment and under every payment already sharing it.
function saveSharedCheck(store: Store, device: Device, paymentId: string, check: Check, at: string): string[] {
  const ids = [...new Set([paymentId, ...sharingPaymentIds(store, device, check.id)])];
  for (const id of ids) saveCheck(store, device, id, check, at);
  return ids;
}

// The check of another payment of the same batch with the same reference, when there is one.
function batchCheck(store: Store, device: Device, payment: Payment): Check | null {
  const batch = typeof payment.reference_batch === 'string' ? payment.reference_batch : '';
  if (batch === '' || !payment.reference) return null;
  const rows = store.db
    .prepare(
      `SELECT pc.data FROM payment_checks pc JOIN payments p ON p.id = pc.payment_id
       WHERE pc.business_id = ? AND p.id <> ? AND json_extract(p.raw_json, '$.reference_batch') = ?
       ORDER BY pc.created_at LIMIT 1`,
    )
    .all(device.business_id, payment.id, batch) as { data: string }[];
  const check = rows[0] ? (parseJsonObject(rows[0].data) as Check) : null;
  return check && check.reference === payment.reference ? check : null;
}

// A check decided as not editable keeps its reference, whatever its status.
function lockedCheck(check: Check): boolean {
  return typeof check.editable === 'boolean' ? !check.editable : LOCKED_CHECK_STATUSES.includes(check.status);
}

function normalizeReference(text: string): string {
  return text.toUpperCase().replace(/[\s-]+/g, '');
}

function checkPaymentView(payment: Payment, check: Check) {
  return {
    id: payment.id,
    order_number: payment.order_number ?? null,
    till_code: payment.till_code ?? null,
    till_order_number: payment.till_order_number ?? null,
    amount: payment.amount ?? null,
    paid_at: payment.paid_at ?? null,
    reference_history: Array.isArray(check.reference_history) ? check.reference_history : [],
  };
}

// The check with the payments it covers: every payment sharing it, else the one given.
function checkView(store: Store, device: Device, check: Check, payment: Payment | null): Check {
  const shared = sharingPaymentIds(store, device, check.id)
    .map((id) => (payment && id === payment.id ? payment : loadPayment(store, device, id)))
    .filter((p): p is Payment => p !== null);
  const covered = shared.length > 0 ? shared : payment ? [payment] : [];
  return { ...check, payments: covered.map((p) => checkPaymentView(p, check)) };
}

function openCheck(payment: Payment, reference: string, at: string): Check {
  return {
    id: newId(),
    reference,
    status: 'pending',
    attempts: 0,
    max_attempts: 5,
    next_attempt_at: null,
    reason: null,
    editable: true,
    format_hint: null,
    provider_label: payment.payment_method ? String(payment.payment_method) : 'The bank',
    provider_amount: null,
    expected_amount: typeof payment.amount === 'number' ? payment.amount : null,
    receiver_name: null,
    receiver_account: null,
    expected_receiver_name: null,
    expected_receiver_account: null,
    payer_name: null,
    payer_account: null,
    provider_date: null,
    duplicate_of_orders: [],
    payment_method: payment.payment_method ?? null,
    created_at: at,
    reference_history: [],
  };
}

// The check starts over with a new reference; the earlier one stays in the history. What the
// provider answered belonged to the earlier reference and goes with it.
function restartCheck(check: Check, reference: string, changedBy: string | null, at: string): Check {
  const history = Array.isArray(check.reference_history) ? check.reference_history : [];
  return {
    ...check,
    reference,
    status: 'pending',
    attempts: 0,
    reason: null,
    next_attempt_at: null,
    provider_amount: null,
    receiver_name: null,
    receiver_account: null,
    payer_name: null,
    payer_account: null,
    provider_date: null,
    duplicate_of_orders: [],
    reference_history: [...history, { reference: check.reference, changed_by_name: changedBy, changed_at: at }],
  };
}

// A payment with a reference gets its check (shared with the payments of its reference batch, or
// restarted for a changed reference) and carries the check's status.
function checkReference(store: Store, device: Device, payment: Payment, at: string): void {
  if (!payment.reference) return;
  const id = payment.id;
  const check = loadCheck(store, device, id);
  const shared = check ? null : batchCheck(store, device, payment);
  if (shared) {
    const total = [...sharingPaymentIds(store, device, shared.id).map((pid) => loadPayment(store, device, pid)), payment].reduce(
      (sum, p) => sum + (typeof p?.amount === 'number' ? p.amount : 0),
      0,
    );
    saveSharedCheck(store, device, id, { ...shared, expected_amount: Math.round(total * 100) / 100 }, at);
  } else if (!check) saveCheck(store, device, id, openCheck(payment, String(payment.reference), at), at);
  else if (check.reference !== payment.reference && !lockedCheck(check)) {
    saveSharedCheck(store, device, id, restartCheck(check, String(payment.reference), null, at), at);
  }
  payment.verification_status = loadCheck(store, device, id)?.status ?? 'pending';
}

// A payment stored by the order sync (POST /api/orders/sync): its reference is checked as one
// pushed alone would be.
export function checkPushedPayment(store: Store, device: Device, id: string, at: string): void {
  const payment = loadPayment(store, device, id);
  if (!payment || typeof payment.reference !== 'string') return;
  const reference = normalizeReference(payment.reference);
  if (reference === '') return;
  const checked: Payment = { ...payment, reference };
  checkReference(store, device, checked, at);
  savePayment(store, device, checked, at);
}

// ---- routes ---------------------------------------------------------------------------------

function paymentAnswer(payment: Payment, status = 200) {
  return { status, body: { status: 'success', data: { payment }, payment } };
}

export function registerPayments(router: Router): void {
  // A payment pushed by a till. The id is the till's: a retry is stored once; a later push of the
  // same id carries the till's newer state of it.
  router.post('/api/payments', ({ body, store, device, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'Payment id is required');
    const id = requireText(body, 'id', 'Payment id', 100);
    const orderId = requireText(body, 'order_id', 'Order id', 100);
    const at = now().toISOString();
    return store.tx(() => {
      const existing = loadPayment(store, device, id);
      if (!existing && store.db.prepare('SELECT 1 FROM payments WHERE id = ?').get(id)) {
        throw new HttpError(409, 'Payment id is already used');
      }
      if (existing && existing.order_id !== orderId) throw new HttpError(409, 'Payment id is already used for another order');
      const status = statusOf(body.status, existing ? existing.status : 'paid');
      const paidTwice = paidTwiceOf(body, existing);
      if (status !== 'cancelled' && !paidTwice && liveOtherPayment(store, device, orderId, id)) {
        throw new HttpError(400, 'A payment for this order already exists');
      }
      const reference = optionalText(body, 'reference', 'Reference', 100);
      const payment: Payment = {
        ...(existing ?? {}),
        id,
        order_id: orderId,
        amount: body.amount === undefined && existing ? existing.amount : amountOf(body.amount),
        payment_method: optionalText(body, 'payment_method', 'Payment method', 60) ?? existing?.payment_method ?? 'cash',
        status,
        processed_by: optionalText(body, 'processed_by', 'processed_by', 100) ?? existing?.processed_by ?? null,
        shift_id: optionalText(body, 'shift_id', 'shift_id', 100) ?? existing?.shift_id ?? null,
        paid_at: timeOf(body, 'paid_at') ?? existing?.paid_at ?? at,
        created_at: existing?.created_at ?? timeOf(body, 'created_at') ?? at,
        description: optionalText(body, 'description', 'Description', 500) ?? existing?.description ?? null,
        reference: reference ? normalizeReference(reference) : (existing?.reference ?? null),
        reference_batch: optionalText(body, 'reference_batch', 'reference_batch', 100) ?? existing?.reference_batch ?? null,
        ...takerOf(body, existing),
        updated_at: at,
      };
      if (paidTwice) payment.duplicate_payment = true;
      checkReference(store, device, payment, at);
      if (existing && sameExceptTime(existing, payment)) return paymentAnswer(existing);
      savePayment(store, device, payment, at);
      return paymentAnswer(payment, existing ? 200 : 201);
    });
  });

  router.get('/api/payments/history', ({ store, device, query }) => {
    const from = query.get('date_from');
    const to = query.get('date_to');
    const limit = Math.min(Math.max(Number(query.get('limit')) || HISTORY_DEFAULT_LIMIT, 1), HISTORY_MAX_LIMIT);
    const page = Math.max(Number(query.get('page')) || 1, 1);
    const rows = store.db.prepare('SELECT * FROM payments ORDER BY created_at DESC, id').all() as PaymentRow[];
    const payments: Payment[] = [];
    for (const row of rows) {
      if (!visible(store, device, row.id)) continue;
      const p = { ...parseJsonObject(row.raw_json), id: row.id, order_id: row.order_id } as Payment;
      // Days are compared as year-month-day texts; a bare date means that whole day.
      const day = String(p.paid_at ?? p.created_at ?? row.created_at ?? '').slice(0, 10);
      if (from && day < from.slice(0, 10)) continue;
      if (to && day > to.slice(0, 10)) continue;
      payments.push(p);
    }
    const slice = payments.slice((page - 1) * limit, page * limit);
    return { body: { status: 'success', data: { payments: slice, count: payments.length, page } } };
  });

  router.get('/api/payments/:id', ({ store, device, params }) => paymentAnswer(requirePayment(store, device, params.id)));

  router.post('/api/payments/:id/confirm', ({ body, store, device, params, now }) => {
    const at = now().toISOString();
    return store.tx(() => {
      const p = requirePayment(store, device, params.id);
      if (p.status === 'cancelled') throw new HttpError(400, 'A cancelled payment cannot be confirmed');
      if (p.status === 'paid') return paymentAnswer(p);
      const processedBy = isObject(body) ? optionalText(body, 'processed_by', 'processed_by', 100) : null;
      const next: Payment = { ...p, status: 'paid', processed_by: processedBy ?? p.processed_by ?? null, confirmed_at: at, updated_at: at };
      savePayment(store, device, next, at);
      return paymentAnswer(next);
    });
  });

  // A till found a second payment of this payment's order, taken on a till it couldn't reach: the
  // payment is marked for the owner. Marking again changes nothing.
  router.post('/api/payments/:id/paid-twice', ({ store, device, params, now }) => {
    const at = now().toISOString();
    return store.tx(() => {
      const p = requirePayment(store, device, params.id);
      if (p.duplicate_payment === true) return paymentAnswer(p);
      const next: Payment = { ...p, duplicate_payment: true, updated_at: at };
      savePayment(store, device, next, at);
      return paymentAnswer(next);
    });
  });

  router.patch('/api/payments/:id/status', ({ body, store, device, params, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'Payment status is required');
    const status = statusOf(body.status, null);
    const at = now().toISOString();
    return store.tx(() => {
      const p = requirePayment(store, device, params.id);
      if (p.status === status) return paymentAnswer(p);
      if (status !== 'cancelled' && p.duplicate_payment !== true && p.order_id && liveOtherPayment(store, device, p.order_id, p.id)) {
        throw new HttpError(400, 'A payment for this order already exists');
      }
      const next: Payment = { ...p, status, updated_at: at };
      savePayment(store, device, next, at);
      return paymentAnswer(next);
    });
  });

  router.get('/api/payment-verifications/recent', ({ store, device }) => {
    const rows = store.db
      .prepare('SELECT payment_id, data FROM payment_checks WHERE business_id = ? ORDER BY updated_at DESC LIMIT ?')
      .all(device.business_id, RECENT_CHECKS_LIMIT) as { payment_id: string; data: string }[];
    const seen = new Set<string>();
    const verifications: Check[] = [];
    for (const r of rows) {
      const check = parseJsonObject(r.data) as Check;
      if (seen.has(check.id)) continue;
      seen.add(check.id);
      verifications.push(checkView(store, device, check, loadPayment(store, device, r.payment_id)));
    }
    return { body: { status: 'success', data: { verifications }, verifications } };
  });

  router.get('/api/payment-verifications/payments/:id', ({ store, device, params }) => {
    const payment = requirePayment(store, device, params.id);
    const check = loadCheck(store, device, params.id);
    const verification = check ? checkView(store, device, check, payment) : null;
    return { body: { status: 'success', data: { verification }, verification } };
  });

  // A cashier's corrected reference: the check starts over with it; the earlier one stays in
  // the history. Sending the same reference again changes nothing.
  router.post('/api/payment-verifications/payments/:id/reference', ({ body, store, device, params, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'Reference is required');
    const reference = normalizeReference(requireText(body, 'reference', 'Reference', 100));
    if (reference === '') throw new HttpError(400, 'Reference is required');
    const cashierName = optionalText(body, 'cashier_name', 'cashier_name', 120);
    const at = now().toISOString();
    return store.tx(() => {
      const payment = requirePayment(store, device, params.id);
      let check = loadCheck(store, device, params.id);
      if (check && lockedCheck(check)) throw new HttpError(409, 'The reference is locked once accepted');
      if (!check) check = openCheck(payment, reference, at);
      else if (check.reference !== reference) check = restartCheck(check, reference, cashierName, at);
      for (const pid of saveSharedCheck(store, device, params.id, check, at)) {
        const p = pid === payment.id ? payment : loadPayment(store, device, pid);
        if (p) savePayment(store, device, { ...p, reference, verification_status: check.status, updated_at: at }, at);
      }
      const verification = checkView(store, device, check, { ...payment, reference });
      return { body: { status: 'success', data: { verification }, verification } };
    });
  });
}

// ---- admin: a provider's answer, set by tests and flows -------------------------------------

const OUTCOME_TEXTS = [
  'reason',
  'provider_label',
  'format_hint',
  'receiver_name',
  'receiver_account',
  'expected_receiver_name',
  'expected_receiver_account',
  'payer_name',
  'payer_account',
];
const OUTCOME_TIMES = ['next_attempt_at', 'provider_date'];
const OUTCOME_AMOUNTS = ['provider_amount', 'expected_amount'];
const OUTCOME_COUNTS = ['attempts', 'max_attempts'];
const OUTCOME_KEYS = ['status', 'editable', 'duplicate_of_orders', ...OUTCOME_TEXTS, ...OUTCOME_TIMES, ...OUTCOME_AMOUNTS, ...OUTCOME_COUNTS];

function checkOutcome(body: unknown): Record<string, unknown> {
  if (!isObject(body)) throw new HttpError(400, 'A check outcome object is required');
  const unknown = Object.keys(body).filter((k) => !OUTCOME_KEYS.includes(k));
  if (unknown.length > 0) throw new HttpError(400, `Unknown check fields: ${unknown.join(', ')}. Known: ${OUTCOME_KEYS.join(', ')}`);
  const status = body.status;
  if (typeof status !== 'string' || !CHECK_STATUSES.includes(status)) {
    throw new HttpError(400, `status must be one of ${CHECK_STATUSES.join(', ')}`);
  }
  const has = (k: string) => Object.prototype.hasOwnProperty.call(body, k);
  // Locked statuses are not editable unless the body says otherwise.
  const out: Record<string, unknown> = { status, editable: !LOCKED_CHECK_STATUSES.includes(status) };
  for (const k of OUTCOME_TEXTS.filter(has)) out[k] = optionalText(body, k, k, 200);
  for (const k of OUTCOME_TIMES.filter(has)) out[k] = timeOf(body, k);
  for (const k of OUTCOME_AMOUNTS.filter(has)) {
    const v = body[k];
    if (v !== null && (typeof v !== 'number' || !Number.isFinite(v) || v < 0)) throw new HttpError(400, `${k} must be a number of at least 0, or null`);
    out[k] = v;
  }
  for (const k of OUTCOME_COUNTS.filter(has)) {
    const v = body[k];
    if (typeof v !== 'number' || !Number.isInteger(v) || v < 0) throw new HttpError(400, `${k} must be a whole number of at least 0`);
    out[k] = v;
  }
  if (has('editable')) {
    if (typeof body.editable !== 'boolean') throw new HttpError(400, 'editable must be true or false');
    out.editable = body.editable;
  }
  if (has('duplicate_of_orders')) {
    const list = body.duplicate_of_orders;
    const ok = (n: unknown) => (typeof n === 'string' && n.trim() !== '') || (typeof n === 'number' && Number.isFinite(n));
    if (!Array.isArray(list) || !list.every(ok)) throw new HttpError(400, 'duplicate_of_orders must be a list of order numbers');
    out.duplicate_of_orders = list.map((n) => String(n).trim());
  }
  return out;
}

export function registerPaymentsDev(router: Router): void {
  // Decides a payment's check as a provider would have; the payment's verification_status
  // follows. A payment pushed with a reference but never checked gets its check here.
  router.post('/__dev/payment-checks/:paymentId', ({ body, store, params, now }) => {
    const outcome = checkOutcome(body);
    const id = params.paymentId;
    const at = now().toISOString();
    return store.tx(() => {
      const scope = store.db.prepare('SELECT business_id, branch_id FROM payment_scopes WHERE payment_id = ?').get(id) as
        | { business_id: string; branch_id: string }
        | undefined;
      const owner: Device = {
        id: '',
        business_id: scope?.business_id ?? DEMO.business.id,
        branch_id: scope?.branch_id ?? DEMO.branch.id,
        device_name: null,
        enrolled_at: at,
      };
      const payment = requirePayment(store, owner, id);
      let check = loadCheck(store, owner, id);
      if (!check) {
        const reference = typeof payment.reference === 'string' ? normalizeReference(payment.reference) : '';
        if (reference === '') throw new HttpError(409, 'The payment has no reference, so it has no check to decide');
        check = openCheck(payment, reference, at);
      }
      const next = { ...check, ...outcome } as Check;
      for (const pid of saveSharedCheck(store, owner, id, next, at)) {
        const p = pid === payment.id ? payment : loadPayment(store, owner, pid);
        if (p) savePayment(store, owner, { ...p, verification_status: next.status, updated_at: at }, at);
      }
      const verification = checkView(store, owner, next, payment);
      return { body: { status: 'success', data: { verification }, verification } };
    });
  });
}
