import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DbStatus } from '../data/db';
import { provideBackgroundStarters, resetBackgroundServicesForTests, startBackgroundServices } from './backgroundServices';
import { createStartup } from './startup';

afterEach(() => {
  resetBackgroundServicesForTests();
  vi.restoreAllMocks();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('startBackgroundServices', () => {
  it('starts every piece once per page load, in order, and installs triggerSync', async () => {
    const order: string[] = [];
    const fullSync = vi.fn(async () => 'synced');
    provideBackgroundStarters({
      fullSync,
      recoverOrphanedLocalPayments: async () => {
        order.push('recover');
        return { recovered: 0, discarded: 0 };
      },
      wireRealtimeToLocalDb: () => void order.push('realtime'),
      startAutoSync: () => void order.push('sync'),
      startDeviceControl: () => void order.push('device'),
      startLanBridge: async () => void order.push('lan'),
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    startBackgroundServices();
    startBackgroundServices();
    await flush();
    expect(order).toEqual(['recover', 'realtime', 'sync', 'device', 'lan']);
    expect(warn).not.toHaveBeenCalled();
    await expect(window.triggerSync!()).resolves.toBe('synced');
    expect(fullSync).toHaveBeenCalledWith();
  });

  it.each([
    [{ recovered: 2, discarded: 1 }, ['[Recovery] Discarded 1 dead placeholder payment(s) at startup.', '[Recovery] Backfilled 2 orphaned local payment(s) at startup.']],
    [{ recovered: 3, discarded: 0 }, ['[Recovery] Backfilled 3 orphaned local payment(s) at startup.']],
    [{ recovered: 0, discarded: 0 }, []],
  ])('logs the recovery counts %j', async (counts, lines) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    provideBackgroundStarters({ recoverOrphanedLocalPayments: async () => counts });
    startBackgroundServices();
    await flush();
    expect(warn.mock.calls.map((c) => c[0])).toEqual(lines);
  });

  it('keeps starting the rest when one piece fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const device = vi.fn();
    provideBackgroundStarters({
      recoverOrphanedLocalPayments: async () => {
        throw new Error('scan');
      },
      wireRealtimeToLocalDb: () => {
        throw new Error('socket');
      },
      startDeviceControl: device,
      startLanBridge: async () => {
        throw new Error('no shell');
      },
    });
    startBackgroundServices();
    await flush();
    expect(device).toHaveBeenCalledTimes(1);
    expect(error.mock.calls.map((c) => c[0])).toContain('[Recovery] Startup orphan-payment scan failed:');
    expect(warn.mock.calls.map((c) => c[0])).toContain('[lan] bridge failed to start');
  });
});

function fakeDeps(opts: { db: DbStatus; services: 'ok' | 'fail'; enrolled: boolean }) {
  let loads = 0;
  const started = vi.fn();
  return {
    started,
    loads: () => loads,
    deps: {
      initServices: () => (opts.services === 'ok' ? Promise.resolve() : Promise.reject(new Error('registry broke'))),
      loadEnrollment: async () => {
        loads++;
        return null;
      },
      isEnrolled: () => opts.enrolled,
      getDbStatus: () => opts.db,
      startBackgroundServices: started,
    },
  };
}

describe('the start-up outcome', () => {
  it.each([
    [{ db: { state: 'ready' } as DbStatus, services: 'ok' as const, enrolled: true }, { state: 'ready', enrolled: true }, 1],
    [{ db: { state: 'ready' } as DbStatus, services: 'ok' as const, enrolled: false }, { state: 'ready', enrolled: false }, 0],
    [
      { db: { state: 'failed', error: null, message: 'disk I/O error' } as DbStatus, services: 'fail' as const, enrolled: false },
      { state: 'failed', reason: 'database', message: 'disk I/O error' },
      0,
    ],
    [{ db: { state: 'ready' } as DbStatus, services: 'fail' as const, enrolled: true }, { state: 'failed', reason: 'services', message: 'registry broke' }, 0],
  ])('%j gives %j and starts the background work %i time(s)', async (opts, outcome, starts) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = fakeDeps(opts);
    const startup = createStartup(f.deps);
    startup.boot();
    startup.boot();
    await expect(startup.outcome()).resolves.toEqual(outcome);
    await flush();
    expect(f.started).toHaveBeenCalledTimes(starts);
  });
});
