// Pure rules of the organization orders board: the annotated order list, the per-organization
// summaries, date range, filtering, chips, paging and the row labels.
import { formatDayMonth, formatTime } from '../../data/dateTime';
import { businessDayKeyOf, parseDateKey } from '../../data/businessDay';
import { birrOf, sumBirr } from '../../data/money';
import { orderDisplayNumber } from '../../data/orderLabels';
import type { OrgSlipInput } from './orgSlip';
import {
  fieldText,
  isOrgInactive,
  isRecord,
  matchesOrgOrderSearch,
  orgOrderLines,
  orgOrderSearchRank,
  orgOrderState,
  orgOrderTotal,
  type OrgOrderState,
  type Row,
} from './orgRules';

export const ORG_ORDERS_PAGE_SIZE = 10;
export const ALL_ORGS = '__all__';

export type OrgDatePreset = 'all' | 'today' | 'yesterday' | 'custom';
export const ORG_ORDER_DATE_PRESETS: readonly { value: OrgDatePreset; label: string }[] = [
  { value: 'all', label: 'All dates' },
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
  { value: 'custom', label: 'Pick dates' },
];

export type StateChip = 'all' | OrgOrderState;
export const STATE_CHIPS: readonly { value: StateChip; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'await', label: 'Awaiting owner' },
  { value: 'paid', label: 'Confirmed' },
  { value: 'cancel', label: 'Cancelled' },
];

export function orgIdOf(org: Row): string {
  return fieldText(org?.id).trim() || fieldText(org?.remote_id).trim();
}

// Menu item names by every id a stored item may carry.
export function menuNameMap(items: unknown): Map<string, string> {
  const map = new Map<string, string>();
  if (!Array.isArray(items)) return map;
  for (const item of items) {
    if (!isRecord(item)) continue;
    const name = fieldText(item.name).trim();
    if (!name) continue;
    for (const key of [item.id, item.remote_id, item.localId]) {
      const k = fieldText(key);
      if (k) map.set(k, name);
    }
  }
  return map;
}

// The menu list of a `getCafeMenu` answer: the payload's `menuItems`, else the body's, else the payload.
export function cafeMenuList(answer: unknown): unknown[] {
  const body = isRecord(answer) && typeof answer.status === 'number' && 'data' in answer ? answer.data : answer;
  const payload = isRecord(body) ? body.data : undefined;
  const found = [isRecord(payload) ? payload.menuItems : undefined, isRecord(body) ? body.menuItems : undefined, payload].find(Array.isArray);
  return (found as unknown[] | undefined) ?? [];
}

export function ordersOfAnswer(answer: unknown): Row[] {
  const body = isRecord(answer) && typeof answer.status === 'number' && 'data' in answer ? answer.data : answer;
  const payload = isRecord(body) ? body.data : undefined;
  const found = [isRecord(payload) ? payload.orders : undefined, isRecord(body) ? body.orders : undefined].find(Array.isArray) as unknown[] | undefined;
  return (found ?? []).filter(isRecord);
}

export function annotateOrders(org: Row, orders: Row[], names: Map<string, string>): Row[] {
  const orgId = orgIdOf(org);
  const orgName = fieldText(org?.name);
  return orders.map((order) => ({
    ...order,
    __orgId: orgId,
    __orgName: orgName,
    items: Array.isArray(order.items)
      ? order.items.map((item: unknown) => {
          if (!isRecord(item) || fieldText(item.menu_item_name) || fieldText(item.name)) return item;
          const found = names.get(fieldText(item.menu_item_id));
          return found ? { ...item, menu_item_name: found } : item;
        })
      : order.items,
  }));
}

function createdMs(order: Row): number {
  const t = Date.parse(fieldText(order.created_at));
  return Number.isFinite(t) ? t : -Infinity;
}

export function newestFirst(orders: Row[]): Row[] {
  return orders
    .map((o, i) => ({ o, i, t: createdMs(o) }))
    .sort((a, b) => (b.t === a.t ? a.i - b.i : b.t > a.t ? 1 : -1))
    .map((e) => e.o);
}

