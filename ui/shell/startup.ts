// The boot chain (local database, service registry, stored enrollment) and what the start-up gate
// learns from it: an enrolled or unenrolled till, or a till that cannot start because its local
// database or its services failed.
import { getDbStatus, type DbStatus } from '../data/db';
import { isEnrolled, loadEnrollment } from '../data/deviceEnrollment';
import { initServices } from '../data/serviceRegistry';
import { startBackgroundServices } from './backgroundServices';

export type StartupOutcome =
  | { state: 'ready'; enrolled: boolean }
  | { state: 'failed'; reason: 'database' | 'services'; message: string };

export interface StartupDeps {
  initServices: () => Promise<void>;
  loadEnrollment: () => Promise<unknown>;
  isEnrolled: () => boolean;
  getDbStatus: () => DbStatus;
  startBackgroundServices: () => void;
}

export interface Startup {
  // Starts the chain (once); the background work starts from it on an enrolled till.
  boot(): void;
  // Settles when the gate can decide; never rejects.
  outcome(): Promise<StartupOutcome>;
}

function errorText(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  return typeof e === 'string' && e ? e : 'unknown error';
}

export function createStartup(deps: StartupDeps): Startup {
  let services: Promise<{ ok: true } | { ok: false; message: string }> | null = null;
  let chain: Promise<void> | null = null;

  const servicesSettled = () =>
    (services ??= deps.initServices().then(
      () => ({ ok: true as const }),
      (e) => {
        console.error('[startup] the till could not start its services:', e);
        return { ok: false as const, message: errorText(e) };
      },
    ));

  return {
    boot() {
      chain ??= (async () => {
        const s = await servicesSettled();
        if (!s.ok) return;
        await deps.loadEnrollment();
        if (deps.isEnrolled()) deps.startBackgroundServices();
      })();
    },

    async outcome() {
      const [, s] = await Promise.all([deps.loadEnrollment().catch(() => null), servicesSettled()]);
      const db = deps.getDbStatus();
      if (db.state === 'failed') return { state: 'failed', reason: 'database', message: db.message };
      if (!s.ok) return { state: 'failed', reason: 'services', message: s.message };
      return { state: 'ready', enrolled: deps.isEnrolled() };
    },
  };
}

export const appStartup: Startup = createStartup({
  initServices,
  loadEnrollment,
  isEnrolled,
  getDbStatus,
  startBackgroundServices,
});
