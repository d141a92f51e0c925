import { useSyncExternalStore } from 'react';
import { RotateCw, Unplug } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { nativeConnection, nativeTransportKind, subscribeNativeConnection } from '../platform/native';

export const TILL_STOPPED_TITLE = 'The till has stopped';
// A browser-mode till that starts again has a new token: on the port it had (TILL_BROWSER_PORT)
// this page trades its old token for the new one by itself; on another one only the printed
// address reaches it. The till's own window reloads from the till itself.
export const TILL_STOPPED_BROWSER_HINT =
  'Start it again, then open the address it prints. A till started again on the same port is found by itself.';
export const TILL_STOPPED_WINDOW_HINT = 'Start it again, then reload this page.';

export function useNativeConnection() {
  return useSyncExternalStore(subscribeNativeConnection, nativeConnection, nativeConnection);
}

// Covers every screen while the native side is gone: nothing on the page would work, so nothing
// on it can be touched; it goes away by itself when the connection comes back.
export function TillStoppedNotice() {
  const state = useNativeConnection();
  if (state !== 'lost') return null;
  const inWindow = nativeTransportKind() === 'window';
  return (
    <div className="fixed inset-0 z-100 flex flex-col bg-background/80" data-testid="till-stopped">
      <div
        role="alert"
        className="flex w-full flex-wrap items-center gap-x-4 gap-y-3 bg-destructive px-6 py-4 text-destructive-foreground shadow-lg"
      >
        <span className="flex size-10 shrink-0 items-center justify-center rounded-full bg-destructive-foreground/15">
          <Unplug className="size-5" aria-hidden />
        </span>
        <div className="min-w-0 flex-1">
          <p className="font-semibold">{TILL_STOPPED_TITLE}</p>
          <p className="text-sm text-destructive-foreground/90">{inWindow ? TILL_STOPPED_WINDOW_HINT : TILL_STOPPED_BROWSER_HINT}</p>
        </div>
        {inWindow && (
          <Button variant="secondary" size="lg" className="px-6" onClick={() => window.location.reload()}>
            <RotateCw aria-hidden /> Reload
          </Button>
        )}
      </div>
    </div>
  );
}
