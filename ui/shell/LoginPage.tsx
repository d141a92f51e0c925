import { useCallback, useEffect, type FormEvent } from 'react';
import { useNavigate } from 'react-router';
import { RefreshCw, WifiOff } from 'lucide-react';
import { OFFLINE_SIGN_IN_REFUSED } from '../data/auth';
import { useAuth } from '../data/AuthProvider';
import { mergeClassNames } from '../data/classNames';
import { notify } from '../data/notify';
import { services } from '../data/serviceRegistry';
import { Button } from '../components/ui/Button';
import { ExternalLink, VENDOR_SITE_LABEL, VENDOR_SITE_URL } from './ExternalLink';
import { LoginForm } from './LoginForm';
import { useConnectionWatch } from './useConnectionWatch';
import { INCORRECT_CREDENTIALS, useLoginForm } from './useLoginForm';
import { VersionLine } from './VersionLine';
import { usePaintMark } from '../components/paintMarks';

export const OFFLINE_LOGIN_TOAST_ID = 'offline-login-denied';
export const OFFLINE_LOGIN_TOAST_MS = 6_000;
export const SIGN_IN_LIMIT_TOAST_ID = 'sign-in-limited';
// The till's own limit on failed sign-ins answers with texts that start so.
export const SIGN_IN_LIMIT_PREFIX = 'Too many failed sign-in attempts.';

async function refreshSavedAccounts(): Promise<void> {
  try {
    await services.users.getAll();
  } catch (e) {
    console.error('Error loading users:', e);
    try {
      await services.users.getWaiters();
    } catch (e2) {
      console.error('Error loading waiters:', e2);
    }
  }
}

export function LoginPage() {
  const { login } = useAuth();
  const navigate = useNavigate();
  const form = useLoginForm();
  usePaintMark('sign-in');
  const { formData, setIsLoading, setFormError, validateForm } = form;

  const onOnline = useCallback(() => void refreshSavedAccounts(), []);
  const { connected, checking, retry, finding } = useConnectionWatch({ onOnline });

  useEffect(() => {
    if (navigator.onLine) void refreshSavedAccounts();
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setFormError(null);
    if (!validateForm()) return;
    setIsLoading(true);
    const offline = !connected;
    const { username, password } = formData;
    try {
      const attempts = [
        () => login({ username, password }, 'traditional', true, { offline }),
        () => login({ name: username, password }, 'staff', true, { offline }),
        () => login({ name: username, pin: password }, 'pin', true, { offline }),
      ];
      for (const attempt of attempts) {
        const outcome = await attempt();
        if (outcome.success && outcome.user) {
          navigate('/dashboard');
          return;
        }
        if (outcome.error === OFFLINE_SIGN_IN_REFUSED) {
          notify.error(OFFLINE_SIGN_IN_REFUSED, { id: OFFLINE_LOGIN_TOAST_ID, duration: OFFLINE_LOGIN_TOAST_MS });
          return;
        }
        // The till refuses to check any further while the user waits out failed attempts.
        if (outcome.error?.startsWith(SIGN_IN_LIMIT_PREFIX)) {
          notify.error(outcome.error, { id: SIGN_IN_LIMIT_TOAST_ID, duration: OFFLINE_LOGIN_TOAST_MS });
          return;
        }
      }
      // No mode took the name and secret. Which of the two was wrong is not told.
      setFormError(INCORRECT_CREDENTIALS);
    } catch (err) {
      console.error('Login error:', err);
    } finally {
      setIsLoading(false);
    }
  };

  return (
    <div className="flex min-h-screen items-center justify-center bg-background bg-[radial-gradient(circle_at_1px_1px,var(--color-border)_1px,transparent_0)] bg-[length:20px_20px] p-4">
      <div className="w-full max-w-md space-y-4">
        {!connected && (
          <div role="alert" className="flex items-start gap-3 rounded-lg border border-amber-300 bg-amber-50 p-3 text-amber-900 dark:border-amber-700 dark:bg-amber-950/50 dark:text-amber-100">
            <WifiOff className="mt-0.5 size-4 shrink-0" aria-hidden />
            <div className="flex-1 space-y-0.5">
              <p className="text-sm font-semibold">Offline mode</p>
              <p className="text-sm">Cashiers can sign in with the accounts saved on this till. Sales sync when the connection is back.</p>
              {finding && (
                <p className="text-sm" role="status" data-testid="retry-finding">
                  {finding}
                </p>
              )}
            </div>
            <Button variant="ghost" size="icon" className="size-8" title="Retry connection" aria-label="Retry connection" disabled={checking} onClick={() => void retry()}>
              <RefreshCw className={mergeClassNames(checking && 'animate-spin')} />
            </Button>
          </div>
        )}
        <LoginForm
          formData={formData}
          errors={form.errors}
          formError={form.formError}
          isLoading={form.isLoading}
          showPassword={form.showPassword}
          onUsernameChange={form.handleChange}
          onPasswordChange={form.handleChange}
          onTogglePassword={() => form.setShowPassword(!form.showPassword)}
          onSubmit={submit}
        />
        <p className="flex justify-center gap-3 text-center text-xs text-muted-foreground">
          <ExternalLink href={VENDOR_SITE_URL} className="hover:underline">
            {VENDOR_SITE_LABEL}
          </ExternalLink>
          <VersionLine />
        </p>
      </div>
    </div>
  );
}
