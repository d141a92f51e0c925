// How many previous business days the signed-in role may see in the back-office lists (null: no
// limit). The look-back only hides rows on screen; nothing stored is restricted by it.
import { useEffect, useRef, useState } from 'react';
import { useAuth } from '../data/AuthProvider';
import { logWarn } from '../data/safeLog';
import { services } from '../data/serviceRegistry';
import { syncEngine } from '../data/syncEngine';
import { SettingKeys, readSetting } from '../services/settings';

type User = { id?: unknown; role?: unknown; history_lookback_days?: unknown } | null | undefined;

const UNLIMITED_ROLES = ['admin', 'owner', 'business_admin', 'super_admin'];
// A role the shop's map does not name sees today and yesterday.
const MISSING_ROLE_DAYS = 1;

function days(v: unknown): number | null {
  if (typeof v !== 'number' || !Number.isFinite(v)) return null;
  return v < 0 ? null : Math.floor(v);
}

export interface RoleLookbackSetting {
  exists: boolean;
  // The role's entry, undefined when the map does not name the role (or names no number).
  roleDays: number | undefined;
}

export function resolveHistoryLookbackDays(user: User, setting: RoleLookbackSetting): number | null {
  if (!setting.exists) return days(user?.history_lookback_days);
  if (UNLIMITED_ROLES.includes(String(user?.role ?? '').trim().toLowerCase())) return null;
  return setting.roleDays === undefined ? MISSING_ROLE_DAYS : days(setting.roleDays);
}

function isMap(v: unknown): boolean {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// The stored role map: `getLocalHistoryLookbackDays` answers nothing both for a missing setting and
// for a role the map leaves out, so whether the setting exists is read here.
export async function readRoleLookbackSetting(role: string): Promise<RoleLookbackSetting> {
  const text = await readSetting(SettingKeys.roleHistoryLookback);
  if (text === null) return { exists: false, roleDays: undefined };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  if (!isMap(parsed)) {
    logWarn('[history look-back] The stored role look-back is not a map; using the user\'s own value');
    return { exists: false, roleDays: undefined };
  }
  return { exists: true, roleDays: await services.settings.getLocalHistoryLookbackDays(role) };
}

export async function loadHistoryLookbackDays(user: User): Promise<number | null> {
  try {
    return resolveHistoryLookbackDays(user, await readRoleLookbackSetting(String(user?.role ?? '')));
  } catch (e) {
    logWarn('[history look-back] Could not read the role look-back; using the user\'s own value', e);
    return days(user?.history_lookback_days);
  }
}

interface StatusSource {
  subscribe: (listener: (status: unknown) => void) => () => void;
}

export interface HistoryLookback {
  days: number | null;
  // False until the first read for the current user has answered, so lists do not load twice.
  ready: boolean;
}

export function useHistoryLookback(engine: StatusSource = syncEngine): HistoryLookback {
  const { user } = useAuth();
  const id = user?.id;
  const role = user?.role;
  const own = user?.history_lookback_days;
  const [state, setState] = useState<HistoryLookback & { key: string }>({ key: '', days: days(own), ready: false });
  const latest = useRef(0);
  const key = JSON.stringify([id ?? null, role ?? null, own ?? null]);

  useEffect(() => {
    const who = { id, role, history_lookback_days: own };
    const read = () => {
      const seq = ++latest.current;
      void loadHistoryLookbackDays(who).then((d) => {
        if (seq !== latest.current) return;
        setState((s) => (s.key === key && s.ready && s.days === d ? s : { key, days: d, ready: true }));
      });
    };
    // Read at once: the engine's first notification waits on its count of unsynced rows.
    read();
    const unsubscribe = engine.subscribe(read);
    return () => {
      latest.current += 1;
      unsubscribe();
    };
  }, [engine, key, id, role, own]);

  return state.key === key ? { days: state.days, ready: state.ready } : { days: days(own), ready: false };
}

export function useHistoryLookbackDays(engine: StatusSource = syncEngine): number | null {
  return useHistoryLookback(engine).days;
}
