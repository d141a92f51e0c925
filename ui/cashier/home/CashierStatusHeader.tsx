// The till's health at a glance: online, printer, unsynced changes, then the shift banner.
import type { ReactNode } from 'react';
import { Loader2, RefreshCw } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { mergeClassNames } from '../../data/classNames';
import { usePrinterReadyHere } from '../../printing/public';
import { ShiftStatusBanner } from '../shift/ShiftStatusBanner';
import type { SyncStatusView } from './dashboardTypes';

export type StatusTone = 'success' | 'info' | 'warning' | 'destructive';

const TONES: Record<StatusTone, { pill: string; dot: string }> = {
  success: { pill: 'border-success/30 bg-success/10 text-success', dot: 'bg-success' },
  info: { pill: 'border-info/30 bg-info/10 text-info', dot: 'bg-info' },
  warning: { pill: 'border-warning/30 bg-warning/10 text-warning', dot: 'bg-warning' },
  destructive: { pill: 'border-destructive/30 bg-destructive/10 text-destructive', dot: 'bg-destructive' },
};

export interface StatusPillProps {
  tone: StatusTone;
  pulse?: boolean;
  children: ReactNode;
}

export function StatusPill({ tone, pulse = false, children }: StatusPillProps) {
  const t = TONES[tone] ?? TONES.info;
  return (
    <span className={mergeClassNames('inline-flex h-8 items-center gap-2 rounded-full border px-3 text-sm font-medium', t.pill)}>
      <span aria-hidden className={mergeClassNames('size-2 rounded-full', t.dot, pulse && 'animate-pulse')} />
      {children}
    </span>
  );
}

export interface CashierStatusHeaderProps {
  qzStatus: { connected?: unknown; error?: unknown } | null | undefined;
  syncStatus: SyncStatusView;
  onManualSync: () => void;
}

export function CashierStatusHeader({ qzStatus, syncStatus, onManualSync }: CashierStatusHeaderProps) {
  const online = syncStatus?.online !== false;
  const syncing = syncStatus?.syncing === true;
  const unsynced = Math.max(0, Math.trunc(Number(syncStatus?.unsyncedCount) || 0));
  // Ready only when a printer is set and its last job (or test) went through, also after a restart.
  const printedLast = usePrinterReadyHere();
  const printerReady = qzStatus?.connected === true && printedLast;
  return (
    <Card>
      <CardContent className="space-y-3 p-4 short:space-y-2 short:p-3">
        <div className="flex flex-wrap items-center gap-3">
          <h1 className="mr-auto text-2xl font-bold tracking-tight short:text-xl">Cashier Dashboard</h1>
          <div className="flex flex-wrap items-center gap-2" aria-label="Till status">
            {online ? (
              <StatusPill tone="success" pulse>
                Online
              </StatusPill>
            ) : (
              <StatusPill tone="destructive">Offline mode</StatusPill>
            )}
            {printerReady ? (
              <StatusPill tone="info" pulse>
                Printer ready
              </StatusPill>
            ) : (
              <StatusPill tone="warning">Printer offline</StatusPill>
            )}
            {unsynced > 0 && (
              <StatusPill tone="warning" pulse>
                {unsynced} unsynced
              </StatusPill>
            )}
            {online && (
              <Button variant="outline" className="h-11" disabled={syncing} onClick={() => onManualSync()}>
                {syncing ? (
                  <>
                    <Loader2 className="animate-spin" aria-hidden />
                    Syncing...
                  </>
                ) : (
                  <>
                    <RefreshCw aria-hidden />
                    {`Sync now${unsynced > 0 ? ` (${unsynced})` : ''}`}
                  </>
                )}
              </Button>
            )}
          </div>
        </div>
        <ShiftStatusBanner />
      </CardContent>
    </Card>
  );
}
