// The role's look-back over a real SQLite file: the user's own value, the shop's role map, and the
// re-read on every sync-status notification.
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from '../data/testing/dataLayer';

let layer: FreshDataLayer;
let hook: typeof import('./useHistoryLookbackDays');
let settings: typeof import('../services/settings');

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  sessionStorage.clear();
  layer = await freshDataLayer();
  await layer.db.getDb();
  hook = await import('./useHistoryLookbackDays');
  settings = await import('../services/settings');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  layer?.dispose();
});

const MAP = 'role_history_lookback';

describe('the look-back of a role', () => {
  it.each<[string, Record<string, unknown>, string | null, number | null]>([
    ['the user value without the setting', { role: 'cashier', history_lookback_days: 3 }, null, 3],
    ['no limit without either', { role: 'cashier' }, null, null],
    ['a non-number user value counts as none', { role: 'cashier', history_lookback_days: '3' }, null, null],
    ['a negative user value', { role: 'cashier', history_lookback_days: -2 }, null, null],
    ['the role value replaces the user value', { role: 'cashier', history_lookback_days: 3 }, '{"cashier":2}', 2],
    ['a role value given as text', { role: 'cashier' }, '{"cashier":"4"}', 4],
    ['a role missing from the map gets 1', { role: 'cashier', history_lookback_days: 5 }, '{"waiter":2}', 1],
    ['an empty map', { role: 'cashier' }, '{}', 1],
    ['a negative role value', { role: 'cashier' }, '{"cashier":-1}', null],
    ['zero', { role: 'cashier' }, '{"cashier":0}', 0],
    ['admin', { role: 'admin', history_lookback_days: 2 }, '{"admin":2}', null],
    ['owner', { role: 'owner' }, '{}', null],
    ['business_admin', { role: 'business_admin' }, '{"business_admin":1}', null],
    ['super_admin', { role: 'super_admin' }, '{}', null],
    ['a setting that is no map', { role: 'cashier', history_lookback_days: 3 }, 'not json', 3],
  ])('%s', async (_name, user, stored, expected) => {
    if (stored !== null) await settings.writeSetting(MAP, stored);
    expect(await hook.loadHistoryLookbackDays(user)).toBe(expected);
  });
});

describe('useHistoryLookbackDays', () => {
  async function mount(notifyOnSubscribe: boolean) {
    const session = await import('../data/session');
    const auth = await import('../data/AuthProvider');
    const authSession = await import('../data/authSession');
    session.setSessionUser({ id: 'u-c', role: 'cashier', history_lookback_days: 4 });
    const listeners = new Set<(s: unknown) => void>();
    const engine = {
      subscribe(l: (s: unknown) => void) {
        listeners.add(l);
        if (notifyOnSubscribe) l({ online: true });
        return () => listeners.delete(l);
      },
    };
    const s = authSession.createAuthSession(() => ({}) as never);
    const wrapper = ({ children }: { children?: ReactNode }) => <auth.AuthProvider session={s}>{children}</auth.AuthProvider>;
    const { result } = renderHook(() => hook.useHistoryLookback(engine), { wrapper });
    return { result, listeners };
  }

  it('answers without waiting for the first sync-status notification', async () => {
    const { result } = await mount(false);
    await waitFor(() => expect(result.current).toEqual({ days: 4, ready: true }));
  });

  it('reads again on every sync-status notification', async () => {
    const { result, listeners } = await mount(true);
    await waitFor(() => expect(result.current).toEqual({ days: 4, ready: true }));

    await settings.writeSetting(MAP, '{"cashier":2}');
    expect(result.current.days).toBe(4);
    await act(async () => {
      for (const l of listeners) l({ online: true });
    });
    await waitFor(() => expect(result.current).toEqual({ days: 2, ready: true }));
  });
});
