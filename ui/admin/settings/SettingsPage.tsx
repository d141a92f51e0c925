// The back office's settings: the system settings this till reads (each saved on its own, online
// only), the sync state, a data clean-up request for the owner, and the local reset that returns
// the till to its enrollment screen once nothing waits for the cloud.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { RefreshCw, Trash2 } from 'lucide-react';
import { failureMessage } from '../../data/apiClient';
import { getDayStartHour, parseDayStartHour } from '../../data/businessDay';
import { getActiveDataCleanupRequest, requestDataCleanup, type DataCleanupRequest } from '../../data/cleanupRequests';
import { notify } from '../../data/notify';
import { logWarn } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { syncEngine, type SyncStatus } from '../../data/syncEngine';
import { describeSyncResult, refusedLine } from '../../data/syncOutcome';
import { describeRefused, listRefused } from '../../data/syncRefusals';
import { describeBlockers, describeRefusedBlockers, localResetBlockers, resetLocalData, type ResetBlockers } from '../../services/localReset';
import { normalizeLogoutDelay, readSettings, SettingKeys, settingValueError, SETTINGS_OFFLINE_MESSAGE } from '../../services/settings';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { Checkbox } from '../../components/ui/Checkbox';
import { ConfirmDialog } from '../../components/ui/ConfirmDialog';
import { NumberInput } from '../../components/ui/NumberInput';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { RefusedRowsPanel, useRefusedRows } from '../../components/ui/RefusedRowsPanel';
import { Switch } from '../../components/ui/Switch';
import { Textarea } from '../../components/ui/Textarea';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { useLoadGate } from '../orders/latestLoad';
import { displayName, loadAccounts } from '../staff/staffData';

const CASHIER_ORDERS_SHARED = 'cashier_orders_shared';

// Each switch with its label and the value the till assumes while the branch has set none.
const FLAGS: { key: string; label: string; fallback: boolean }[] = [
  { key: SettingKeys.forceTableSelection, label: 'Table selection required for dine-in orders', fallback: false },
  { key: CASHIER_ORDERS_SHARED, label: "Cashiers see each other's orders and payments", fallback: true },
  { key: SettingKeys.allowLowStockOrders, label: 'Allow orders when stock is low', fallback: true },
  { key: SettingKeys.cashierReceipt, label: 'Receipt preview for cashiers', fallback: false },
  { key: SettingKeys.printCancelledOrderTickets, label: 'Print a ticket when an order is cancelled', fallback: false },
  { key: SettingKeys.waiterLogoutAfterOrder, label: 'Sign waiters out after each order', fallback: true },
  { key: SettingKeys.allowCashierManageOrgOrders, label: 'Cashiers manage organization orders', fallback: false },
];

const KEYS = [...FLAGS.map((f) => f.key), SettingKeys.businessDayStart, SettingKeys.waiterLogoutDelayMinutes, SettingKeys.orgOrderAllowedUserIds];

function errorText(e: unknown, fallback: string): string {
  return failureMessage(e) ?? (e instanceof Error && e.message ? e.message : fallback);
}

function Section({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <Card>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">{children}</CardContent>
    </Card>
  );
}

function RefusalLine({ id, text }: { id: string; text: string | undefined }) {
  if (!text) return null;
  return (
    <p id={`${id}-error`} role="alert" className="basis-full text-sm text-destructive">
      {text}
    </p>
  );
}

function allowedIds(text: string | undefined): string[] {
  try {
    const v = JSON.parse(text ?? '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string' || typeof x === 'number').map(String) : [];
  } catch {
    return [];
  }
}

