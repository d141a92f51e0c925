// The page's own state that outlives a module: its browser storage and the flags the page keeps
// on its global object (the sync engine's online flag). Tests that run several tills in one page
// give each till's modules a page of their own here; everything else gets the real one.

export interface PageGlobals {
  isSyncOnline?: boolean;
}

export interface Page {
  storage: Storage | null;
  globals: PageGlobals;
}

let override: Page | null = null;

export function pageStorage(): Storage | null {
  if (override) return override.storage;
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function pageGlobals(): PageGlobals {
  if (override) return override.globals;
  return (typeof window !== 'undefined' ? window : globalThis) as PageGlobals;
}

// For tests: this module instance (one till's) uses the given page; null restores the real one.
export function setPageForTests(page: Page | null): void {
  override = page;
}
