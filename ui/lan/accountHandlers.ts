// The bridge's handlers for a waiter's own account and the cloud things a phone asks the till
// for: profile and PIN changes (kept on the till and queued while the cloud is out of reach),
// the payment reference check, the phone's own online access, and table calls. Refusals are
// LanRequestErrors; other cloud failures travel as they are and the dispatch converts them.
import { api, failureStatus, getApiBaseUrl, isOnline, isRetryableError } from '../data/apiClient';
import { invalidateCache } from '../data/cache';
import { getEnrollment } from '../data/deviceEnrollment';
import { readRowById } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { services } from '../data/serviceRegistry';
import { isUsernameTaken, pushPendingPinNow, queuePinChange, queueProfileChange, USERS_CACHE_PREFIX, type PushOutcome } from '../data/users';
import { checkWaiterPin } from '../data/auth';
import { invoke } from '../platform/native';
import { AdminRoutes } from '../services/adminRoutes';
import { isPlainObject, payloadMember, type Json } from '../services/cloudPayload';
import { persistServerOrders } from '../services/orderSync';
import { lanBranch, schedulePublishLanCatalog } from './catalog';
import { LanRequestError } from './errors';
import { TOO_MANY_PINS } from './orderHandlers';
import { cancelOwnPinChange, expectOwnPinChange } from './waiterSessions';

export const PIN_REFRESH_INTERVAL_MS = 60_000;

export interface OnlineAccessGrant {
  api_url: string;
  device_token: string;
  business_id: string | null;
  branch_id: string | null;
  branch_name: string;
}

// ---- payload reading --------------------------------------------------------------------------

function textOf(v: unknown): string {
  return v === undefined || v === null ? '' : typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}

function objectOf(v: unknown): Json {
  return isPlainObject(v) ? v : {};
}

function inputOf(payload: unknown): Json {
  return objectOf(objectOf(payload).input);
}

interface Waiter {
  id: string;
  fullName: string;
  username: string;
  name: string;
}

function waiterOf(payload: unknown): Waiter {
  const w = objectOf(objectOf(payload).waiter);
  return { id: textOf(w.id).trim(), fullName: textOf(w.full_name).trim(), username: textOf(w.username).trim(), name: textOf(w.name).trim() };
}

function refuse(status: number, code: string, message: string): never {
  throw new LanRequestError(status, code, message);
}

function requireWaiterId(payload: unknown): string {
  const id = textOf(objectOf(payload).waiter_id).trim();
  if (!id) refuse(400, 'invalid_request', 'Sign in again on the phone');
  return id;
}

function localSaveFailed(e: unknown, fallback: string): LanRequestError {
  const message = e instanceof Error && e.message ? e.message : fallback;
  return new LanRequestError(500, 'local_save_failed', message);
}

// ---- clock and background work (tests replace and wait for them) ------------------------------

let now: () => number = () => Date.now();
const background = new Set<Promise<unknown>>();

export function setAccountClock(clock: (() => number) | null): void {
  now = clock ?? (() => Date.now());
}

export async function accountBackgroundWork(): Promise<void> {
  while (background.size > 0) await Promise.allSettled([...background]);
}

function inBackground(work: () => Promise<unknown>): void {
  const p = work().catch(() => undefined);
  background.add(p);
  void p.finally(() => background.delete(p));
}

// ---- profile ------------------------------------------------------------------------------------

async function storeProfileLocally(id: string, fullName: string, username: string) {
  try {
    await queueProfileChange(id, { full_name: fullName, username });
  } catch (e) {
    throw localSaveFailed(e, "Couldn't save the change on the cashier");
  }
  schedulePublishLanCatalog(0);
  return { user: { id, full_name: fullName, username }, queued: true };
}

