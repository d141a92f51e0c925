// Choosing who an order is for: the waiters out of the users service's answer, the list both
// pickers show, and the stored choice the order-entry page reads back after a reload.
import { recordOf, recordsOf, textOf, type Rec } from '../values';
import type { WaiterRecord } from './cartRules';
import { ORDER_DELIVERY_MODE_KEY, ORDER_WAITER_KEY } from './useOrderEntry';

export interface WaiterUser extends Rec {
  id: string;
}

// The users of the answer: its payload's `users`, else `users` or `waiters` at the top of the
// body. Entries that are not records or have no id cannot be picked and are left out.
export function waitersOf(answer: unknown): WaiterUser[] {
  const body = recordOf(recordOf(answer)?.data);
  const inner = recordOf(body?.data);
  const list = [inner?.users, body?.users, body?.waiters].find(Array.isArray);
  const out: WaiterUser[] = [];
  for (const u of recordsOf(list)) {
    const id = textOf(u.id);
    if (id) out.push({ ...u, id });
  }
  return out;
}

export function waiterDisplayName(user: Rec | null | undefined): string {
  return textOf(user?.full_name) ?? textOf(user?.name) ?? textOf(user?.username) ?? '';
}

const lower = (v: unknown) => (textOf(v) ?? '').toLowerCase();

// The waiters to offer: those whose role says waiter (everyone when nobody's does), matching the
// search by name or username, by name with equal names in a fixed order.
export function pickableWaiters<T extends WaiterUser>(users: readonly T[], search: string): T[] {
  const waiters = users.filter((u) => lower(u.role).includes('waiter'));
  let out = waiters.length > 0 ? waiters : [...users];
  const q = search.trim().toLowerCase();
  if (q) out = out.filter((u) => waiterDisplayName(u).toLowerCase().includes(q) || lower(u.username).includes(q));
  return out
    .map((u) => ({ u, key: waiterDisplayName(u).toLowerCase() }))
    .sort((a, b) => a.key.localeCompare(b.key) || (a.u.id < b.u.id ? -1 : a.u.id > b.u.id ? 1 : 0))
    .map(({ u }) => u);
}

// The record kept for the chosen waiter; null for a user without id.
export function waiterRecordOf(user: Rec | null | undefined): WaiterRecord | null {
  const id = textOf(user?.id);
  if (!user || !id) return null;
  const name = waiterDisplayName(user);
  return { id, username: textOf(user.username) ?? '', full_name: name, name, role: textOf(user.role) ?? '', is_active: user.is_active !== false };
}

export interface ChoiceStorage {
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// Storage may be missing or full; the navigation state carries the choice anyway.
function quietly(write: (s: ChoiceStorage) => void, storage: ChoiceStorage | undefined) {
  try {
    write(storage ?? sessionStorage);
  } catch {
    // ignored on purpose
  }
}

export function storeWaiterChoice(record: WaiterRecord, storage?: ChoiceStorage): void {
  quietly((s) => s.setItem(ORDER_WAITER_KEY, JSON.stringify(record)), storage);
  quietly((s) => s.removeItem(ORDER_DELIVERY_MODE_KEY), storage);
}

export function storeDeliveryChoice(storage?: ChoiceStorage): void {
  quietly((s) => s.removeItem(ORDER_WAITER_KEY), storage);
  quietly((s) => s.setItem(ORDER_DELIVERY_MODE_KEY, '1'), storage);
}
