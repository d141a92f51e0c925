// The cashier's view of the phone hub: is it listening and taking orders, the addresses to type
// into the waiter app, and the paired phones with a way to remove one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { RefreshCw, ShieldAlert, ShieldCheck, Smartphone, Trash2, TriangleAlert, Wifi, WifiOff } from 'lucide-react';
import { notify } from '../data/notify';
import { invoke, isDesktopShell } from '../platform/native';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../components/ui/Card';
import { ConfirmDialog } from '../components/ui/ConfirmDialog';
import { PairedPhonesList, toPairedPhones, type PairedPhone } from './PairedPhonesList';
import { revokeCloudWaiterPhone } from './phoneRevocation';
import { NETWORK_HOW_TO, ShopNetworkChooser, useShopNetwork } from './ShopNetworkChooser';
import { subscribeShopNetwork } from './shopNetwork';

export const PHONES_REFRESH_MS = 5_000;

export interface PhoneHubStatus {
  running: boolean;
  error: string | null;
  port: number;
  tls: boolean;
  tls_error: string | null;
  cert_fp: string | null;
  addresses: string[];
  // it listens on an address of a shop's network, not only on this computer
  shop_network: boolean;
  station_ready: boolean;
  connected_phones: number;
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

// The hub's answers are outside input: odd members become their empty form, never a crash.
export function toPhoneHubStatus(raw: unknown): PhoneHubStatus | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const s = raw as Record<string, unknown>;
  const port = typeof s.port === 'number' && Number.isInteger(s.port) ? s.port : 0;
  const phones = typeof s.connected_phones === 'number' && s.connected_phones >= 0 ? Math.floor(s.connected_phones) : 0;
  return {
    running: s.running === true,
    error: text(s.error),
    port,
    tls: s.tls === true,
    tls_error: text(s.tls_error),
    cert_fp: text(s.cert_fp),
    addresses: Array.isArray(s.addresses) ? s.addresses.filter((a): a is string => typeof a === 'string' && a !== '') : [],
    shop_network: s.shop_network === true,
    station_ready: s.station_ready === true,
    connected_phones: phones,
  };
}

export function addressLine(status: PhoneHubStatus): string {
  return status.addresses.length === 0 ? 'no network' : status.addresses.map((a) => `${a}:${status.port}`).join(', ');
}

export const UNREACHABLE_LINE = `Phones can’t reach this till yet: it serves only this computer. ${NETWORK_HOW_TO}`;

export function removeQuestion(name: string): string {
  return `Remove "${name}"? It will be signed out and must sign in with a waiter PIN again to reconnect.`;
}

