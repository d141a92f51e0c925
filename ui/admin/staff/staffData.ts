// What the staff pages read: the accounts (stripped of secrets) and the roles to choose from.
import { useEffect } from 'react';
import { SELECT_NONE_VALUE } from '../../components/ui/Select';
import { failureMessage } from '../../data/apiClient';
import { getRoleDisplayName } from '../../data/auth';
import { services } from '../../data/serviceRegistry';
import { isActiveUser } from '../../data/users';
import type { Account } from './accountRules';

// Sent when the change feed brings a change of the staff list.
export const USERS_CHANGED_EVENT = 'lan:users-changed';

export interface RoleChoice {
  name: string;
  label: string;
}

// Offered when the cloud's role list is not at hand.
const KNOWN_ROLES = ['admin', 'cashier', 'cafe_waiter', 'waiter'];

// A list member from the payload's `data` first, else from the top of the payload.
export function listFrom(answer: unknown, key: string): Record<string, unknown>[] {
  const body = (answer as { data?: unknown } | null)?.data as Record<string, unknown> | undefined;
  const inner = (body?.data as Record<string, unknown> | undefined)?.[key];
  const list = Array.isArray(inner) ? inner : Array.isArray(body?.[key]) ? body![key] : [];
  return (list as unknown[]).filter((x): x is Record<string, unknown> => !!x && typeof x === 'object');
}

export async function loadAccounts(): Promise<Account[]> {
  return listFrom(await services.users.getAll(), 'users').filter((u) => u.id !== undefined && u.id !== null && !u.deleted_at);
}

export async function loadRoles(): Promise<RoleChoice[]> {
  let roles: RoleChoice[] = [];
  try {
    roles = listFrom(await services.settings.getRoles(), 'roles')
      .filter((r) => typeof r.name === 'string' && r.name !== '' && r.is_active !== false)
      .map((r) => ({ name: String(r.name), label: typeof r.display_name === 'string' && r.display_name ? r.display_name : getRoleDisplayName(r.name) }));
  } catch {
    // the fixed list below
  }
  return roles.length > 0 ? roles : KNOWN_ROLES.map((name) => ({ name, label: getRoleDisplayName(name) }));
}

export function displayName(u: Account): string {
  for (const v of [u.full_name, u.name, u.username]) if (typeof v === 'string' && v.trim() !== '') return v.trim();
  return 'User';
}

export function roleLabel(role: unknown, roles: RoleChoice[]): string {
  return roles.find((r) => r.name === role)?.label ?? getRoleDisplayName(role);
}

export { isActiveUser };

// The text to show for a failed call: the cloud's own message, else the fallback.
export function messageOf(error: unknown, fallback: string): string {
  return failureMessage(error) ?? fallback;
}

// The accounts a list shows: of the role (all for SELECT_NONE_VALUE), in the state ('active',
// 'inactive', else both), matching the search; by name.
export function filterAccounts(list: Account[] | null, f: { role: string; search: string; status?: string }): Account[] {
  return (list ?? [])
    .filter((a) => f.role === SELECT_NONE_VALUE || a.role === f.role)
    .filter((a) => (f.status !== 'active' && f.status !== 'inactive') || (f.status === 'active') === isActiveUser(a))
    .filter((a) => matchesSearch(a, f.search))
    .sort((a, b) => displayName(a).localeCompare(displayName(b)));
}

// Reads the list at once, again when the connection comes back and when the change feed brings
// a change of the staff.
export function useStaffRefresh(refresh: () => Promise<void>, online: boolean): void {
  useEffect(() => {
    void refresh();
    const onChanged = () => void refresh();
    window.addEventListener(USERS_CHANGED_EVENT, onChanged);
    return () => window.removeEventListener(USERS_CHANGED_EVENT, onChanged);
  }, [refresh, online]);
}

// Matches a search text against an account's name, username and phone.
export function matchesSearch(u: Account, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === '') return true;
  return [u.full_name, u.name, u.username, u.phone].some((v) => typeof v === 'string' && v.toLowerCase().includes(q));
}
