// The provider that shows the signed-in user to the screens.
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from './testing/dataLayer';
import { WAIT } from './testing/wait';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let layer: FreshDataLayer;
let root: Root | null = null;
let host: HTMLElement;

beforeEach(async () => {
  sessionStorage.clear();
  layer = await freshDataLayer();
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host.remove();
  vi.restoreAllMocks();
  layer.dispose();
});

async function load() {
  const provider = await import('./AuthProvider');
  const notify = await import('./notify');
  return { ...provider, notify: notify.notify };
}

describe('AuthProvider', () => {
  it('restores the stored user, shows it to the screens and signs out on the remote command', async () => {
    sessionStorage.setItem('session_user_v1', JSON.stringify({ id: 'user-cashier', role: 'cashier', full_name: 'Dawit Haile' }));
    const { AuthProvider, useAuth, REMOTE_SIGN_OUT_EVENT, notify } = await load();
    const success = vi.spyOn(notify, 'success').mockImplementation(() => undefined);
    // Not enrolled here: the sign-out call to the cloud is refused unsent and logged.
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: ReturnType<typeof useAuth>[] = [];
    function Probe() {
      const auth = useAuth();
      seen.push(auth);
      return createElement('span', null, auth.user ? `${auth.getRoleDisplayName()}: ${auth.user.full_name}` : 'signed out');
    }
    root = createRoot(host);
    await act(async () => root!.render(createElement(AuthProvider, null, createElement(Probe))));
    expect(host.textContent).toBe('Cashier: Dawit Haile');
    const last = seen[seen.length - 1];
    expect(last).toMatchObject({ isAuthenticated: true, loading: false, isAdmin: false });
    expect(last.hasRole('cashier')).toBe(true);
    expect(last.hasAnyRole(['admin', 'cashier'])).toBe(true);

    await act(async () => {
      window.dispatchEvent(new Event(REMOTE_SIGN_OUT_EVENT));
    });
    expect(host.textContent).toBe('signed out');
    expect(sessionStorage.getItem('session_user_v1')).toBeNull();
    expect(success).toHaveBeenCalledWith('Logged out successfully');
    await vi.waitFor(() => expect(errors).toHaveBeenCalledWith('Logout error:', expect.objectContaining({ code: 'ERR_CANCELED' })), WAIT);
  });

  it('refuses useAuth outside the provider', async () => {
    const { useAuth } = await load();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    function Lonely() {
      useAuth();
      return null;
    }
    root = createRoot(host);
    await expect(act(async () => root!.render(createElement(Lonely)))).rejects.toThrow('useAuth must be used within an AuthProvider');
  });
});
