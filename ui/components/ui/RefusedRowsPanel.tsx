// The rows the cloud refused, each with the cloud's reason and what may safely be done with it:
// "Send again" for every row, "Keep here only" for rows that are not money. Shown on the
// cashier's home and in the back office; renders nothing while no row is refused.
import { useCallback, useEffect, useRef, useState } from 'react';
import { AlertTriangle, RefreshCw } from 'lucide-react';
import { formatMoney } from '../../data/money';
import { notify } from '../../data/notify';
import { syncEngine } from '../../data/syncEngine';
import { describeSyncResult } from '../../data/syncOutcome';
import { SYNC_REFUSALS_EVENT } from '../../data/syncRefusals';
import { isMoneyKind, keepRefusedHere, listRefused, sendRefusedAgain, type RefusedRow } from '../../services/refusedRows';
import { Button } from './Button';

export const REFUSED_ROWS_TITLE = 'Refused by the cloud';

export interface RefusedRowsActions {
  load(): Promise<RefusedRow[]>;
  sendAgain(row: RefusedRow): Promise<string | null>;
  keepHere(row: RefusedRow): Promise<void>;
  // Called with a function that reloads the list whenever something may have changed it.
  follow(reload: () => void): () => void;
}

const DEFAULT_ACTIONS: RefusedRowsActions = {
  load: () => listRefused(),
  async sendAgain(row) {
    const r = await sendRefusedAgain(row.kind, row.id);
    return r.state === 'complete' ? null : describeSyncResult(r, '').text;
  },
  keepHere: (row) => keepRefusedHere(row.kind, row.id, row.reason),
  follow(reload) {
    window.addEventListener(SYNC_REFUSALS_EVENT, reload);
    const stop = syncEngine.subscribe(() => reload());
    return () => {
      window.removeEventListener(SYNC_REFUSALS_EVENT, reload);
      stop();
    };
  },
};

export function useRefusedRows(actions: RefusedRowsActions = DEFAULT_ACTIONS): { rows: RefusedRow[]; reload: () => void } {
  const [rows, setRows] = useState<RefusedRow[]>([]);
  const latest = useRef(0);
  const reload = useCallback(() => {
    const n = ++latest.current;
    actions
      .load()
      .then((list) => {
        if (n === latest.current) setRows(list);
      })
      .catch(() => undefined);
  }, [actions]);
  useEffect(() => {
    reload();
    return actions.follow(reload);
  }, [actions, reload]);
  return { rows, reload };
}

function errorText(e: unknown): string {
  return e instanceof Error && e.message ? e.message : 'That did not work. Try again.';
}

export interface RefusedRowsPanelProps {
  actions?: RefusedRowsActions;
  // How an amount is shown (the cashier home masks them while amounts are hidden).
  formatAmount?: (birr: number) => string;
  className?: string;
}

export function RefusedRowsPanel({ actions = DEFAULT_ACTIONS, formatAmount = (v) => formatMoney(v), className }: RefusedRowsPanelProps) {
  const { rows, reload } = useRefusedRows(actions);
  const [busy, setBusy] = useState<string | null>(null);
  if (rows.length === 0) return null;

  const run = async (row: RefusedRow, what: 'send' | 'keep') => {
    setBusy(`${row.kind}:${row.id}`);
    try {
      if (what === 'send') {
        const left = await actions.sendAgain(row);
        if (left) notify.error(left, { duration: 6000 });
        else notify.success(`${row.label} was sent.`);
      } else {
        await actions.keepHere(row);
        notify.success(`${row.label} stays on this till only.`);
      }
    } catch (e) {
      notify.error(errorText(e));
    } finally {
      setBusy(null);
      reload();
    }
  };

  return (
    <section
      role="region"
      aria-label={REFUSED_ROWS_TITLE}
      data-testid="refused-rows"
      className={`space-y-3 rounded-lg border border-destructive/50 bg-destructive/5 p-4 text-sm ${className ?? ''}`}
    >
      <div className="flex items-center gap-2 font-medium text-destructive">
        <AlertTriangle aria-hidden className="size-4" />
        <h2>{REFUSED_ROWS_TITLE}</h2>
      </div>
      <p>
        {rows.length === 1 ? 'This change was refused by the cloud and will not reach it as it is.' : `These ${rows.length} changes were refused by the cloud and will not reach it as they are.`}
      </p>
      <ul className="divide-y divide-destructive/20">
        {rows.map((row) => {
          const key = `${row.kind}:${row.id}`;
          return (
            <li key={key} className="flex flex-wrap items-center justify-between gap-3 py-2" data-testid="refused-row">
              <div className="min-w-0 space-y-0.5">
                <p className="font-medium">
                  {row.label}
                  {row.amount !== null && <span className="ml-2 tabular-nums">{formatAmount(row.amount)}</span>}
                </p>
                <p className="text-muted-foreground">
                  The cloud said: “{row.reason}”{row.status ? ` (${row.status})` : ''}
                </p>
              </div>
              <div className="flex flex-wrap gap-2">
                <Button className="min-h-11" variant="outline" disabled={busy !== null} onClick={() => void run(row, 'send')}>
                  <RefreshCw aria-hidden /> Send again
                </Button>
                {!isMoneyKind(row.kind) && (
                  <Button className="min-h-11" variant="ghost" disabled={busy !== null} onClick={() => void run(row, 'keep')}>
                    Keep here only
                  </Button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
