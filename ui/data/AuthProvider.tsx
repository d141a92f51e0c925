// The signed-in user for the screens: `AuthProvider` holds it for the window's session and
// `useAuth` reads it.
import { createContext, createElement, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import { createAuthSession, type AuthSession, type AuthState } from './authSession';
import { services } from './serviceRegistry';

export const REMOTE_SIGN_OUT_EVENT = 'kavrel:remote-sign-out';

// The one session of this page.
export const authSession: AuthSession = createAuthSession(() => services.auth);

export interface AuthContextValue extends AuthState {
  login: AuthSession['login'];
  logout: AuthSession['logout'];
  updateProfile: AuthSession['updateProfile'];
  changePassword: AuthSession['changePassword'];
  hasRole: AuthSession['hasRole'];
  hasAnyRole: AuthSession['hasAnyRole'];
  isAdmin: boolean;
  getRoleDisplayName: AuthSession['getRoleDisplayName'];
}

const AuthContext = createContext<AuthContextValue | null>(null);

export function AuthProvider({ children, session = authSession }: { children?: ReactNode; session?: AuthSession }) {
  const state = useSyncExternalStore(session.subscribe, session.getState, session.getState);

  useEffect(() => {
    session.restore();
    const onRemoteSignOut = () => session.logout();
    window.addEventListener(REMOTE_SIGN_OUT_EVENT, onRemoteSignOut);
    return () => window.removeEventListener(REMOTE_SIGN_OUT_EVENT, onRemoteSignOut);
  }, [session]);

  const value = useMemo<AuthContextValue>(
    () => ({
      ...state,
      login: session.login,
      logout: session.logout,
      updateProfile: session.updateProfile,
      changePassword: session.changePassword,
      hasRole: session.hasRole,
      hasAnyRole: session.hasAnyRole,
      isAdmin: state.user?.role === 'admin',
      getRoleDisplayName: session.getRoleDisplayName,
    }),
    [state, session],
  );
  return createElement(AuthContext.Provider, { value }, children);
}

export function useAuth(): AuthContextValue {
  const v = useContext(AuthContext);
  if (!v) throw new Error('useAuth must be used within an AuthProvider');
  return v;
}
