// The words for what a sync run did, shared by every place that reports one (the cashier's Sync
// button, the back office's sync section, support's remote sync), so that none of them calls a run
// that left changes behind a success.
import type { SyncResult } from './syncEngine';

// Each push task's kind of change, singular and plural.
const KIND_WORDS: Record<string, [string, string]> = {
  cashier_shifts: ['shift', 'shifts'],
  orders: ['order', 'orders'],
  item_additions: ['item addition', 'item additions'],
  payments: ['payment', 'payments'],
  delivery_details: ['delivery detail', 'delivery details'],
  delivery_payments: ['delivery payment', 'delivery payments'],
  delivery_materials: ['delivery material change', 'delivery material changes'],
  expenses: ['expense', 'expenses'],
  staff_meals: ['staff meal', 'staff meals'],
  user_profiles: ['profile or PIN change', 'profile or PIN changes'],
};

export function kindWords(task: string, n: number): string {
  const w = KIND_WORDS[task] ?? [task.replace(/_/g, ' '), task.replace(/_/g, ' ')];
  return n === 1 ? w[0] : w[1];
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// "1 payment, 2 shifts": what is still waiting, by kind, in the order the tasks ran.
export function waitingByKind(result: SyncResult): string {
  return result.tasks
    .filter((t) => (t.remaining ?? 0) > 0)
    .map((t) => `${t.remaining} ${kindWords(t.name, t.remaining ?? 0)}`)
    .join(', ');
}

export interface SyncOutcomeText {
  ok: boolean;
  text: string;
}

// `successText` is the caller's own word for a run that sent everything.
export function describeSyncResult(result: SyncResult, successText: string): SyncOutcomeText {
  switch (result.state) {
    case 'complete':
      return { ok: true, text: successText };
    case 'busy':
      return { ok: false, text: 'A sync was already running' };
    case 'offline':
      return { ok: false, text: 'This till is offline, so nothing was sent.' };
    case 'failed':
      return { ok: false, text: 'Sync failed. Please try again.' };
    default:
      break;
  }
  const parts: string[] = [];
  parts.push(result.cloudReachable === false ? 'The cloud could not be reached.' : 'Sync incomplete.');
  if (result.remaining > 0) {
    parts.push(`${plural(result.remaining, 'change', 'changes')} not sent: ${waitingByKind(result)}.`);
  }
  const failed = result.tasks.filter((t) => t.failed && !((t.remaining ?? 0) > 0)).map((t) => kindWords(t.name, 2));
  if (failed.length > 0) parts.push(`Could not send ${failed.join(', ')}.`);
  if (result.remaining === 0 && failed.length === 0) {
    parts.push(result.cloudReachable === false ? 'Nothing is waiting here, but the latest changes could not be fetched.' : 'Some changes could not be sent.');
  }
  return { ok: false, text: parts.join(' ') };
}

// The line added when some of what waits was refused by the cloud.
export function refusedLine(count: number): string {
  if (count <= 0) return '';
  return `${plural(count, 'change was', 'changes were')} refused by the cloud: see "Refused by the cloud".`;
}
