// The till's long-running background work, started once per page load when the device is enrolled.
// Each piece belongs to its own module (sync engine, realtime channel, payment recovery, device
// control, LAN bridge), which hands its entry point in through `provideBackgroundStarters`; a piece
// not provided is skipped.

export interface RecoveryCounts {
  recovered: number;
  discarded: number;
}

export interface BackgroundStarters {
  fullSync: () => Promise<unknown> | unknown;
  recoverOrphanedLocalPayments: () => Promise<RecoveryCounts>;
  wireRealtimeToLocalDb: () => void;
  startAutoSync: () => void;
  startDeviceControl: () => void;
  startLanBridge: () => Promise<unknown>;
}

const starters: Partial<BackgroundStarters> = {};
let started = false;

declare global {
  interface Window {
    triggerSync?: () => Promise<unknown>;
  }
}

export function provideBackgroundStarters(next: Partial<BackgroundStarters>): void {
  Object.assign(starters, next);
}

export function backgroundServicesStarted(): boolean {
  return started;
}

export function resetBackgroundServicesForTests(): void {
  started = false;
  for (const k of Object.keys(starters)) delete starters[k as keyof BackgroundStarters];
  delete window.triggerSync;
}

// One step's synchronous failure must not keep the later steps from starting.
function runStep(name: string, step: () => void): void {
  try {
    step();
  } catch (e) {
    console.error(`[startup] ${name} failed to start:`, e);
  }
}

export function startBackgroundServices(): void {
  if (started) return;
  started = true;

  window.triggerSync = async () => starters.fullSync?.();

  runStep('payment recovery', () => {
    const recover = starters.recoverOrphanedLocalPayments;
    if (!recover) return;
    recover().then(
      ({ recovered, discarded }) => {
        if (discarded > 0) console.warn('[Recovery] Discarded ' + discarded + ' dead placeholder payment(s) at startup.');
        if (recovered > 0) console.warn('[Recovery] Backfilled ' + recovered + ' orphaned local payment(s) at startup.');
      },
      (e) => console.error('[Recovery] Startup orphan-payment scan failed:', e),
    );
  });
  runStep('realtime', () => starters.wireRealtimeToLocalDb?.());
  runStep('auto sync', () => starters.startAutoSync?.());
  runStep('device control', () => starters.startDeviceControl?.());
  runStep('LAN bridge', () => {
    const lan = starters.startLanBridge;
    if (!lan) return;
    lan().catch((e) => console.warn('[lan] bridge failed to start', e));
  });
}
