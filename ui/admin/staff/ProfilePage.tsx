// The signed-in user's own account: name and username, and the password. Both changes need the
// cloud; offline the page says so and keeps its fields closed.
import { useEffect, useState, type FormEvent } from 'react';
import { KeyRound, UserRound } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { useAuth } from '../../data/AuthProvider';
import { PASSWORD_OFFLINE, PROFILE_OFFLINE } from '../../data/auth';
import { isUsernameTaken } from '../../data/users';
import { checkPasswordChange, checkProfile, type PasswordDraft, type ProfileDraft } from './accountRules';
import { Field } from './Field';
import { ErrorLine } from './StaffListParts';

function profileOf(user: Record<string, unknown> | null): ProfileDraft {
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return { full_name: text(user?.full_name) || text(user?.name), username: text(user?.username) };
}

const NO_PASSWORDS: PasswordDraft = { current: '', next: '', repeat: '' };

export function ProfilePage() {
  const { user, updateProfile, changePassword, getRoleDisplayName } = useAuth();
  const online = useOnlineStatus();
  const [profile, setProfile] = useState<ProfileDraft>(() => profileOf(user));
  const [profileErrors, setProfileErrors] = useState<Partial<Record<keyof ProfileDraft | 'form', string>>>({});
  const [savingProfile, setSavingProfile] = useState(false);
  const [passwords, setPasswords] = useState<PasswordDraft>(NO_PASSWORDS);
  const [passwordErrors, setPasswordErrors] = useState<Partial<Record<keyof PasswordDraft | 'form', string>>>({});
  const [savingPassword, setSavingPassword] = useState(false);

  // Another window or a sign-in under another name: the form follows the signed-in user.
  const userId = user?.id;
  useEffect(() => {
    // Only when the person changes, not on every refresh of the same user.
    setProfile(profileOf(user));
  }, [userId]);

  if (!user) return null;

  const saveProfile = async (e: FormEvent) => {
    e.preventDefault();
    const { errors, value } = checkProfile(profile, profileOf(user).username);
    if (!value) return setProfileErrors(errors);
    if (await isUsernameTaken(user.id, value.username).catch(() => false)) {
      return setProfileErrors({ username: 'Username is already taken' });
    }
    setProfileErrors({});
    setSavingProfile(true);
    try {
      const outcome = await updateProfile(user.id, value);
      if (outcome.success) setProfile(value);
      else setProfileErrors({ form: outcome.error ?? 'Profile update failed' });
    } finally {
      setSavingProfile(false);
    }
  };

  const savePassword = async (e: FormEvent) => {
    e.preventDefault();
    const errors = checkPasswordChange(passwords);
    if (Object.keys(errors).length > 0) return setPasswordErrors(errors);
    setPasswordErrors({});
    setSavingPassword(true);
    try {
      const outcome = await changePassword(user.id, passwords.current, passwords.next);
      if (outcome.success) setPasswords(NO_PASSWORDS);
      else setPasswordErrors({ form: outcome.error ?? 'Failed to update password' });
    } finally {
      setSavingPassword(false);
    }
  };

  const setP = (k: keyof ProfileDraft) => (v: string) => setProfile((p) => ({ ...p, [k]: v }));
  const setW = (k: keyof PasswordDraft) => (v: string) => setPasswords((p) => ({ ...p, [k]: v }));

  return (
    <div className="mx-auto max-w-3xl space-y-4" data-testid="profile-page">
      <PageHeader title="Profile" description="Your name, username and password." />
      <OfflineNotice message={PROFILE_OFFLINE} />

      <Card>
        <CardHeader>
          <CardTitle className="flex items-center gap-2">
            <UserRound className="size-5" aria-hidden /> Account
          </CardTitle>
          <CardDescription className="flex items-center gap-2">
            Signed in as <Badge variant="secondary">{getRoleDisplayName()}</Badge>
          </CardDescription>
        </CardHeader>
        <CardContent>
          <form className="space-y-4" onSubmit={saveProfile} noValidate>
            <fieldset disabled={!online || savingProfile} className="grid gap-4 sm:grid-cols-2">
              <Field id="profile-full-name" label="Full name" value={profile.full_name} onChange={setP('full_name')} error={profileErrors.full_name} autoComplete="name" />
              <Field id="profile-username" label="Username" value={profile.username} onChange={setP('username')} error={profileErrors.username} autoComplete="username" />
            </fieldset>
            <ErrorLine text={profileErrors.form} />
            <Button type="submit" size="lg" disabled={!online || savingProfile}>
              {savingProfile ? 'Saving…' : 'Save profile'}
            </Button>
          </form>
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle className="flex items-center gap-2">
            <KeyRound className="size-5" aria-hidden /> Password
          </CardTitle>
          <CardDescription>{online ? 'Enter your current password, then the new one twice.' : PASSWORD_OFFLINE}</CardDescription>
        </CardHeader>
        <CardContent>
          <form className="space-y-4" onSubmit={savePassword} noValidate>
            <fieldset disabled={!online || savingPassword} className="grid gap-4 sm:grid-cols-3">
              <Field id="password-current" label="Current password" type="password" value={passwords.current} onChange={setW('current')} error={passwordErrors.current} autoComplete="current-password" />
              <Field id="password-new" label="New password" type="password" value={passwords.next} onChange={setW('next')} error={passwordErrors.next} autoComplete="new-password" />
              <Field id="password-repeat" label="Repeat new password" type="password" value={passwords.repeat} onChange={setW('repeat')} error={passwordErrors.repeat} autoComplete="new-password" />
            </fieldset>
            <ErrorLine text={passwordErrors.form} />
            <Button type="submit" size="lg" disabled={!online || savingPassword}>
              {savingPassword ? 'Saving…' : 'Change password'}
            </Button>
          </form>
        </CardContent>
      </Card>
    </div>
  );
}
