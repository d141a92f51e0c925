// The signed-in user of this window session (gone when the window closes).

export const SESSION_USER_KEY = 'session_user_v1';

export interface SessionUser {
  id: string;
  role: string;
  [member: string]: unknown;
}

let loaded = false;
let current: SessionUser | null = null;

function storage(): Storage | null {
  try {
    return typeof sessionStorage !== 'undefined' ? sessionStorage : null;
  } catch {
    return null;
  }
}

export function getSessionUser(): SessionUser | null {
  if (loaded) return current;
  loaded = true;
  current = null;
  const store = storage();
  let raw: string | null = null;
  try {
    raw = store?.getItem(SESSION_USER_KEY) ?? null;
  } catch {
    raw = null;
  }
  if (raw === null) return current;
  try {
    const parsed = JSON.parse(raw);
    current = parsed && typeof parsed === 'object' ? (parsed as SessionUser) : null;
  } catch {
    try {
      store?.removeItem(SESSION_USER_KEY);
    } catch {
      /* nothing more to do */
    }
  }
  return current;
}

export function setSessionUser(user: SessionUser | null): void {
  loaded = true;
  current = user;
  try {
    if (user === null) storage()?.removeItem(SESSION_USER_KEY);
    else storage()?.setItem(SESSION_USER_KEY, JSON.stringify(user));
  } catch {
    /* the cached user still holds for this run */
  }
}

export function clearSessionUser(): void {
  setSessionUser(null);
}
