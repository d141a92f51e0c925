// The signed-in user of this window and what changes it: sign-in by mode (with the offline rule
// that only cashiers may sign in without the cloud), sign-out, profile and password changes. The
// React provider (AuthProvider.tsx) only shows this state to the screens.
import { isOnline } from './apiClient';
import {
  OFFLINE_SIGN_IN_REFUSED,
  OFFLINE_SIGN_IN_ROLES,
  OFFLINE_TOKEN_PREFIX,
  PASSWORD_OFFLINE,
  PROFILE_OFFLINE,
  getRoleDisplayName,
  stripSensitiveFields,
  type AuthFacade,
} from './auth';
import { notify } from './notify';
import { logError, logWarn } from './safeLog';
import { clearSessionUser, getSessionUser, setSessionUser, type SessionUser } from './session';

export type LoginMode = 'traditional' | 'staff' | 'pin';

export interface LoginOutcome {
  success: boolean;
  user?: SessionUser;
  error?: string;
}

export interface AuthState {
  user: SessionUser | null;
  // True while the stored session is read at start-up (a sign-in in progress leaves it alone, so
  // the routes stay on screen); `signingIn` tells that one.
  loading: boolean;
  signingIn: boolean;
  isAuthenticated: boolean;
}

// What the session starts after a sign-in and stops at sign-out; the sync engine and the
// realtime client plug themselves in here.
export interface SessionLinks {
  fullSync?: () => Promise<unknown> | unknown;
  stopRealtime?: () => Promise<unknown> | unknown;
}

const links: SessionLinks = {};

export function linkSession(next: SessionLinks): void {
  Object.assign(links, next);
}

function messageOf(v: unknown): string | undefined {
  return typeof v === 'string' && v !== '' ? v : undefined;
}

function thrownMessage(e: unknown, fallback: string): string {
  const data = (e as { response?: { data?: { message?: unknown; error?: unknown } } } | null)?.response?.data;
  return messageOf(data?.message) ?? messageOf(data?.error) ?? fallback;
}

export interface AuthSession {
  getState(): AuthState;
  subscribe(listener: () => void): () => void;
  restore(): void;
  login(credentials: Record<string, unknown>, mode?: LoginMode, silent?: boolean, options?: { offline?: boolean }): Promise<LoginOutcome>;
  logout(): void;
  updateProfile(userId: unknown, data: { full_name?: string; username?: string }): Promise<LoginOutcome>;
  changePassword(userId: unknown, currentPassword: string, newPassword: string): Promise<{ success: boolean; error?: string; message?: string }>;
  hasRole(role: string): boolean;
  hasAnyRole(roles: string[]): boolean;
  isAdmin(): boolean;
  getRoleDisplayName(role?: unknown): string;
}

