// Checking and installing by hand. The page never installs on its own: a found update waits for
// "Install & restart".
import { AlertTriangle, CheckCircle2, Download, RefreshCw } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../components/ui/Card';
import { PageHeader } from '../components/ui/PageHeader';
import { mergeClassNames } from '../data/classNames';
import { ReleaseNotes, UpdateProgressBar, progressFill } from './UpdateProgressBar';
import { useUpdater } from './useUpdater';

export function AppUpdatesPage() {
  const { status, currentVersion, update, percent, error, isDesktop, offReason, check, install } = useUpdater();
  const checking = status === 'checking';
  const installing = status === 'downloading' || status === 'ready';
  const offered = (status === 'available' || installing) && update !== null;

  return (
    <div className="mx-auto max-w-3xl space-y-4">
      <PageHeader title="App Updates" description="Check for and install the latest version of the desktop app." />
      <Card>
        <CardHeader>
          <CardTitle>Version</CardTitle>
        </CardHeader>
        <CardContent className="space-y-4">
          <div className="flex flex-wrap items-center justify-between gap-3">
            <div>
              <p className="text-sm text-muted-foreground">Current version</p>
              <p className="font-mono text-lg" data-testid="current-version">
                {currentVersion || '—'}
              </p>
            </div>
            {!installing && (
              <Button variant="outline" disabled={!isDesktop || checking || offReason !== null} onClick={() => void check()}>
                <RefreshCw className={mergeClassNames(checking && 'animate-spin')} aria-hidden />
                {checking ? 'Checking…' : 'Check for updates'}
              </Button>
            )}
          </div>

          {!isDesktop && (
            <p className="flex items-center gap-2 text-sm text-muted-foreground">
              <AlertTriangle className="text-warning" aria-hidden />
              Updates are only available in the installed desktop app.
            </p>
          )}

          {isDesktop && offReason && (
            <p className="flex items-center gap-2 text-sm text-muted-foreground" role="status" data-testid="updates-off">
              <AlertTriangle className="text-warning" aria-hidden />
              {offReason}
            </p>
          )}

          {status === 'uptodate' && (
            <p className="flex items-center gap-2 text-sm text-success">
              <CheckCircle2 aria-hidden />
              You're on the latest version.
            </p>
          )}

          {offered && update && (
            <div className="space-y-3 rounded-lg border p-4" data-testid="update-offer">
              <p className="font-medium">{`Version ${update.version} is available`}</p>
              <ReleaseNotes notes={update.notes} />
              {installing ? (
                <div className="space-y-2">
                  <UpdateProgressBar fill={progressFill(status === 'ready', percent)} />
                  <p className="text-sm text-muted-foreground">
                    {status === 'ready' ? 'Installed — restarting…' : percent === null ? 'Downloading…' : `Downloading… ${percent}%`}
                  </p>
                </div>
              ) : (
                <Button onClick={() => void install()}>
                  <Download aria-hidden /> Install & restart
                </Button>
              )}
            </div>
          )}

          {status === 'error' && error && (
            <p className="flex items-center gap-2 text-sm text-destructive" role="alert">
              <AlertTriangle aria-hidden />
              {error}
            </p>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
