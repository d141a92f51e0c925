// What this till printed, kept across restarts: the printed ledger (print key -> when) and, beside
// it, the printers that already took a print key's job while another printer failed, so a retry
// sends only the rest. Both keep 72 hours and at most 2,000 entries; storage failures are ignored.

export const PRINTED_LEDGER_KEY = 'cashier_printed_orders_v1';
export const PRINT_TARGETS_KEY = 'cashier_print_targets_v1';
export const LEDGER_MAX_AGE_MS = 259_200_000;
export const LEDGER_MAX_ENTRIES = 2_000;

type StorageLike = Pick<Storage, 'getItem' | 'setItem'>;

export interface PrintLedgerOptions {
  storage?: () => StorageLike | null;
  now?: () => number;
}

export interface PrintLedger {
  has(key: unknown): boolean;
  record(key: unknown): void;
  // Printers that took this key's job in an attempt that did not finish.
  targetsOf(key: unknown): string[];
  rememberTargets(key: unknown, targets: readonly string[]): void;
  forgetTargets(key: unknown): void;
}

function defaultStorage(): StorageLike | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function keyOf(key: unknown): string {
  if (typeof key === 'string') return key.trim();
  if (typeof key === 'number' && Number.isFinite(key)) return String(key);
  return '';
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Entries of a stored object with their time, old and surplus ones dropped.
function trimmed<T>(entries: [string, T][], timeOf: (v: T) => unknown, now: number): [string, T][] {
  const fresh = entries.filter(([, v]) => {
    const t = timeOf(v);
    return typeof t === 'number' && Number.isFinite(t) && now - t <= LEDGER_MAX_AGE_MS;
  });
  if (fresh.length <= LEDGER_MAX_ENTRIES) return fresh;
  return fresh.sort((a, b) => (timeOf(b[1]) as number) - (timeOf(a[1]) as number)).slice(0, LEDGER_MAX_ENTRIES);
}

export function createPrintLedger(options: PrintLedgerOptions = {}): PrintLedger {
  const storage = options.storage ?? defaultStorage;
  const now = options.now ?? (() => Date.now());

  const read = (name: string): Record<string, unknown> => {
    try {
      const raw = storage()?.getItem(name);
      if (!raw) return {};
      const v = JSON.parse(raw) as unknown;
      return isObject(v) ? v : {};
    } catch {
      return {};
    }
  };
  const write = (name: string, value: Record<string, unknown>) => {
    try {
      storage()?.setItem(name, JSON.stringify(value));
    } catch {
      // printing goes on; the mark in the database still stops a reprint
    }
  };

  const targetsEntry = (v: unknown): { at: number; targets: string[] } | null => {
    if (!isObject(v) || !Array.isArray(v.targets)) return null;
    const targets = v.targets.filter((t): t is string => typeof t === 'string' && t !== '');
    return typeof v.at === 'number' ? { at: v.at, targets } : null;
  };

  return {
    has(key) {
      const k = keyOf(key);
      return k !== '' && Object.prototype.hasOwnProperty.call(read(PRINTED_LEDGER_KEY), k);
    },
    record(key) {
      const k = keyOf(key);
      if (!k) return;
      const t = now();
      const kept = trimmed(Object.entries(read(PRINTED_LEDGER_KEY)), (v) => v, t);
      write(PRINTED_LEDGER_KEY, { ...Object.fromEntries(kept), [k]: t });
    },
    targetsOf(key) {
      const k = keyOf(key);
      return k ? (targetsEntry(read(PRINT_TARGETS_KEY)[k])?.targets ?? []) : [];
    },
    rememberTargets(key, targets) {
      const k = keyOf(key);
      if (!k) return;
      const t = now();
      const list = [...new Set(targets.filter((x) => typeof x === 'string' && x !== ''))];
      const entries = Object.entries(read(PRINT_TARGETS_KEY))
        .map(([name, v]) => [name, targetsEntry(v)] as [string, { at: number; targets: string[] } | null])
        .filter((e): e is [string, { at: number; targets: string[] }] => e[1] !== null && e[0] !== k);
      const kept = trimmed(entries, (v) => v.at, t);
      const next: Record<string, unknown> = Object.fromEntries(kept);
      if (list.length > 0) next[k] = { at: t, targets: list };
      write(PRINT_TARGETS_KEY, next);
    },
    forgetTargets(key) {
      const k = keyOf(key);
      if (!k) return;
      const all = read(PRINT_TARGETS_KEY);
      if (!(k in all)) return;
      delete all[k];
      write(PRINT_TARGETS_KEY, all);
    },
  };
}