export interface OrgSummary {
  id: string;
  name: string;
  inactive: boolean;
  balance: number;
  waitingCount: number;
  waitingTotal: number;
  orderCount: number;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function orgSummaries(organizations: Row[], orders: Row[]): OrgSummary[] {
  const byOrg = new Map<string, Row[]>();
  for (const o of orders) {
    const key = fieldText(o.__orgId);
    const list = byOrg.get(key);
    if (list) list.push(o);
    else byOrg.set(key, [o]);
  }
  const out: OrgSummary[] = [];
  for (const org of organizations.filter(isRecord)) {
    const id = orgIdOf(org);
    // Without an id it has no orders to load and could not be chosen.
    if (!id) continue;
    const mine = byOrg.get(id) ?? [];
    const inactive = isOrgInactive(org);
    if (inactive && mine.length === 0) continue;
    const waiting = mine.filter((o) => orgOrderState(o) === 'await');
    out.push({
      id,
      name: fieldText(org.name) || 'Organization',
      inactive,
      balance: birrOf(org.credit_balance),
      waitingCount: waiting.length,
      waitingTotal: sumBirr(waiting.map(orgOrderTotal)),
      orderCount: mine.length,
    });
  }
  return out.sort((a, b) => Number(b.waitingCount > 0) - Number(a.waitingCount > 0) || collator.compare(a.name, b.name));
}

// Keeps a selection that still names a listed organization; else the first one, else all.
export function settleSelection(selection: string, summaries: OrgSummary[]): string {
  if (selection === ALL_ORGS || summaries.some((s) => s.id === selection)) return selection;
  return summaries[0]?.id ?? ALL_ORGS;
}

export interface DayRange {
  from: string;
  to: string;
}

export function boardDateRange(preset: OrgDatePreset, from: string, to: string, now: Date = new Date()): DayRange | null {
  if (preset === 'today') {
    const day = businessDayKeyOf(now);
    return { from: day, to: day };
  }
  if (preset === 'yesterday') {
    const day = businessDayKeyOf(now.getTime() - 86_400_000);
    return { from: day, to: day };
  }
  if (preset !== 'custom') return null;
  const a = from || to;
  const b = to || from;
  if (!a) return null;
  return a > b ? { from: b, to: a } : { from: a, to: b };
}

function validTime(order: Row): Date | null {
  const raw = order?.created_at;
  if (raw === undefined || raw === null || raw === '') return null;
  const d = new Date(typeof raw === 'number' ? raw : fieldText(raw));
  return Number.isNaN(d.getTime()) ? null : d;
}

export interface BoardFilter {
  selection: string;
  tokens: string[];
  range: DayRange | null;
}

export function boardBaseList(orders: Row[], { selection, tokens, range }: BoardFilter): Row[] {
  const mine = selection === ALL_ORGS ? orders : orders.filter((o) => fieldText(o.__orgId) === selection);
  if (tokens.length > 0) return mine.filter((o) => matchesOrgOrderSearch(o, tokens));
  if (!range) return mine;
  return mine.filter((o) => {
    const at = validTime(o);
    if (!at) return false;
    const day = businessDayKeyOf(at);
    return day >= range.from && day <= range.to;
  });
}

export function chipCounts(base: Row[]): Record<StateChip, number> {
  const counts: Record<StateChip, number> = { all: base.length, await: 0, paid: 0, cancel: 0 };
  for (const o of base) counts[orgOrderState(o)] += 1;
  return counts;
}

export function shownList(base: Row[], chip: StateChip, tokens: string[]): Row[] {
  const list = chip === 'all' ? base : base.filter((o) => orgOrderState(o) === chip);
  if (tokens.length === 0) return list;
  return list
    .map((o, i) => ({ o, i, rank: orgOrderSearchRank(o, tokens) }))
    .sort((a, b) => a.rank - b.rank || a.i - b.i)
    .map((e) => e.o);
}

export interface BoardPage {
  rows: Row[];
  page: number;
  pageCount: number;
  first: number;
  last: number;
  total: number;
}

export function pageOf(list: Row[], page: number): BoardPage {
  const pageCount = Math.max(1, Math.ceil(list.length / ORG_ORDERS_PAGE_SIZE));
  const current = Math.min(Math.max(1, Math.floor(page) || 1), pageCount);
  const start = (current - 1) * ORG_ORDERS_PAGE_SIZE;
  const rows = list.slice(start, start + ORG_ORDERS_PAGE_SIZE);
  return { rows, page: current, pageCount, first: rows.length ? start + 1 : 0, last: start + rows.length, total: list.length };
}

export function dayLabel(order: Row, now: Date = new Date()): string {
  const at = validTime(order);
  if (!at) return '—';
  const day = businessDayKeyOf(at);
  if (day === businessDayKeyOf(now)) return 'Today';
  if (day === businessDayKeyOf(now.getTime() - 86_400_000)) return 'Yesterday';
  return formatDayMonth(parseDateKey(day));
}

export function timeLabel(order: Row): string {
  const at = validTime(order);
  if (!at) return '';
  return formatTime(at);
}

export function placeLabel(order: Row): string {
  const table = fieldText(order?.table_number).trim();
  if (table) return `Table ${table}`;
  const type = fieldText(order?.type).toLowerCase();
  if (type.includes('take')) return 'Takeaway';
  if (type.includes('deliver')) return 'Delivery';
  return '';
}

// Units of the lines still charged.
export function unitsOf(order: Row): number {
  return orgOrderLines(order)
    .filter((l) => !l.cancelled)
    .reduce((sum, l) => sum + l.quantity, 0);
}

// Each line's note, in step with `orgOrderLines` (which skips entries that are not items).
export function lineNotes(order: Row): string[] {
  const items: unknown[] = Array.isArray(order?.items) ? order.items : [];
  return items.filter(isRecord).map((item) => fieldText(item.note).trim());
}

export function isPriceOverride(order: Row): boolean {
  return order?.is_price_override === true || order?.is_price_override === 1;
}

export function addItemsPath(order: Row): string | null {
  const orgId = fieldText(order?.__orgId).trim() || fieldText(order?.organization_id).trim();
  const id = fieldText(order?.id).trim();
  if (!orgId || !id) return null;
  return `/dashboard/organizations/${encodeURIComponent(orgId)}/orders/${encodeURIComponent(id)}/add-items`;
}

export function slipKey(order: Row): string {
  return `${fieldText(order?.__orgId)}-${fieldText(order?.id) || fieldText(order?.localId)}`;
}

export function slipInputOf(order: Row): OrgSlipInput {
  const placedBy = fieldText(order?.placed_by_name).trim();
  return {
    order,
    orgName: fieldText(order?.__orgName) || 'Organization',
    lines: orgOrderLines(order),
    total: orgOrderTotal(order),
    placedBy: placedBy || null,
  };
}

export function matchLine(count: number, orgSelected: boolean): string {
  return `${count} match${count === 1 ? '' : 'es'} across all dates${orgSelected ? ' for this organization' : ''}.`;
}

export function slipSentText(order: Row): string {
  return `Slip for ${orderDisplayNumber(order as never)} sent to printer`;
}
