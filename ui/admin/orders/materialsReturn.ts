// Counts of a return: per material line still out, what came back and what was lost. Everything
// starts as back; counts stay within 0 and what the line has out.
import { failureMessage } from '../../data/apiClient';
import { linesOf, pieces, type MaterialLineRow } from './materialsChoice';

export interface ReturnCount {
  returned: number;
  lost: number;
}

export interface OutLine {
  id: string;
  item_name: string;
  qty_out: number;
  sent_at: unknown;
}

export type ReturnCounts = Record<string, ReturnCount>;

export function linesOut(lines: unknown): OutLine[] {
  return linesOf(lines)
    .map((l: MaterialLineRow) => ({
      id: l.id === undefined || l.id === null ? '' : String(l.id),
      item_name: typeof l.item_name === 'string' && l.item_name !== '' ? l.item_name : 'Item',
      qty_out: pieces(l.qty_out),
      sent_at: l.sent_at,
    }))
    .filter((l) => l.id !== '' && l.qty_out > 0);
}

// Rebuilds the form when a line's id or out count changes.
export function linesKey(lines: OutLine[]): string {
  return lines.map((l) => `${l.id}:${l.qty_out}`).join('|');
}

export function allBack(lines: OutLine[]): ReturnCounts {
  return Object.fromEntries(lines.map((l) => [l.id, { returned: l.qty_out, lost: 0 }]));
}

export function withReturned(counts: ReturnCounts, line: OutLine, returned: number): ReturnCounts {
  const lost = counts[line.id]?.lost ?? 0;
  return { ...counts, [line.id]: { lost, returned: Math.min(Math.max(0, line.qty_out - lost), Math.max(0, Math.round(returned))) } };
}

// More lost than fits beside what came back lowers the returned count.
export function withLost(counts: ReturnCounts, line: OutLine, lost: number): ReturnCounts {
  const l = Math.min(line.qty_out, Math.max(0, Math.round(lost)));
  const returned = counts[line.id]?.returned ?? 0;
  return { ...counts, [line.id]: { lost: l, returned: l + returned > line.qty_out ? Math.max(0, line.qty_out - l) : returned } };
}

export function returnFigures(lines: OutLine[], counts: ReturnCounts): { out: number; lost: number; staying: number } {
  let out = 0;
  let lost = 0;
  let staying = 0;
  for (const l of lines) {
    const c = counts[l.id] ?? { returned: 0, lost: 0 };
    out += l.qty_out;
    lost += c.lost;
    staying += Math.max(0, l.qty_out - c.returned - c.lost);
  }
  return { out, lost, staying };
}

export function returnEntries(lines: OutLine[], counts: ReturnCounts, note: string) {
  const text = note.trim();
  return lines
    .map((l) => ({ material_id: l.id, returned: counts[l.id]?.returned ?? 0, lost: counts[l.id]?.lost ?? 0, note: text === '' ? null : text }))
    .filter((e) => e.returned + e.lost > 0);
}

export const RETURN_FAILED = 'Could not record the return';

// The service's own refusal text first; a bare transport error is not shown as such.
export function refusalText(error: unknown, fallback: string): string {
  const fromBody = failureMessage(error);
  if (fromBody) return fromBody;
  const e = error as { message?: unknown; isAxiosError?: unknown } | null;
  if (error instanceof Error && !e?.isAxiosError && typeof e?.message === 'string' && e.message.trim() !== '') return e.message.trim();
  return fallback;
}
