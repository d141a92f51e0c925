// Choosing the shop's network on the till's screens: the interfaces of this computer with their
// private addresses, one tap each (the common case is one), and what the environment fixes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LoaderCircle, Network, Wifi, WifiOff } from 'lucide-react';
import { notify } from '../data/notify';
import { isDesktopShell } from '../platform/native';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../components/ui/Card';
import {
  chooseShopNetwork,
  environmentLine,
  interfaceLabel,
  loadShopNetwork,
  needsChoice,
  subscribeShopNetwork,
  type ShopNetwork,
} from './shopNetwork';

export const NETWORK_HOW_TO = 'Choose the shop’s network: its Wi-Fi or the cable to its router, not a public hotspot.';

function reason(e: unknown): string {
  if (typeof e === 'string' && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return 'Could not choose the network';
}

// The setting and this computer's interfaces, read on mount and whenever a choice is made.
export function useShopNetwork(): { network: ShopNetwork | null; refresh(): Promise<void> } {
  const inShell = isDesktopShell();
  const [network, setNetwork] = useState<ShopNetwork | null>(null);
  const alive = useRef(true);
  const refresh = useCallback(async () => {
    try {
      const next = await loadShopNetwork();
      if (alive.current && next) setNetwork(next);
    } catch (e) {
      console.warn('[lan] network setting unavailable', e);
    }
  }, []);
  useEffect(() => {
    alive.current = true;
    if (!inShell) return;
    void refresh();
    const off = subscribeShopNetwork((n) => alive.current && setNetwork(n));
    return () => {
      alive.current = false;
      off();
    };
  }, [inShell, refresh]);
  return { network, refresh };
}

export function ShopNetworkChooser({ network, onRefresh }: { network: ShopNetwork; onRefresh(): void }) {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { setting, available } = network;

  const choose = async (names: string[], key: string) => {
    setBusy(key);
    setError(null);
    try {
      await chooseShopNetwork(names);
      if (names.length) notify.success(`This till now serves the network ${names.join(', ')}`);
      else notify.success('This till no longer serves any network');
    } catch (e) {
      setError(reason(e));
      notify.error(reason(e));
    } finally {
      setBusy(null);
    }
  };

  if (setting.fixedByEnvironment) {
    return (
      <p className="text-sm text-muted-foreground" data-testid="network-fixed">
        {environmentLine(setting)}
      </p>
    );
  }
  if (available.length === 0) {
    return (
      <div className="flex flex-wrap items-center gap-3" data-testid="network-chooser">
        <p className="text-sm text-muted-foreground">
          This computer has no private network address yet. Connect it to the shop’s Wi-Fi or router, then look again.
        </p>
        <Button variant="outline" className="h-11" onClick={onRefresh}>
          Look again
        </Button>
      </div>
    );
  }
  const anyChosen = available.some((i) => i.chosen);
  return (
    <div className="flex flex-col gap-3" data-testid="network-chooser">
      <ul className="flex flex-col gap-2" aria-label="Networks of this computer">
        {available.map((i) => (
          <li key={i.name} className="flex flex-wrap items-center gap-2">
            {i.chosen ? (
              <>
                <Badge variant="success" className="px-3 py-1.5 text-sm">
                  <Wifi className="size-4" aria-hidden />
                  In use: {interfaceLabel(i)}
                </Badge>
              </>
            ) : (
              <Button className="h-12 px-5 text-base" disabled={busy !== null} onClick={() => void choose([i.name], i.name)}>
                {busy === i.name ? <LoaderCircle className="animate-spin" aria-hidden /> : <Network aria-hidden />}
                Use {interfaceLabel(i)}
              </Button>
            )}
            {!i.up && <span className="text-sm text-muted-foreground">(not connected now)</span>}
          </li>
        ))}
      </ul>
      {anyChosen && (
        <div>
          <Button variant="outline" className="h-11" disabled={busy !== null} onClick={() => void choose([], '')}>
            <WifiOff aria-hidden />
            Stop serving the network
          </Button>
        </div>
      )}
      {error && (
        <p role="alert" className="text-sm font-medium text-destructive">
          {error}
        </p>
      )}
    </div>
  );
}

// On the cashier's and administrator's home while nobody chose the network and this computer is
// on a private one: phones and the other tills cannot reach the till until then.
export function ShopNetworkNotice() {
  const { network, refresh } = useShopNetwork();
  if (!needsChoice(network) || !network) return null;
  return (
    <Card className="border-warning/60 bg-warning/5" data-testid="shop-network-notice" role="region" aria-label="Shop network">
      <CardHeader>
        <CardTitle className="flex items-center gap-2 text-lg">
          <WifiOff className="size-5" aria-hidden />
          Phones and other tills can’t reach this till yet
        </CardTitle>
        <CardDescription>{NETWORK_HOW_TO} Until then this till serves only itself.</CardDescription>
      </CardHeader>
      <CardContent>
        <ShopNetworkChooser network={network} onRefresh={() => void refresh()} />
      </CardContent>
    </Card>
  );
}