export async function handleUpdateProfile(payload: unknown): Promise<unknown> {
  const id = requireWaiterId(payload);
  const input = inputOf(payload);
  const fullName = textOf(input.full_name).trim();
  const username = textOf(input.username).trim();
  if (!fullName) refuse(400, 'invalid_request', 'Full name is required');
  // Characters, not UTF-16 units: a name of two emoji is still two characters.
  if (Array.from(username).length < 3) refuse(400, 'invalid_request', 'Username must be at least 3 characters');
  if (await isUsernameTaken(id, username)) refuse(409, 'username_taken', `The username "${username}" is already taken`);
  if (!isOnline()) return storeProfileLocally(id, fullName, username);
  let answer: unknown;
  try {
    answer = (await services.auth.updateProfile(id, { full_name: fullName, username })).data;
  } catch (e) {
    if (isRetryableError(e)) return storeProfileLocally(id, fullName, username);
    throw e;
  }
  invalidateCache(USERS_CACHE_PREFIX);
  schedulePublishLanCatalog(0);
  const cloudUser = objectOf(payloadMember(answer, 'user'));
  const user: Json = {
    id,
    full_name: typeof cloudUser.full_name === 'string' ? cloudUser.full_name : fullName,
    username: typeof cloudUser.username === 'string' ? cloudUser.username : username,
  };
  if (typeof cloudUser.role === 'string' && cloudUser.role !== '') user.role = cloudUser.role;
  return { user };
}

// ---- PIN ------------------------------------------------------------------------------------------

// When a waiter last had the users read again after a wrong current PIN.
const lastPinRefresh = new Map<string, number>();

// The phone PIN check, as at sign-in: a wait answers 429, never "incorrect".
async function pinMatches(id: string, pin: string): Promise<boolean> {
  const check = await checkWaiterPin(id, pin);
  if (check.waitMs > 0) throw new LanRequestError(429, 'too_many_attempts', TOO_MANY_PINS, { retry_after: Math.ceil(check.waitMs / 1000) });
  return check.user !== null;
}

// A PIN changed at the cloud a moment ago is not here yet: read the users once, but not on every
// guess, so a phone cannot make the till pull the staff list again and again.
async function pinMatchesAfterRefresh(id: string, pin: string): Promise<boolean> {
  if (!isOnline()) return false;
  const at = now();
  const last = lastPinRefresh.get(id);
  if (last !== undefined && at - last < PIN_REFRESH_INTERVAL_MS) return false;
  lastPinRefresh.set(id, at);
  invalidateCache(USERS_CACHE_PREFIX);
  try {
    await services.users.getAll();
  } catch {
    // The check below answers from what the till has.
  }
  return pinMatches(id, pin);
}

export async function handleChangePin(payload: unknown): Promise<unknown> {
  const id = requireWaiterId(payload);
  const input = inputOf(payload);
  const current = textOf(input.current_pin);
  const next = textOf(input.new_pin);
  if (!current) refuse(400, 'invalid_request', 'Current PIN is required');
  if (!/^\d{4}$/.test(next)) refuse(400, 'invalid_request', 'New PIN must be exactly 4 digits');
  const matches = (await pinMatches(id, current)) || (await pinMatchesAfterRefresh(id, current));
  if (!matches) refuse(401, 'invalid_pin', 'Current PIN is incorrect');
  // This phone keeps its session; the hub ends the waiter's others when it answers.
  expectOwnPinChange(id);
  try {
    await queuePinChange(id, next);
  } catch (e) {
    cancelOwnPinChange(id);
    throw localSaveFailed(e, "Couldn't save the new PIN on the cashier");
  }
  schedulePublishLanCatalog(0);
  let outcome: PushOutcome;
  try {
    outcome = await pushPendingPinNow(id);
  } catch (e) {
    // The PIN is queued in the row; the users service pushes it later.
    logWarn('[lan] PIN change stays queued:', e);
    outcome = 'retry';
  }
  if (typeof outcome === 'object') refuse(409, 'pin_conflict', outcome.rejected || "The PIN couldn't be changed");
  return { ok: true, queued: outcome === 'retry' };
}

// ---- payment reference ----------------------------------------------------------------------

function ownerOf(order: Json): string {
  for (const k of ['waiter_id', 'employee_id', 'created_by_id']) {
    const v = textOf(order[k]).trim();
    if (v) return v;
  }
  return '';
}

async function refreshOrderFromCloud(orderId: string): Promise<void> {
  const res = await api.get(`/orders/${encodeURIComponent(orderId)}`);
  const order = payloadMember(res.data, 'order');
  if (isPlainObject(order) && textOf(order.id) !== '') await persistServerOrders([order]);
}

