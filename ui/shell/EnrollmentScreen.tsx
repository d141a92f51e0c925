import { useState, type FormEvent } from 'react';
import { Loader2, MonitorSmartphone, RefreshCw, WifiOff } from 'lucide-react';
import { enrollDevice as enrollWithCloud } from '../data/enrollDevice';
import { mergeClassNames } from '../data/classNames';
import { Button } from '../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../components/ui/Card';
import { Input } from '../components/ui/Input';
import { Label } from '../components/ui/Label';
import { ExternalLink, VENDOR_SITE_LABEL, VENDOR_SITE_URL } from './ExternalLink';
import { Logo } from '../components/ui/Logo';
import { VersionLine } from './VersionLine';
import { usePaintMark } from '../components/paintMarks';
import { useConnectionWatch } from './useConnectionWatch';

export const ENROLLMENT_FALLBACK_ERROR = 'Enrollment failed. Check the code and try again.';

// The text to show for a failed enrollment: the cloud's message (a list joined), else the error's own.
export function enrollmentErrorText(e: unknown): string {
  const message = (e as { response?: { data?: { message?: unknown } } } | null)?.response?.data?.message;
  if (Array.isArray(message)) {
    const parts = message.filter((m) => typeof m === 'string' && m !== '');
    if (parts.length) return parts.join(', ');
  }
  if (typeof message === 'string' && message) return message;
  if (e instanceof Error && e.message) return e.message;
  return ENROLLMENT_FALLBACK_ERROR;
}

export interface EnrollmentScreenProps {
  onEnrolled: () => void;
  enrollDevice?: (code: string, deviceName: string) => Promise<unknown>;
}

export function EnrollmentScreen({ onEnrolled, enrollDevice = enrollWithCloud }: EnrollmentScreenProps) {
  const [code, setCode] = useState('');
  const [deviceName, setDeviceName] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { connected, checking, retry, finding } = useConnectionWatch();
  usePaintMark('enrollment');

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!connected || submitting) return;
    const trimmed = code.trim();
    if (!trimmed) {
      setError('Please enter the enrollment code.');
      return;
    }
    setSubmitting(true);
    setError(null);
    try {
      await enrollDevice(trimmed, deviceName);
      onEnrolled();
    } catch (err) {
      setError(enrollmentErrorText(err));
    } finally {
      setSubmitting(false);
    }
  };

  const disabled = !connected || submitting;

  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-6 bg-gradient-to-br from-teal-50 via-background to-sky-50 p-4 dark:from-teal-950/40 dark:to-sky-950/30">
      <div className="w-full max-w-md space-y-4">
        {!connected && (
          <div role="alert" className="flex items-start gap-3 rounded-lg border border-red-300 bg-red-50 p-3 text-red-900 dark:border-red-800 dark:bg-red-950/50 dark:text-red-100">
            <WifiOff className="mt-0.5 size-4 shrink-0" aria-hidden />
            <div className="flex-1 space-y-0.5">
              <p className="text-sm font-semibold">No internet connection</p>
              <p className="text-sm">Enrolling this device requires an active internet connection. Please connect and try again.</p>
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
        <Card>
          <CardHeader className="items-center text-center">
            <div className="mb-2 flex size-12 items-center justify-center rounded-full bg-primary/10 text-primary">
              <MonitorSmartphone className="size-6" aria-hidden />
            </div>
            <CardTitle className="text-xl">Set up this device</CardTitle>
            <CardDescription>Enter the enrollment code from your administrator to link this device to its branch.</CardDescription>
          </CardHeader>
          <CardContent>
            <form className="space-y-4" onSubmit={submit} noValidate>
              <div className="space-y-2">
                <Label htmlFor="enrollment-code">Enrollment code</Label>
                <Input
                  id="enrollment-code"
                  autoFocus
                  autoComplete="off"
                  spellCheck={false}
                  autoCorrect="off"
                  autoCapitalize="characters"
                  placeholder="e.g. A1B2C3D4E5F6"
                  className="text-center font-mono tracking-[0.3em]"
                  value={code}
                  disabled={disabled}
                  onChange={(e) => {
                    setCode(e.target.value.toUpperCase());
                    setError(null);
                  }}
                />
              </div>
              <div className="space-y-2">
                <Label htmlFor="device-name">
                  Device name <span className="font-normal text-muted-foreground">(optional)</span>
                </Label>
                <Input
                  id="device-name"
                  autoComplete="off"
                  placeholder="e.g. Front Counter POS"
                  value={deviceName}
                  disabled={disabled}
                  onChange={(e) => setDeviceName(e.target.value)}
                />
              </div>
              {error && (
                <p role="alert" className="text-sm font-bold text-destructive">
                  {error}
                </p>
              )}
              <Button type="submit" className="w-full" disabled={disabled || !code.trim()}>
                {submitting ? (
                  <>
                    <Loader2 className="animate-spin" aria-hidden /> Enrolling…
                  </>
                ) : (
                  'Enroll device'
                )}
              </Button>
            </form>
          </CardContent>
        </Card>
      </div>
      <div className="flex flex-col items-center gap-1 text-xs text-muted-foreground">
        <Logo className="size-6" />
        <ExternalLink href={VENDOR_SITE_URL} className="hover:underline">
          {VENDOR_SITE_LABEL}
        </ExternalLink>
        <VersionLine />
      </div>
    </div>
  );
}
