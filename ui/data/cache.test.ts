import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from './testing/deferred';

type Cache = typeof import('./cache');
let c: Cache;

beforeEach(async () => {
  vi.resetModules();
  c = await import('./cache');
});
afterEach(() => vi.useRealTimers());

describe('TTL cache', () => {
  it('shares one load between concurrent callers and keeps its value for the lifetime', async () => {
    vi.useFakeTimers();
    const loader = vi.fn(async () => ['t1']);
    const [a, b] = await Promise.all([c.cached('tables:getAll', loader), c.cached('tables:getAll', loader)]);
    expect(a).toEqual(['t1']);
    expect(b).toBe(a);
    expect(loader).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(300_000);
    await c.cached('tables:getAll', loader);
    expect(loader).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    await c.cached('tables:getAll', loader);
    expect(loader).toHaveBeenCalledTimes(2);
    await c.cached('short', loader, 10);
    vi.advanceTimersByTime(11);
    expect(c.cacheGet('short')).toBeUndefined();
  });

  it('drops families by prefix, up to a colon', () => {
    const keys = ['settings:roles', 'settings:receipt', 'settingsX', 'settings', 'users:getAll:{}', 'users:getAll:{"page":2}', 'menu:cafeMenu'];
    for (const k of keys) c.cacheSet(k, k);
    c.invalidateCache('settings');
    c.invalidateCache('users');
    expect(keys.filter((k) => c.cacheGet(k) !== undefined)).toEqual(['settingsX', 'menu:cafeMenu']);
    c.invalidateCache('menu:cafeMenu');
    expect(c.cacheGet('menu:cafeMenu')).toBeUndefined();
    c.clearCache();
    expect(c.cacheGet('settingsX')).toBeUndefined();
  });

  it('stores nothing for a failed or empty load', async () => {
    const failing = vi.fn(async () => {
      throw new Error('offline');
    });
    await expect(c.cached('users:getAll:{}', failing)).rejects.toThrow('offline');
    await expect(c.cached('users:getAll:{}', failing)).rejects.toThrow('offline');
    expect(failing).toHaveBeenCalledTimes(2);
    const nothing = vi.fn(async () => undefined);
    await c.cached('x', nothing);
    await c.cached('x', nothing);
    expect(nothing).toHaveBeenCalledTimes(2);
    const throwsAtOnce = vi.fn((): Promise<number> => {
      throw new Error('sync');
    });
    await expect(c.cached('y', throwsAtOnce)).rejects.toThrow('sync');
    expect(await c.cached('y', async () => 5)).toBe(5);
  });

  it('an invalidation wins over a load that was in flight', async () => {
    const stale = deferred<string>();
    const first = c.cached('users:getAll:{}', () => stale.promise);
    c.invalidateCache('users');
    // A caller after the invalidation does not join the stale load.
    const fresh = deferred<string>();
    const second = c.cached('users:getAll:{}', () => fresh.promise);
    stale.resolve('before the change');
    expect(await first).toBe('before the change');
    expect(c.cacheGet('users:getAll:{}')).toBeUndefined();
    // The newer load is still the one that callers share, and its value is kept.
    const third = c.cached('users:getAll:{}', async () => 'a third load');
    fresh.resolve('after the change');
    expect(await second).toBe('after the change');
    expect(await third).toBe('after the change');
    expect(c.cacheGet('users:getAll:{}')).toBe('after the change');

    const cleared = deferred<string>();
    const pending = c.cached('menu:cafeMenu', () => cleared.promise);
    c.clearCache();
    cleared.resolve('old menu');
    await pending;
    expect(c.cacheGet('menu:cafeMenu')).toBeUndefined();
  });
});