export interface PanelTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const browserTimers: PanelTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export function WaiterPhonesPanel({ timers = browserTimers }: { timers?: PanelTimers }) {
  const inShell = isDesktopShell();
  const [status, setStatus] = useState<PhoneHubStatus | null>(null);
  const [devices, setDevices] = useState<PairedPhone[]>([]);
  const [loading, setLoading] = useState(false);
  const [asking, setAsking] = useState<PairedPhone | null>(null);
  const [removing, setRemoving] = useState(false);
  const mounted = useRef(true);
  const shop = useShopNetwork();

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const [rawStatus, rawDevices] = await Promise.all([invoke('lan_status'), invoke('lan_list_devices')]);
      if (!mounted.current) return;
      const next = toPhoneHubStatus(rawStatus);
      if (next) setStatus(next);
      setDevices(toPairedPhones(rawDevices));
    } catch (e) {
      console.warn('[lan] status unavailable', e);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (!inShell) return;
    void refresh();
    const handle = timers.setInterval(() => void refresh(), PHONES_REFRESH_MS);
    // A new network is served when the choice returns: show where at once.
    const off = subscribeShopNetwork(() => void refresh());
    return () => {
      mounted.current = false;
      timers.clearInterval(handle);
      off();
    };
  }, [inShell, refresh, timers]);

  const remove = async (device: PairedPhone) => {
    setRemoving(true);
    try {
      await invoke('lan_revoke_device', { deviceId: device.id });
      const cloud = await revokeCloudWaiterPhone(device.id);
      if (cloud === 'removed') notify.success(`${device.name} removed`);
      else if (cloud === 'offline') {
        notify.success(
          `${device.name} removed here. The till is offline, so its internet access stays until you remove it from the owner's device list.`,
          { duration: 8_000 },
        );
      } else {
        notify.error(
          `${device.name} removed here, but the cloud didn't confirm removing its internet access yet. The till will keep trying.`,
          { duration: 8_000 },
        );
      }
      setAsking(null);
      void refresh();
    } catch (e) {
      setAsking(null);
      notify.error(e instanceof Error && e.message ? e.message : 'Could not remove the phone');
    } finally {
      if (mounted.current) setRemoving(false);
    }
  };

  if (!inShell) return null;

  return (
    <Card data-testid="waiter-phones-panel">
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <Smartphone className="size-5" aria-hidden />
          Waiter phones
        </CardTitle>
        <CardDescription>
          Waiters take orders on the Kavrel Waiter app over this Wi-Fi; tickets print here instantly.
          {status?.shop_network && " Phones find this computer automatically and pair on the waiter's first PIN sign-in."}
        </CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        {status && <HubStatus status={status} loading={loading} onRefresh={() => void refresh()} />}
        {shop.network && (
          <section className="flex flex-col gap-2 rounded-lg border p-4" aria-label="Shop network" data-testid="phones-network">
            <h3 className="font-semibold">Shop network</h3>
            <ShopNetworkChooser network={shop.network} onRefresh={() => void shop.refresh()} />
          </section>
        )}
        <PairedPhonesList phones={devices} onRemove={setAsking} />
      </CardContent>
      <ConfirmDialog
        open={asking !== null}
        title="Remove phone"
        description={asking ? removeQuestion(asking.name) : ''}
        confirmLabel={
          <>
            <Trash2 aria-hidden />
            Remove
          </>
        }
        busy={removing}
        onCancel={() => setAsking(null)}
        onConfirm={() => asking && void remove(asking)}
      />
    </Card>
  );
}

function HubStatus({ status, loading, onRefresh }: { status: PhoneHubStatus; loading: boolean; onRefresh: () => void }) {
  return (
    <div className="flex flex-col gap-3" data-testid="phone-hub-status">
      <div className="flex flex-wrap items-center gap-2">
        {status.running && status.shop_network ? (
          <Badge variant="success">
            <Wifi className="size-3.5" aria-hidden />
            Listening
          </Badge>
        ) : status.running ? (
          <Badge variant="warning">
            <WifiOff className="size-3.5" aria-hidden />
            Not on the shop's network
          </Badge>
        ) : (
          <Badge variant="destructive">
            <WifiOff className="size-3.5" aria-hidden />
            Not running
          </Badge>
        )}
        {status.station_ready ? (
          <Badge variant="success">Taking orders</Badge>
        ) : (
          <Badge variant="warning">
            <TriangleAlert className="size-3.5" aria-hidden />
            Sign in as cashier to take phone orders
          </Badge>
        )}
        {status.tls ? (
          <Badge variant="outline">
            <ShieldCheck className="size-3.5" aria-hidden />
            Encrypted
          </Badge>
        ) : (
          <Badge variant="destructive" title={status.tls_error ?? undefined}>
            <ShieldAlert className="size-3.5" aria-hidden />
            Not encrypted
          </Badge>
        )}
        <span className="text-sm text-muted-foreground">{status.connected_phones} connected now</span>
        <Button
          variant="ghost"
          size="icon"
          className="ml-auto"
          aria-label="Refresh"
          onClick={onRefresh}
          disabled={loading}
        >
          <RefreshCw className={loading ? 'animate-spin' : undefined} aria-hidden />
        </Button>
      </div>
      {status.error && <p className="text-sm font-bold text-destructive">{status.error}</p>}
      {!status.tls && status.tls_error && (
        <p className="text-sm text-destructive" data-testid="tls-error">
          {status.tls_error}
        </p>
      )}
      {status.running && !status.shop_network ? (
        <p className="text-sm font-medium" data-testid="phones-unreachable">
          {UNREACHABLE_LINE}
        </p>
      ) : (
        <p className="text-sm">
          If a phone can't find this computer, enter one of these addresses in the app:{' '}
          <span className="font-mono font-bold">{addressLine(status)}</span>
        </p>
      )}
      {status.cert_fp && (
        <p className="text-sm text-muted-foreground">
          Security fingerprint: <span className="font-mono">{status.cert_fp.slice(0, 16)}…</span>
        </p>
      )}
    </div>
  );
}
