// Sign-in, sign-out and the signed-in user's own profile.
import { HttpError, isObject } from '../http.ts';
import type { Router } from '../router.ts';
import { newToken, tokenHash } from '../secrets.ts';
import {
  FULL_NAME_MAX,
  USERNAME_MAX,
  accountText,
  checkSecret,
  findByUsername,
  requireUser,
  splitFullName,
  userRecord,
  usernameKey,
} from '../users.ts';

export const INVALID_CREDENTIALS = 'Invalid credentials';

export function registerAuth(router: Router): void {
  router.post('/api/auth/login', ({ body, store, device, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'Username and password are required');
    const username = typeof body.username === 'string' ? body.username : '';
    const password = body.password;
    const pin = body.pin;
    if (username.trim() === '' || ((typeof password !== 'string' || password === '') && typeof pin !== 'string')) {
      throw new HttpError(400, 'Username and password are required');
    }
    const user = findByUsername(store, device.business_id, username);
    const ok =
      !!user &&
      (typeof password === 'string' && password !== ''
        ? checkSecret(password, user.password_hash)
        : checkSecret(pin, user.pin_hash));
    if (!user || !ok) throw new HttpError(401, INVALID_CREDENTIALS);
    if (user.is_active !== 1) throw new HttpError(403, 'This account is disabled');
    const token = newToken();
    const at = now().toISOString();
    store.db
      .prepare('INSERT INTO auth_sessions (token_hash, user_id, device_id, created_at) VALUES (?, ?, ?, ?)')
      .run(tokenHash(token), user.id, device.id, at);
    const record = userRecord(user);
    return {
      body: { status: 'success', message: 'Logged in successfully', token, user: record, server_time: at, data: { user: record, token } },
    };
  });

  router.post('/api/auth/logout', ({ req, store }) => {
    const auth = req.headers.authorization;
    const m = typeof auth === 'string' ? /^Bearer\s+(\S+)$/i.exec(auth) : null;
    if (m) store.db.prepare('DELETE FROM auth_sessions WHERE token_hash = ?').run(tokenHash(m[1]));
    return { body: { status: 'success', message: 'Logged out successfully' } };
  });

  router.put('/api/auth/profile/:id', ({ params, body, store, device, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'Nothing to update');
    const user = requireUser(store, device.business_id, params.id);
    const fullName = accountText(body, 'full_name', 'Full name', FULL_NAME_MAX);
    const username = accountText(body, 'username', 'Username', USERNAME_MAX);
    if (fullName === null && username === null) throw new HttpError(400, 'Nothing to update');
    if (username !== null) {
      const other = findByUsername(store, device.business_id, username);
      if (other && other.id !== user.id) throw new HttpError(409, 'Username is already taken');
    }
    const names = fullName !== null ? splitFullName(fullName) : { first_name: user.first_name, last_name: user.last_name };
    const next = {
      full_name: fullName ?? user.full_name,
      ...names,
      username: username ?? user.username,
      username_key: usernameKey(username ?? user.username),
      updated_at: now().toISOString(),
      id: user.id,
    };
    store.db
      .prepare(
        `UPDATE users SET full_name = @full_name, first_name = @first_name, last_name = @last_name,
                          username = @username, username_key = @username_key, updated_at = @updated_at
          WHERE id = @id`,
      )
      .run(next);
    const record = userRecord(requireUser(store, device.business_id, user.id));
    return { body: { status: 'success', message: 'Profile updated successfully', user: record, data: { user: record } } };
  });
}