function SystemSettings({ online }: { online: boolean }) {
  const [values, setValues] = useState<Map<string, string>>(new Map());
  const [hour, setHour] = useState<number | null>(null);
  const [delay, setDelay] = useState<number | null>(null);
  const [users, setUsers] = useState<{ id: string; name: string }[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  // Why the last typed value of a number setting was refused, by key.
  const [refused, setRefused] = useState<Record<string, string>>({});
  const gate = useLoadGate();

  // The latest-started read wins: a pull begun before a save must not show the old value after it.
  const load = useCallback(async (pull = true) => {
    const isLatest = gate.start();
    // Another till may have changed a setting since this one last pulled; a failed pull leaves
    // the stored copy, which is still what this till works by.
    if (pull) await services.settings.syncAllSystemSettings().catch((e) => logWarn('[settings] Failed to pull the system settings:', e));
    const v = await readSettings(KEYS);
    if (!isLatest()) return;
    setValues(v);
    setLoaded(true);
    // As the till reads them: an unreadable hour leaves the one it counts days by.
    setHour(parseDayStartHour(v.get(SettingKeys.businessDayStart)) ?? getDayStartHour());
    setDelay(normalizeLogoutDelay(v.get(SettingKeys.waiterLogoutDelayMinutes)));
    const accounts = await loadAccounts().catch(() => []);
    if (!isLatest()) return;
    // Administrators may always place them, so only cashiers are chosen here.
    setUsers(accounts.filter((a) => a.role === 'cashier').map((a) => ({ id: String(a.id), name: displayName(a) })));
  }, [gate]);
  useEffect(() => {
    load().catch((e) => notify.error(errorText(e, 'The settings could not be read.')));
  }, [load, online]);

  const save = async (key: string, value: unknown, label: string) => {
    if (!online) return notify.error(SETTINGS_OFFLINE_MESSAGE);
    const error = settingValueError(key, value);
    setRefused(({ [key]: _old, ...rest }) => (error ? { ...rest, [key]: error } : rest));
    if (error) return;
    setBusy(key);
    try {
      await services.settings.updateSystemSetting(key, value);
      // The save stored the value here as well: the stored copy is shown, then the toast.
      await load(false);
      notify.success(`${label} saved`);
    } catch (e) {
      notify.error(errorText(e, `${label} could not be saved.`));
    } finally {
      setBusy(null);
    }
  };

  // Editing a refused number takes its sentence away; the field keeps what was typed.
  const edited = (key: string, set: (v: number | null) => void) => (v: number | null) => {
    set(v);
    if (refused[key]) setRefused(({ [key]: _old, ...rest }) => rest);
  };
  const refusal = (key: string) => (refused[key] ? { 'aria-invalid': true, 'aria-describedby': `${key}-error` } : {});

  const flag = (key: string, fallback: boolean) => {
    const v = values.get(key);
    return v === undefined ? fallback : v === 'true';
  };
  const allowed = allowedIds(values.get(SettingKeys.orgOrderAllowedUserIds));

  return (
    <Section title="System settings" description="Shared by every till of the branch. Each change is saved in the cloud at once.">
      <div className="flex flex-wrap items-end gap-3">
        <div className="space-y-2">
          <label htmlFor="set-day-start" className="text-sm font-medium">
            Business day starts at (hour, 0–23)
          </label>
          <NumberInput id="set-day-start" value={hour} onValueChange={edited(SettingKeys.businessDayStart, setHour)} min={0} max={23} clamp={false} {...refusal(SettingKeys.businessDayStart)} />
        </div>
        <Button size="lg" variant="outline" disabled={!online || !loaded || busy !== null || hour === null} onClick={() => void save(SettingKeys.businessDayStart, hour, 'Business day start')}>
          Save hour
        </Button>
        <RefusalLine id={SettingKeys.businessDayStart} text={refused[SettingKeys.businessDayStart]} />
      </div>
      <ul className="divide-y">
        {FLAGS.map((f) => (
          <li key={f.key} className="flex min-h-14 items-center justify-between gap-4 py-2">
            <label htmlFor={`set-${f.key}`} className="text-sm font-medium">
              {f.label}
            </label>
            <Switch id={`set-${f.key}`} checked={flag(f.key, f.fallback)} disabled={!online || !loaded || busy !== null} onCheckedChange={(v) => void save(f.key, v, f.label)} />
          </li>
        ))}
      </ul>
      <div className="flex flex-wrap items-end gap-3">
        <div className="space-y-2">
          <label htmlFor="set-logout-delay" className="text-sm font-medium">
            Waiter sign-out delay (minutes, 0–60)
          </label>
          <NumberInput id="set-logout-delay" value={delay} onValueChange={edited(SettingKeys.waiterLogoutDelayMinutes, setDelay)} min={0} max={60} clamp={false} {...refusal(SettingKeys.waiterLogoutDelayMinutes)} />
        </div>
        <Button size="lg" variant="outline" disabled={!online || !loaded || busy !== null || delay === null} onClick={() => void save(SettingKeys.waiterLogoutDelayMinutes, delay, 'Waiter sign-out delay')}>
          Save delay
        </Button>
        <RefusalLine id={SettingKeys.waiterLogoutDelayMinutes} text={refused[SettingKeys.waiterLogoutDelayMinutes]} />
      </div>
      <fieldset className="space-y-2">
        <legend className="text-sm font-medium">Who may place organization orders</legend>
        <p className="text-sm text-muted-foreground">Administrators can always place them; tick the cashiers who may as well.</p>
        {users.length === 0 && <p className="text-sm text-muted-foreground">No cashiers on this till yet.</p>}
        {users.map((u) => (
          <div key={u.id} className="flex min-h-11 items-center gap-3">
            <Checkbox
              id={`set-org-${u.id}`}
              checked={allowed.includes(u.id)}
              disabled={!online || !loaded || busy !== null}
              onCheckedChange={(v) => {
                const next = v === true ? [...new Set([...allowed, u.id])] : allowed.filter((id) => id !== u.id);
                void save(SettingKeys.orgOrderAllowedUserIds, next, 'Organization order access');
              }}
            />
            <label htmlFor={`set-org-${u.id}`} className="text-sm">
              {u.name}
            </label>
          </div>
        ))}
      </fieldset>
    </Section>
  );
}

function useSyncStatus(): SyncStatus | null {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  useEffect(() => syncEngine.subscribe(setStatus), []);
  return status;
}

export const SYNC_FINISHED = 'Sync finished';

async function syncNow(): Promise<void> {
  const result = await syncEngine.syncReport();
  if (result.state === 'complete') notify.success(SYNC_FINISHED);
  else if (result.state === 'incomplete') {
    const refused = await listRefused().catch(() => []);
    notify.error([describeSyncResult(result, SYNC_FINISHED).text, refusedLine(refused.length)].filter(Boolean).join(' '), { duration: 8000 });
  } else notify.error('Sync could not run now. Check the connection and try again.');
}

function SyncSection({ status }: { status: SyncStatus | null }) {
  const [running, setRunning] = useState(false);
  return (
    <Section title="Sync" description="This till pushes what it records and pulls the branch's changes every 20 seconds.">
      <div className="flex flex-wrap items-center gap-4">
        <Badge variant={status?.online ? 'success' : 'warning'}>{status?.online ? 'Online' : 'Offline'}</Badge>
        <span className="text-sm" data-testid="records-waiting">
          {status ? `${status.unsyncedCount} record${status.unsyncedCount === 1 ? '' : 's'} waiting to sync` : 'Counting…'}
        </span>
        <Button
          size="lg"
          variant="outline"
          disabled={running}
          onClick={() => {
            setRunning(true);
            void syncNow().finally(() => setRunning(false));
          }}
        >
          <RefreshCw aria-hidden /> Sync now
        </Button>
      </div>
      <RefusedRowsPanel />
    </Section>
  );
}

function CleanupSection({ online }: { online: boolean }) {
  const { rows: refused } = useRefusedRows();
  const [reason, setReason] = useState('');
  const [active, setActive] = useState<DataCleanupRequest | null>(null);
  const [sending, setSending] = useState(false);
  const load = useCallback(async () => {
    if (!online) return;
    setActive(await getActiveDataCleanupRequest());
  }, [online]);
  useEffect(() => {
    load().catch(() => setActive(null));
  }, [load]);

  const send = async () => {
    setSending(true);
    try {
      await requestDataCleanup(reason);
      notify.success('Clean-up request sent to the owner');
      setReason('');
      await load();
    } catch (e) {
      notify.error(errorText(e, 'The clean-up request could not be sent.'));
    } finally {
      setSending(false);
    }
  };

  return (
    <Section title="Data clean-up" description="Ask the owner to wipe this till's local data. Once approved, the till finishes its sync, clears itself and reloads.">
      {active ? (
        <p className="text-sm" data-testid="cleanup-state">
          Request {active.status === 'approved' ? 'approved: the till clears itself once everything is synced' : `waiting for the owner (${active.status})`}
          {typeof active.reason === 'string' && active.reason ? ` — “${active.reason}”` : ''}
          {refused.length > 0 && (
            <span className="mt-2 block font-medium text-destructive" data-testid="cleanup-refused">
              The cloud refused {describeRefused(refused)}; the clean-up waits until {refused.length === 1 ? 'it is' : 'they are'} sent again or kept here only under
              "Refused by the cloud".
            </span>
          )}
        </p>
      ) : (
        <>
          <Textarea aria-label="Reason for the clean-up" placeholder="Reason (optional)" value={reason} onChange={(e) => setReason(e.target.value)} />
          <Button size="lg" disabled={!online || sending} onClick={() => void send()}>
            Request clean-up
          </Button>
        </>
      )}
    </Section>
  );
}

export interface LocalResetSectionProps {
  // The page reloads into the enrollment screen; tests watch it instead.
  reload?: () => void;
}

export function LocalResetSection({ reload }: LocalResetSectionProps) {
  const [blockers, setBlockers] = useState<ResetBlockers | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);

  const check = async () => {
    try {
      const b = await localResetBlockers();
      setBlockers(b);
      if (b.total === 0) setConfirming(true);
    } catch (e) {
      notify.error(errorText(e, 'The local data could not be checked.'));
    }
  };

  const reset = async () => {
    setBusy(true);
    try {
      await resetLocalData({ reload });
    } catch (e) {
      setConfirming(false);
      const b = (e as { blockers?: ResetBlockers }).blockers;
      if (b) setBlockers(b);
      else notify.error(errorText(e, 'The local reset failed. Nothing was removed from the cloud.'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Section title="Local reset" description="Removes everything this till holds and its enrollment, so it can be enrolled again. Allowed only when nothing waits for the cloud.">
      {blockers && blockers.total > 0 && (
        <div role="alert" className="space-y-3 rounded-md border border-destructive/50 bg-destructive/5 p-4 text-sm">
          <p className="font-medium">
            {blockers.total} record{blockers.total === 1 ? ' has' : 's have'} not reached the cloud yet, so the till cannot be reset.
          </p>
          <p>{describeBlockers(blockers)}</p>
          {blockers.refused.length > 0 && <p data-testid="reset-refused">{describeRefusedBlockers(blockers)}</p>}
          <Button
            size="lg"
            variant="outline"
            onClick={() =>
              void syncNow().then(async () => {
                setBlockers(await localResetBlockers());
              })
            }
          >
            <RefreshCw aria-hidden /> Sync now
          </Button>
        </div>
      )}
      <Button size="lg" variant="destructive" onClick={() => void check()}>
        <Trash2 aria-hidden /> Reset this till
      </Button>
      <ConfirmDialog
        open={confirming}
        title="Reset this till?"
        description="Every order, payment, user and setting on this till is removed and the till leaves its enrollment. The cloud keeps everything. The till then shows the enrollment screen."
        confirmLabel={busy ? 'Resetting…' : 'Reset'}
        busy={busy}
        onConfirm={() => void reset()}
        onCancel={() => setConfirming(false)}
      />
    </Section>
  );
}

export function SettingsPage() {
  const online = useOnlineStatus();
  const status = useSyncStatus();
  return (
    <div className="space-y-4">
      <PageHeader title="Settings" description="Branch settings, sync and this till's local data." />
      <OfflineNotice />
      <SystemSettings online={online} />
      <SyncSection status={status} />
      <CleanupSection online={online} />
      <LocalResetSection />
    </div>
  );
}
