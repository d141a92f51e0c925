// What the staff pages check before anything is sent: account and profile texts (trimmed, capped,
// free of control characters, a username nobody else has), secrets, and the changes nobody may
// make to an account (their own role or state, the last active administrator). The cloud checks
// the same again.
import { isActiveUser } from '../../data/users';
import { checkPhone, checkText, PHONE_MAX, usernameError } from '../../services/textRules';

export const USERNAME_MAX = 60;
export const FULL_NAME_MAX = 120;
export { PHONE_MAX };
export const PASSWORD_MIN = 4;
export const PASSWORD_MAX = 128;
// The role the back office opens for: one active account of it must always remain.
export const BACK_OFFICE_ROLE = 'admin';

export const OWN_ROLE_REFUSED = 'You cannot change your own role';
export const OWN_STATE_REFUSED = 'You cannot deactivate your own account';
export const OWN_DELETE_REFUSED = 'You cannot delete your own account';
export const LAST_ADMIN_REFUSED = 'At least one active administrator must remain';

const PIN = /^\d{4}$/;

export type Account = Record<string, unknown> & { id?: unknown };

// A text field as the account payloads carry it: blank is ''.
function accountText(raw: unknown, label: string, max: number, required: boolean): { value: string; error?: string } {
  const { value, error } = checkText(raw, label, max, required);
  return error ? { value: value ?? '', error } : { value: value ?? '' };
}

function fold(v: unknown): string {
  return String(v ?? '').trim().toLowerCase();
}

// Another account (not `selfId`) already holds the username, in any letter case.
export function usernameTaken(username: string, selfId: unknown, accounts: Account[]): boolean {
  const wanted = fold(username);
  return wanted !== '' && accounts.some((a) => String(a.id) !== String(selfId ?? '') && fold(a.username) === wanted);
}

export function checkPassword(raw: string, label: string): string | undefined {
  if (raw.length < PASSWORD_MIN) return `${label} must have at least ${PASSWORD_MIN} characters`;
  if (raw.length > PASSWORD_MAX) return `${label} is too long (at most ${PASSWORD_MAX} characters)`;
  return undefined;
}

export interface AccountDraft {
  username: string;
  full_name: string;
  phone: string;
  role: string;
  password: string;
  pin: string;
}

export type AccountErrors = Partial<Record<keyof AccountDraft | 'form', string>>;

export interface AccountCheck {
  errors: AccountErrors;
  // The body to send when there are no errors; empty secrets are left out (unchanged).
  payload: Record<string, string> | null;
}

// `target`: the account being edited (none when creating); `me`: the signed-in user.
export function checkAccount(
  draft: AccountDraft,
  ctx: { target?: Account | null; me?: Account | null; accounts: Account[]; roles: string[] },
): AccountCheck {
  const creating = !ctx.target;
  const errors: AccountErrors = {};
  const username = accountText(draft.username, 'Username', USERNAME_MAX, true);
  if (username.error) errors.username = username.error;
  else if (username.value !== String(ctx.target?.username ?? '').trim() && usernameError(username.value)) errors.username = usernameError(username.value);
  else if (usernameTaken(username.value, ctx.target?.id, ctx.accounts)) errors.username = 'Username is already taken';
  const fullName = accountText(draft.full_name, 'Full name', FULL_NAME_MAX, true);
  if (fullName.error) errors.full_name = fullName.error;
  const phone = checkPhone(draft.phone);
  if (phone.error) errors.phone = phone.error;
  if (!ctx.roles.includes(draft.role)) errors.role = 'Choose a role';
  if (draft.password !== '') {
    const e = checkPassword(draft.password, 'Password');
    if (e) errors.password = e;
  }
  if (draft.pin !== '' && !PIN.test(draft.pin)) errors.pin = 'PIN must be 4 digits';
  if (creating && draft.password === '' && draft.pin === '') errors.password = 'A password or a PIN is required';
  if (!creating && ctx.target && !errors.role) {
    const refusal = accountChangeRefusal(ctx.me, ctx.target, { role: draft.role }, ctx.accounts);
    if (refusal) errors.role = refusal;
  }
  if (Object.keys(errors).length > 0) return { errors, payload: null };
  const payload: Record<string, string> = { username: username.value, full_name: fullName.value, phone: phone.value ?? '', role: draft.role };
  if (draft.password !== '') payload.password = draft.password;
  if (draft.pin !== '') payload.pin = draft.pin;
  return { errors, payload };
}

export interface AccountChange {
  role?: string;
  active?: boolean;
  deleting?: boolean;
}

// Why the change may not be made, or null.
export function accountChangeRefusal(me: Account | null | undefined, target: Account, change: AccountChange, accounts: Account[]): string | null {
  const roleChanges = change.role !== undefined && change.role !== target.role;
  const stateChanges = change.active !== undefined && change.active !== isActiveUser(target);
  if (me && String(me.id) === String(target.id)) {
    if (change.deleting) return OWN_DELETE_REFUSED;
    if (roleChanges) return OWN_ROLE_REFUSED;
    if (stateChanges) return OWN_STATE_REFUSED;
  }
  const removesAdmin = change.deleting || (stateChanges && change.active === false) || (roleChanges && change.role !== BACK_OFFICE_ROLE);
  if (target.role === BACK_OFFICE_ROLE && isActiveUser(target) && removesAdmin) {
    const others = accounts.filter((a) => String(a.id) !== String(target.id) && a.role === BACK_OFFICE_ROLE && isActiveUser(a));
    if (others.length === 0) return LAST_ADMIN_REFUSED;
  }
  return null;
}

export interface ProfileDraft {
  full_name: string;
  username: string;
}

// The names as they will be sent; whether the username is free is asked of the till's staff list.
// `current`: the username held now, which stays acceptable even if an older rule let it in.
export function checkProfile(draft: ProfileDraft, current?: string): { errors: Partial<Record<keyof ProfileDraft, string>>; value: ProfileDraft | null } {
  const errors: Partial<Record<keyof ProfileDraft, string>> = {};
  const fullName = accountText(draft.full_name, 'Full name', FULL_NAME_MAX, true);
  if (fullName.error) errors.full_name = fullName.error;
  const username = accountText(draft.username, 'Username', USERNAME_MAX, true);
  if (username.error) errors.username = username.error;
  else if (username.value !== (current ?? '').trim() && usernameError(username.value)) errors.username = usernameError(username.value);
  if (Object.keys(errors).length > 0) return { errors, value: null };
  return { errors, value: { full_name: fullName.value, username: username.value } };
}

export interface PasswordDraft {
  current: string;
  next: string;
  repeat: string;
}

export function checkPasswordChange(draft: PasswordDraft): Partial<Record<keyof PasswordDraft, string>> {
  const errors: Partial<Record<keyof PasswordDraft, string>> = {};
  if (draft.current === '') errors.current = 'Current password is required';
  const e = checkPassword(draft.next, 'New password');
  if (e) errors.next = e;
  else if (draft.next === draft.current) errors.next = 'New password must differ from the current one';
  if (!errors.next && draft.repeat !== draft.next) errors.repeat = 'The new passwords do not match';
  return errors;
}
