// In-memory answers of frequent lookups, kept for a limited time. Concurrent callers of one key
// share one load; writers drop whole families ("users", "settings:roles", ...) by prefix.

export const CACHE_TTL_MS = 300_000;

interface Entry {
  value: unknown;
  expires: number;
}

interface Load {
  promise: Promise<unknown>;
}

const cacheEntries = new Map<string, Entry>();
// The pending load of each key. A load stores its value only while it is still the one
// registered here: an invalidation removes it, so a load that was in flight then cannot bring
// back the value that the invalidation dropped, nor remove a newer load of the same key.
const cacheInFlight = new Map<string, Load>();

export function cacheGet<T = unknown>(key: string): T | undefined {
  const entry = cacheEntries.get(key);
  if (!entry) return undefined;
  if (Date.now() > entry.expires) {
    cacheEntries.delete(key);
    return undefined;
  }
  return entry.value as T;
}

export function cacheSet(key: string, value: unknown, ttlMs: number = CACHE_TTL_MS): void {
  cacheEntries.set(key, { value, expires: Date.now() + ttlMs });
}

export function cached<T>(key: string, loader: () => Promise<T>, ttlMs: number = CACHE_TTL_MS): Promise<T> {
  const hit = cacheGet<T>(key);
  if (hit !== undefined) return Promise.resolve(hit);
  const pending = cacheInFlight.get(key);
  if (pending) return pending.promise as Promise<T>;
  const load: Load = { promise: Promise.resolve() };
  cacheInFlight.set(key, load);
  load.promise = (async () => {
    try {
      const value = await loader();
      if (cacheInFlight.get(key) === load) {
        cacheInFlight.delete(key);
        if (value !== undefined) cacheSet(key, value, ttlMs);
      }
      return value;
    } catch (error) {
      if (cacheInFlight.get(key) === load) cacheInFlight.delete(key);
      throw error;
    }
  })();
  return load.promise as Promise<T>;
}

function matches(key: string, prefix: string): boolean {
  return key === prefix || key.startsWith(prefix + ':');
}

export function invalidateCache(prefix: string): void {
  for (const key of [...cacheEntries.keys()]) if (matches(key, prefix)) cacheEntries.delete(key);
  for (const key of [...cacheInFlight.keys()]) if (matches(key, prefix)) cacheInFlight.delete(key);
}

export function clearCache(): void {
  cacheEntries.clear();
  cacheInFlight.clear();
}
