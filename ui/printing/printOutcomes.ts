// What the last job to each print target came to (a saved printer's reference or a printer name),
// kept across restarts: a till that starts after a failed ticket does not claim its printer ready.
const KEY = 'app_printer_last_jobs';
const KEEP = 50;

export interface PrintOutcome {
  ok: boolean;
  at: number;
}

const listeners = new Set<() => void>();

function read(): Record<string, PrintOutcome> {
  const out: Record<string, PrintOutcome> = {};
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(KEY) ?? '{}');
    if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
      for (const [k, v] of Object.entries(raw as Record<string, unknown>)) {
        const o = v as Partial<PrintOutcome> | null;
        if (k && o && typeof o.ok === 'boolean' && typeof o.at === 'number') out[k] = { ok: o.ok, at: o.at };
      }
    }
  } catch {
    /* unreadable: nothing known */
  }
  return out;
}

export function recordPrintOutcome(target: string, ok: boolean, at = Date.now()): void {
  const key = typeof target === 'string' ? target.trim() : '';
  if (!key) return;
  const all = { ...read(), [key]: { ok, at } };
  const kept = Object.entries(all)
    .sort((a, b) => b[1].at - a[1].at)
    .slice(0, KEEP);
  try {
    localStorage.setItem(KEY, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    /* kept in memory until the page goes */
  }
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch {
      /* one listener's fault is its own */
    }
  }
}

export function lastPrintOutcome(target: string): PrintOutcome | undefined {
  return read()[typeof target === 'string' ? target.trim() : ''];
}

export function subscribePrintOutcomes(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

export function resetPrintOutcomesForTests(): void {
  listeners.clear();
}
