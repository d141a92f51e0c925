// What the footer shows of a printer installed on this PC: the status word (none for most) and
// the colour of its dot. States in which nothing prints are shown in red.
import { isNotReadyStatus } from './printerChoices';

export type StatusTone = 'idle' | 'printing' | 'not-ready' | 'unknown';

export function installedStatusView(status: unknown): { text: string | null; tone: StatusTone } {
  const k = typeof status === 'string' ? status.trim().toLowerCase() : '';
  if (k === 'idle') return { text: 'Idle', tone: 'idle' };
  if (k === 'printing') return { text: 'Printing', tone: 'printing' };
  if (isNotReadyStatus(status)) return { text: k === 'disabled' ? 'Disabled' : (status as string).trim(), tone: 'not-ready' };
  return { text: null, tone: 'unknown' };
}
