// What the order modules share: the clock, background work, per-order serialisation, the
// order's meta, local settings and staff names.
import { birrOf, sumBirr } from '../data/money';
import { eq } from 'drizzle-orm';
import { getDb } from '../data/db';
import { readRows, type Entity } from '../data/rows';
import { systemSettings } from '../data/schema';
import { CANCELLED_SPELLINGS, isCancelledStatus } from '../data/statusWords';

export type Order = Entity;

let clock: () => Date = () => new Date();

// Tests pin the time with this.
export function setOrdersClock(fn: (() => Date) | null): void {
  clock = fn ?? (() => new Date());
}

export function now(): Date {
  return clock();
}

export function nowIsoText(): string {
  return clock().toISOString();
}

// Work started in the background (pushes). Failures are the task's own business; tests and the
// sync engine may wait for what is running.
const running = new Set<Promise<unknown>>();

export function inBackground(task: () => Promise<unknown>): void {
  const p: Promise<unknown> = Promise.resolve()
    .then(task)
    .catch(() => undefined)
    .finally(() => running.delete(p));
  running.add(p);
}

export async function settleBackgroundWork(): Promise<void> {
  while (running.size > 0) await Promise.allSettled([...running]);
}

// One change at a time per key (an order id): a read-modify-write of an order never interleaves
// with another one of the same order.
const chains = new Map<string, Promise<unknown>>();

export function serialized<T>(key: string, work: () => Promise<T>): Promise<T> {
  const before = chains.get(key) ?? Promise.resolve();
  const result = before.then(work, work);
  const tail = result.catch(() => undefined);
  chains.set(key, tail);
  void tail.then(() => {
    if (chains.get(key) === tail) chains.delete(key);
  });
  return result;
}

export function metaOf(order: Order | null | undefined): Entity {
  const meta = order?.meta;
  if (meta && typeof meta === 'object' && !Array.isArray(meta)) return meta as Entity;
  if (typeof meta === 'string') {
    try {
      const parsed = JSON.parse(meta);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed as Entity;
    } catch {
      return {};
    }
  }
  return {};
}

export function lower(v: unknown): string {
  return String(v ?? '')
    .trim()
    .toLowerCase();
}

export function isDeliveryOrder(order: Order): boolean {
  return lower(order.type) === 'delivery' || !!order.delivery_method_id;
}

export function isOrganizationOrder(order: Order): boolean {
  return order.organization_id !== undefined && order.organization_id !== null && order.organization_id !== '';
}

// The statuses that close an order for payment.
export const CLOSED_FOR_PAYMENT = ['done', ...CANCELLED_SPELLINGS, 'completed', 'paid'];

// Whether the cashier takes payment for the order: the rule of every list of orders waiting to pay.
export function isOpenForPayment(order: Order): boolean {
  if (isDeliveryOrder(order) || isOrganizationOrder(order)) return false;
  if (CLOSED_FOR_PAYMENT.includes(lower(order.status))) return false;
  return lower(order.payment_status) !== 'paid';
}

export function itemsOf(order: Order | null | undefined): Entity[] {
  return Array.isArray(order?.items) ? (order!.items as Entity[]).filter((i) => i && typeof i === 'object') : [];
}

// A stored amount in Birr to the cent (the money module's reading).
export const money = birrOf;

export function lineTotal(items: Entity[]): number {
  return sumBirr(items.filter((i) => !isCancelledStatus(i.status)).map((i) => i.subtotal ?? i.total_price));
}

export function hasValue(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

export async function readSetting(key: string): Promise<string | null> {
  try {
    const db = await getDb();
    const rows = (await db.select().from(systemSettings).where(eq(systemSettings.key, key)).limit(1)) as { value: string }[];
    return rows[0]?.value ?? null;
  } catch {
    return null;
  }
}

export async function settingIsTrue(key: string): Promise<boolean> {
  return lower(await readSetting(key)) === 'true';
}

export async function userNames(): Promise<Map<string, string>> {
  const names = new Map<string, string>();
  try {
    for (const u of await readRows('users')) {
      const name = u.full_name || [u.first_name, u.last_name].filter(Boolean).join(' ') || u.username;
      if (hasValue(u.id) && name) names.set(String(u.id), String(name));
    }
  } catch {
    // names are a nicety: "Unknown" below
  }
  return names;
}

export function withStaffNames(order: Order, names: Map<string, string>): Order {
  const waiter = order.waiter_id ?? order.employee_id;
  const employee = order.employee_id ?? order.waiter_id;
  return {
    ...order,
    waiter_name: (hasValue(waiter) && names.get(String(waiter))) || order.waiter_name || 'Unknown',
    employee_name: (hasValue(employee) && names.get(String(employee))) || order.employee_name || 'Unknown',
  };
}

// Additions made before any of the order's tickets printed: their items go out on the order's
// first tickets instead of an "ITEMS ADDED" ticket. This till's own print state, as `is_printed`.
export const FIRST_TICKET_ADDITIONS = 'first_ticket_additions';
