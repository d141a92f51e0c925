// The other tills of this branch, beside the waiter phones: whether each one shares orders and
// payments with this till right now, and if not since when and why.
import { formatRecentDateTime } from '../data/dateTime';
import { useCallback, useEffect, useRef, useState } from 'react';
import { KeyRound, Monitor, RefreshCw } from 'lucide-react';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../components/ui/Card';
import { isDesktopShell } from '../platform/native';
import { peerPulls, readBranchTills, type BranchTills, type PeerPulls, type PeerTill } from './peerTills';
import { PHONES_REFRESH_MS, type PanelTimers } from './WaiterPhonesPanel';

export const BRANCH_TILLS_REFRESH_MS = PHONES_REFRESH_MS;

const browserTimers: PanelTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export const NO_BRANCH_KEY_TEXT =
  "The tills of this branch don't share orders and payments while the cloud is out of reach: this till has no branch key yet. The cloud hands the key to every till of the branch; connect this till to the internet once and it keeps the key for later outages.";
export const NO_TILLS_TEXT = 'No other till of this branch has been found on this network.';

// Two-digit hour and minute, with the day in front when it is not today.
export function clockOf(ms: number, nowMs: number = Date.now()): string {
  return formatRecentDateTime(ms, new Date(nowMs));
}

export function tillTitle(till: PeerTill): string {
  return till.tillCode ? `Till ${till.tillCode}` : till.name;
}

export function refusalText(till: PeerTill, hasBranchKey: boolean | null): string {
  switch (till.reason) {
    case 'no_branch_key':
      return hasBranchKey === false
        ? 'This till has no branch key yet.'
        : 'That till has no branch key yet; it gets one the next time it reaches the cloud.';
    case 'different_key':
      return 'It holds a different branch key, so neither till trusts the other. Connect both tills to the internet once so they get the current key, or check that both are enrolled with this branch.';
    case 'clock_skew':
      return 'Their clocks differ by more than 5 minutes, so they cannot trust each other. Set the correct date and time on both tills.';
    default:
      return till.reason ? `It refused this till (${till.reason}).` : 'It refused this till.';
  }
}

export function addressText(till: PeerTill): string {
  if (till.addrs.length === 0) return 'no address';
  return till.addrs.map((a) => (till.port ? `${a}:${till.port}` : a)).join(', ');
}

export function pulledText(pulls: PeerPulls, nowMs: number = Date.now()): string {
  if (pulls.changedMs !== null) return `Last change pulled ${clockOf(pulls.changedMs, nowMs)}`;
  return pulls.pulledMs !== null ? `Checked ${clockOf(pulls.pulledMs, nowMs)}, no change yet` : 'Nothing pulled yet';
}

function StateBadge({ till, nowMs }: { till: PeerTill; nowMs: number }) {
  const since = till.sinceMs !== null ? ` since ${clockOf(till.sinceMs, nowMs)}` : '';
  if (till.state === 'connected') return <Badge variant="success">Connected{since}</Badge>;
  if (till.state === 'unreachable') return <Badge variant="destructive">Unreachable{since}</Badge>;
  if (till.state === 'refused') return <Badge variant="warning">Refused{since}</Badge>;
  return <Badge variant="outline">Found on the network</Badge>;
}

export function BranchTillsPanel({ timers = browserTimers, now = () => Date.now() }: { timers?: PanelTimers; now?: () => number }) {
  const inShell = isDesktopShell();
  const [tills, setTills] = useState<BranchTills | null>(null);
  const [failed, setFailed] = useState(false);
  const [loading, setLoading] = useState(false);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const next = await readBranchTills();
      if (!mounted.current) return;
      setTills(next);
      setFailed(false);
    } catch (e) {
      console.warn('[lan] tills unavailable', e);
      if (mounted.current) setFailed(true);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (!inShell) return;
    void refresh();
    const handle = timers.setInterval(() => void refresh(), BRANCH_TILLS_REFRESH_MS);
    return () => {
      mounted.current = false;
      timers.clearInterval(handle);
    };
  }, [inShell, refresh, timers]);

  if (!inShell) return null;
  const nowMs = now();

  return (
    <Card data-testid="branch-tills-panel" className="mt-4">
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <Monitor className="size-5" aria-hidden />
          Other tills of this branch
          <Button variant="ghost" size="icon" className="ml-auto" aria-label="Refresh tills" onClick={() => void refresh()} disabled={loading}>
            <RefreshCw className={loading ? 'animate-spin' : undefined} aria-hidden />
          </Button>
        </CardTitle>
        <CardDescription>
          While the internet is out, the tills of this branch share their orders and payments over this network.
        </CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-3">
        {failed && <p className="text-sm font-bold text-destructive">Couldn't read the other tills from the LAN hub. It tries again in a few seconds.</p>}
        {tills?.hasBranchKey === false && (
          <div role="alert" className="flex items-start gap-3 rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900" data-testid="no-branch-key">
            <KeyRound className="mt-0.5 size-4 shrink-0" aria-hidden />
            <p>{NO_BRANCH_KEY_TEXT}</p>
          </div>
        )}
        {tills && tills.tills.length === 0 && <p className="text-sm text-muted-foreground">{NO_TILLS_TEXT}</p>}
        {tills && tills.tills.length > 0 && (
          <ul aria-label="Other tills" className="flex flex-col divide-y rounded-lg border">
            {tills.tills.map((t) => (
              <li key={t.serverId} aria-label={tillTitle(t)} data-testid="branch-till" className="flex flex-col gap-1 p-3">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="text-base font-semibold">{tillTitle(t)}</span>
                  {t.tillCode && t.name !== tillTitle(t) && <span className="text-sm text-muted-foreground">{t.name}</span>}
                  <StateBadge till={t} nowMs={nowMs} />
                </div>
                <p className="text-sm text-muted-foreground">
                  <span className="font-mono">{addressText(t)}</span> · {pulledText(peerPulls(t.serverId), nowMs)}
                </p>
                {t.state === 'refused' && <p className="text-sm text-amber-800">{refusalText(t, tills.hasBranchKey)}</p>}
              </li>
            ))}
          </ul>
        )}
      </CardContent>
    </Card>
  );
}
