// What the announcement banner and the waiter-call popups show, as plain functions: icons,
// texts, the maintenance countdown, the dismissed list and the age of a call.
import { Clapperboard, Megaphone, Sparkles, TriangleAlert, Wrench, type LucideIcon } from 'lucide-react';

export interface AnnouncementWindow {
  starts_in_ms: number;
  ends_in_ms: number;
}

export interface Announcement {
  id: string | number;
  kind?: string;
  title?: string | null;
  title_am?: string | null;
  body?: string | null;
  body_am?: string | null;
  link_url?: string | null;
  link_label?: string | null;
  window?: AnnouncementWindow | null;
}

export interface WaiterCall {
  id: string | number;
  table_number?: string | number | null;
  kind?: string | null;
  created_at?: string | null;
}

export const ANNOUNCEMENT_POLL_MS = 15 * 60_000;
export const COUNTDOWN_TICK_MS = 30_000;
export const WAITER_CALL_POLL_MS = 30_000;
export const DISMISSED_ANNOUNCEMENTS_KEY = 'till_dismissed_announcements';

// Drawn with the kit's icons: the shipped fonts have no emoji.
export const ANNOUNCEMENT_KIND_ICONS: Record<string, LucideIcon> = {
  feature: Sparkles,
  notice: Megaphone,
  tutorial: Clapperboard,
  urgent: TriangleAlert,
};
export const MAINTENANCE_ICON: LucideIcon = Wrench;

function trimmed(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

export function hasWindow(a: Announcement): boolean {
  const w = a.window;
  return !!w && typeof w === 'object' && Number.isFinite(Number(w.starts_in_ms)) && Number.isFinite(Number(w.ends_in_ms));
}

export function announcementIcon(a: Announcement): LucideIcon {
  if (hasWindow(a)) return MAINTENANCE_ICON;
  return ANNOUNCEMENT_KIND_ICONS[String(a.kind ?? '')] ?? ANNOUNCEMENT_KIND_ICONS.notice;
}

export function announcementTitle(a: Announcement): string {
  return trimmed(a.title) || trimmed(a.title_am);
}

// The English body goes with an English title; only an announcement without any English text
// falls back to the Amharic body.
export function announcementBody(a: Announcement): string {
  if (trimmed(a.title) !== '' || trimmed(a.body) !== '') return trimmed(a.body);
  return trimmed(a.body_am);
}

export function isEmphasised(a: Announcement): boolean {
  return a.kind === 'urgent' || hasWindow(a);
}

export function formatCountdown(ms: number): string {
  const minutes = Math.max(0, Math.round(ms / 60_000));
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

// The countdown line of a maintenance window, or null when there is none to show.
export function countdownLine(a: Announcement, fetchedAt: number, now: number): string | null {
  if (!hasWindow(a)) return null;
  const elapsed = now - fetchedAt;
  const starts = Number(a.window!.starts_in_ms) - elapsed;
  const ends = Number(a.window!.ends_in_ms) - elapsed;
  if (!(ends > 0)) return null;
  return starts > 0 ? `Starts in ${formatCountdown(starts)}` : `Under way — ends in ${formatCountdown(ends)}`;
}

export function announcementItems(answer: unknown): Announcement[] {
  const items = (answer as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return [];
  return items.filter((a): a is Announcement => !!a && typeof a === 'object' && (a as Announcement).id !== undefined && (a as Announcement).id !== null);
}

export function waiterCallItems(answer: unknown): WaiterCall[] {
  const data = (answer as { data?: unknown } | null)?.data;
  if (!Array.isArray(data)) return [];
  return data.filter((c): c is WaiterCall => !!c && typeof c === 'object');
}

// ---- dismissed announcements ------------------------------------------------------------------

function storage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export function readDismissed(): string[] {
  try {
    const raw = storage()?.getItem(DISMISSED_ANNOUNCEMENTS_KEY);
    if (!raw) return [];
    const parsed = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.map((id) => String(id)) : [];
  } catch {
    return [];
  }
}

// Ids of announcements the cloud no longer sends are dropped at the next dismissal.
export function nextDismissed(stored: string[], fetched: Announcement[], id: string): string[] {
  const live = new Set(fetched.map((a) => String(a.id)));
  return [...stored.filter((d) => live.has(d) && d !== id), id];
}

export function writeDismissed(ids: string[]): void {
  try {
    storage()?.setItem(DISMISSED_ANNOUNCEMENTS_KEY, JSON.stringify(ids));
  } catch {
    /* the dismissal still holds for this run */
  }
}

// ---- waiter calls -----------------------------------------------------------------------------

export function formatCallAge(createdAt: unknown, now: number): string {
  const at = typeof createdAt === 'string' || typeof createdAt === 'number' ? new Date(createdAt).getTime() : NaN;
  const minutes = Number.isFinite(at) ? Math.max(0, Math.round((now - at) / 60_000)) : 0;
  return minutes < 1 ? 'just now' : `${minutes} min ago`;
}

export function waiterCallHeadline(call: WaiterCall): string {
  const table = call.table_number === undefined || call.table_number === null ? '' : String(call.table_number);
  return `Table ${table} ${call.kind === 'bill' ? 'is ready to pay' : 'is calling a waiter'}`;
}

export function waiterCallByline(call: WaiterCall, now: number): string {
  return `From the table QR menu · ${formatCallAge(call.created_at, now)}`;
}