export function createAuthSession(facade: () => AuthFacade): AuthSession {
  let state: AuthState = { user: null, loading: true, signingIn: false, isAuthenticated: false };
  const listeners = new Set<() => void>();

  const set = (patch: Partial<AuthState>) => {
    state = { ...state, ...patch };
    for (const l of listeners) l();
  };

  const signIn = (user: SessionUser) => {
    const clean = stripSensitiveFields(user) as SessionUser;
    setSessionUser(clean);
    set({ user: clean, isAuthenticated: true });
    return clean;
  };

  return {
    getState: () => state,

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    restore() {
      try {
        const stored = getSessionUser();
        if (stored) set({ user: stored, isAuthenticated: true });
      } catch (e) {
        logError('Error initializing auth session:', e);
        clearSessionUser();
      }
      set({ loading: false });
    },

    async login(credentials, mode = 'traditional', silent = true, options = {}) {
      set({ signingIn: true });
      try {
        const f = facade();
        const res =
          mode === 'pin'
            ? await f.pinLogin(credentials as never)
            : mode === 'staff'
              ? await f.staffLogin(credentials as never)
              : await f.login(credentials as never);
        const data = (res?.data ?? {}) as Record<string, unknown>;
        const ok = data.status === 'success' || data.success === true;
        const inner = data.data as { user?: unknown } | undefined;
        const user = (inner?.user ?? data.user) as SessionUser | undefined;
        const token = data.token === undefined || data.token === null ? '' : String(data.token);
        if (ok && user && typeof user === 'object') {
          // Offline when the page says so, the till is offline, or the answer says the cloud had
          // no part in it (whatever the online flag says).
          const offline =
            !!options.offline || !isOnline() || token.startsWith(OFFLINE_TOKEN_PREFIX) || data.offline === true;
          if (offline && !OFFLINE_SIGN_IN_ROLES.includes(String(user.role ?? '').toLowerCase())) {
            if (!silent) notify.error(OFFLINE_SIGN_IN_REFUSED);
            return { success: false, error: OFFLINE_SIGN_IN_REFUSED };
          }
          const clean = signIn(user);
          Promise.resolve()
            .then(() => links.fullSync?.())
            .catch((e) => logWarn('Background hydration after login failed:', e));
          return { success: true, user: clean };
        }
        const error = messageOf(data.message) ?? messageOf(data.error) ?? 'Login failed';
        if (!silent) notify.error(error);
        return { success: false, error };
      } catch (e) {
        const error = thrownMessage(e, 'Login failed');
        if (!silent) notify.error(error);
        return { success: false, error };
      } finally {
        set({ signingIn: false });
      }
    },

    logout() {
      set({ user: null, isAuthenticated: false });
      try {
        Promise.resolve(links.stopRealtime?.()).catch(() => undefined);
      } catch {
        /* the realtime client's own trouble */
      }
      clearSessionUser();
      Promise.resolve()
        .then(() => facade().logout())
        .catch((e) => logError('Logout error:', e));
      notify.success('Logged out successfully');
    },

    async updateProfile(userId, data) {
      if (!isOnline()) {
        notify.error(PROFILE_OFFLINE);
        return { success: false, error: PROFILE_OFFLINE };
      }
      try {
        const res = await facade().updateProfile(userId, data);
        const body = (res?.data ?? {}) as Record<string, unknown>;
        if (body.status === 'success') {
          const answered = (body.user ?? (body.data as { user?: unknown } | undefined)?.user) as SessionUser | undefined;
          const next = answered && typeof answered === 'object' ? { ...(state.user ?? {}), ...answered } : state.user;
          const clean = next ? signIn(next as SessionUser) : undefined;
          notify.success('Profile updated successfully');
          return { success: true, user: clean };
        }
        return { success: false, error: 'Failed' };
      } catch (e) {
        const error = thrownMessage(e, 'Profile update failed');
        notify.error(error);
        return { success: false, error };
      }
    },

    async changePassword(userId, currentPassword, newPassword) {
      if (!isOnline()) {
        notify.error(PASSWORD_OFFLINE);
        return { success: false, error: PASSWORD_OFFLINE };
      }
      try {
        const res = await facade().changePassword(userId, { current_password: currentPassword, new_password: newPassword });
        const body = (res?.data ?? {}) as Record<string, unknown>;
        if (body.status === 'success' || body.success === true) {
          const message = messageOf(body.message) ?? 'Password updated successfully';
          notify.success(message);
          return { success: true, message };
        }
        const error = messageOf(body.message) ?? messageOf(body.error) ?? 'Failed to update password';
        notify.error(error);
        return { success: false, error };
      } catch (e) {
        const error = thrownMessage(e, 'Failed to update password');
        notify.error(error);
        return { success: false, error };
      }
    },

    hasRole: (role) => !!state.user && state.user.role === role,
    hasAnyRole: (roles) => !!state.user && Array.isArray(roles) && roles.includes(state.user.role),
    isAdmin: () => state.user?.role === 'admin',
    getRoleDisplayName: (role?: unknown) => getRoleDisplayName(role === undefined ? state.user?.role : role),
  };
}
