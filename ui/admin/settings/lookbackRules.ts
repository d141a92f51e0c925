// The role look-back map (`role_history_lookback`) as the roles page edits it, read exactly as the
// back-office lists read it: owners and admins see everything, a role the map leaves out sees 1
// previous business day, a negative number means no limit. Without a readable map each account's
// own look-back applies, which the roles page cannot show per role.
export const UNLIMITED_LOOKBACK_ROLES = ['admin', 'owner', 'business_admin', 'super_admin'];
export const MISSING_ROLE_LOOKBACK_DAYS = 1;
export const MAX_LOOKBACK_DAYS = 3650;
// The look-back of a role while the branch keeps no map.
export const ACCOUNT_LOOKBACK = 'account';

export type LookbackMap = Record<string, number>;
export type RoleLookback = number | null | typeof ACCOUNT_LOOKBACK;

// The stored text as a map of whole numbers (no limit as -1); anything else in it is dropped.
// Null when there is no map at all.
export function parseLookbackMap(text: string | null): LookbackMap | null {
  if (text === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const out: LookbackMap = {};
  for (const [role, n] of Object.entries(v as Record<string, unknown>)) {
    const num = typeof n === 'number' ? n : typeof n === 'string' && n.trim() !== '' ? Number(n) : NaN;
    if (Number.isFinite(num)) out[role] = num < 0 ? -1 : Math.floor(num);
  }
  return out;
}

export function isUnlimitedRole(role: string): boolean {
  return UNLIMITED_LOOKBACK_ROLES.includes(role.trim().toLowerCase());
}

// Days a role sees, null for no limit.
export function roleLookbackDays(map: LookbackMap | null, role: string): RoleLookback {
  if (map === null) return ACCOUNT_LOOKBACK;
  if (isUnlimitedRole(role)) return null;
  const v = map[role];
  if (v === undefined) return MISSING_ROLE_LOOKBACK_DAYS;
  return v < 0 ? null : v;
}

export function withRoleLookback(map: LookbackMap | null, role: string, days: number | null): LookbackMap {
  const value = days === null ? -1 : Math.min(MAX_LOOKBACK_DAYS, Math.max(0, Math.floor(days)));
  return { ...(map ?? {}), [role]: value };
}

export function lookbackLabel(days: RoleLookback): string {
  if (days === ACCOUNT_LOOKBACK) return "Each account's own";
  if (days === null) return 'No limit';
  if (days === 0) return 'Today only';
  return `${days} previous business day${days === 1 ? '' : 's'}`;
}