export async function handleVerifyReceipt(payload: unknown): Promise<unknown> {
  const waiter = waiterOf(payload);
  const orderId = textOf(objectOf(payload).order_id).trim();
  const input = inputOf(payload);
  const reference = textOf(input.reference).trim();
  const method = textOf(input.payment_method).trim();
  if (!reference) refuse(400, 'invalid_request', 'Enter the transaction ID');
  if (!method) refuse(400, 'invalid_request', 'Pick how the customer paid');
  if (!isOnline()) {
    refuse(503, 'offline', "The cashier has no internet, so the receipt can't be checked now. Tell the cashier the transaction ID.");
  }
  const order = orderId ? await readRowById('orders', orderId) : null;
  if (!order) refuse(404, 'not_found', 'Order not found');
  // The hub keeps no orders: the owner check is made here, as for additions.
  const owner = ownerOf(order);
  if (owner && owner !== waiter.id) refuse(403, 'not_your_order', 'You can only check payments for your own orders');
  let answer: unknown;
  try {
    const res = await api.post(AdminRoutes.paymentPrecheck, {
      order_id: orderId,
      payment_method: method,
      reference,
      waiter_id: waiter.id || null,
      waiter_name: waiter.fullName || waiter.username || null,
    });
    answer = res.data;
  } catch (e) {
    if (failureStatus(e) === 404) refuse(404, 'not_found', "This order hasn't reached the server yet. Try again in a minute.");
    throw e;
  }
  inBackground(() => refreshOrderFromCloud(orderId));
  const receipt = payloadMember(answer, 'receipt');
  return { receipt: receipt === undefined ? null : receipt };
}

// ---- online access ------------------------------------------------------------------------------

const WEB_BASE = /^https?:\/\//i;

// Whether phones reach the hub over TLS; an unreadable status counts as not encrypted.
async function hubIsEncrypted(): Promise<boolean> {
  try {
    const status = await invoke<unknown>('lan_status');
    return isPlainObject(status) && status.tls === true;
  } catch {
    return false;
  }
}

export async function handleOnlineAccess(payload: unknown): Promise<unknown> {
  const p = objectOf(payload);
  if (!isOnline()) refuse(503, 'offline', 'The cashier has no internet right now. Try again later.');
  const base = getApiBaseUrl();
  const enrollment = getEnrollment();
  const branch = lanBranch();
  const branchId = branch.id;
  if (!branchId || !WEB_BASE.test(base)) refuse(503, 'offline', "This till isn't set up for online access.");
  // The grant carries the phone's cloud token: never over plain HTTP.
  if (!(await hubIsEncrypted())) {
    refuse(503, 'offline', "This till can't hand out online access while its connection to phones isn't encrypted.");
  }
  const phoneId = textOf(p.phone_id).trim();
  if (!phoneId) refuse(400, 'invalid_request', 'The phone is missing from the request');
  const name = textOf(p.phone_name).trim();
  const res = await api.post(AdminRoutes.waiterPhones, name ? { phone_id: phoneId, name } : { phone_id: phoneId });
  const token = payloadMember(res.data, 'token');
  if (typeof token !== 'string' || token === '') refuse(500, 'http', "The server didn't issue a token");
  const answered = (member: string) => {
    const v = payloadMember(res.data, member);
    return typeof v === 'string' && v !== '' ? v : null;
  };
  const grant: OnlineAccessGrant = {
    api_url: base,
    device_token: token,
    business_id: answered('business_id') ?? (enrollment?.businessId || null),
    branch_id: answered('branch_id') ?? branchId,
    branch_name: branch.name,
  };
  return grant;
}

// ---- table calls ------------------------------------------------------------------------------

export async function handleWaiterCalls(_payload: unknown): Promise<unknown> {
  if (!isOnline()) return { calls: [] };
  const res = await api.get('/waiter-calls');
  const data = isPlainObject(res.data) ? res.data.data : undefined;
  return { calls: Array.isArray(data) ? data : [] };
}

export async function handleAckWaiterCall(payload: unknown): Promise<unknown> {
  if (!isOnline()) refuse(503, 'offline', 'The cashier has no internet right now.');
  const callId = textOf(objectOf(payload).call_id).trim();
  if (!callId) refuse(400, 'invalid_request', 'The call is missing from the request');
  const w = waiterOf(payload);
  const by = w.fullName || w.username || w.name;
  const res = await api.post(`/waiter-calls/${encodeURIComponent(callId)}/ack`, by ? { by } : {});
  const data = isPlainObject(res.data) ? res.data.data : undefined;
  return { call: data === undefined ? null : data };
}
