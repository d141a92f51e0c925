// What the status of a printer installed on this PC says about it. The listing reads a stopped
// CUPS queue as "Paused" and has several other states in which nothing prints; "disabled" is kept
// for drivers that report it.
export const NOT_READY_STATUSES: readonly string[] = ['disabled', 'paused', 'offline', 'error', 'paper out', 'paper jam', 'not available'];

export type StatusTone = 'idle' | 'printing' | 'not-ready' | 'unknown';

function key(status: unknown): string {
  return typeof status === 'string' ? status.trim().toLowerCase() : '';
}

// For printer pickers: false when it cannot print now, null when nothing is known.
export function installedPrinterReady(status: unknown): false | null {
  return NOT_READY_STATUSES.includes(key(status)) ? false : null;
}

// The status word shown in the footer (none for the others) and the colour of its dot.
export function installedStatusView(status: unknown): { text: string | null; tone: StatusTone } {
  const k = key(status);
  if (k === 'idle') return { text: 'Idle', tone: 'idle' };
  if (k === 'printing') return { text: 'Printing', tone: 'printing' };
  if (NOT_READY_STATUSES.includes(k)) {
    const text = k === 'disabled' ? 'Disabled' : (status as string).trim();
    return { text, tone: 'not-ready' };
  }
  return { text: null, tone: 'unknown' };
}
