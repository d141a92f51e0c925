// Derived values every delivery screen shares: state, money owed, names and lines, age and the
// materials chip; and the board's filters. Pure functions over the rows `getDeliveries` returns,
// which may carry odd fields: nothing here throws on them.
import { businessDayStart, parseDateKey } from '../../data/businessDay';
import { centsOf, formatCents } from '../../data/money';
import { orderDisplayNumber } from '../../data/orderLabels';
import { isCancelledStatus } from '../../data/statusWords';

export { ordersOfAnswer } from './orderListRules';

export type Row = Record<string, any>;
export type DeliveryState = 'deliver' | 'collect' | 'done' | 'cancelled';
export interface Courier { id: string; name: string; phone: string }
export interface Place { id: string; name: string; address_hint: string }
export interface MaterialsConfig {
  location: { name: string };
  items: { inventory_item_id: string; name: string; on_shelf: number }[];
  settings: { overdue_hours?: number };
}

const HOUR_MS = 3_600_000;
export const DEFAULT_OVERDUE_HOURS = 24;
export const FINISHED_PAGE = 20;

function isRecord(v: unknown): v is Row {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function num(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function text(v: unknown): string {
  if (v === null || v === undefined || typeof v === 'object') return '';
  return String(v).trim();
}

function listOf(v: unknown): Row[] {
  return Array.isArray(v) ? v.filter(isRecord) : [];
}

function deliveryOf(order: Row): Row {
  return isRecord(order?.delivery) ? order.delivery : {};
}

function materialLines(order: Row): Row[] {
  return listOf(order?.delivery_materials);
}

function lineOut(line: Row): number {
  if (line.qty_out !== undefined && line.qty_out !== null) return Math.max(0, num(line.qty_out));
  return Math.max(0, num(line.qty_sent) - num(line.qty_returned) - num(line.qty_lost));
}

export function isPaid(order: Row): boolean {
  const flag = isRecord(order?.delivery_payment_summary) ? order.delivery_payment_summary.is_paid : undefined;
  return flag === true || flag === 1 || flag === 'true';
}

export function paidCents(order: Row): number {
  const summary = isRecord(order?.delivery_payment_summary) ? order.delivery_payment_summary : {};
  return Math.max(0, Math.round(num(summary.paid_cents)));
}

export function courierOf(order: Row): string {
  return text(deliveryOf(order).courier_name);
}

// The cache answer of `getConfig` ({ config, offline }) or a bare configuration; the material
// steps are on only when it names a stock location.
export function materialsConfigOf(answer: unknown): MaterialsConfig | null {
  const raw = isRecord(answer) && isRecord(answer.config) ? answer.config : answer;
  if (!isRecord(raw) || !isRecord(raw.location)) return null;
  return {
    location: { ...raw.location, name: text(raw.location.name) },
    items: listOf(raw.items).map((i) => ({
      ...i,
      inventory_item_id: text(i.inventory_item_id),
      name: text(i.name),
      on_shelf: Math.max(0, Math.round(num(i.on_shelf))),
    })),
    settings: isRecord(raw.settings) ? raw.settings : {},
  };
}

export function itemsOut(order: Row): number {
  return materialLines(order).reduce((sum, l) => sum + lineOut(l), 0);
}

// The delivery fee is not part of what is owed.
export function owedCents(order: Row): number {
  return Math.max(0, centsOf(order?.total_amount) - paidCents(order));
}

export function deliveryState(order: Row): DeliveryState {
  const status = text(deliveryOf(order).status).toLowerCase();
  if (isCancelledStatus(status)) return 'cancelled';
  if (status === 'delivered') return isPaid(order) ? 'done' : 'collect';
  return 'deliver';
}

export const STATE_DOT: Record<DeliveryState, string> = {
  deliver: 'bg-amber-500',
  collect: 'bg-blue-500',
  done: 'bg-green-600',
  cancelled: 'bg-red-500',
};

export function displayName(order: Row): string {
  const d = deliveryOf(order);
  return text(d.recipient_name) || text(d.recipient_phone) || text(d.method_name) || 'Delivery';
}

export function placeLine(order: Row): string {
  const d = deliveryOf(order);
  return [text(d.place_name), text(d.address)].filter(Boolean).join(' · ');
}

export function itemName(item: Row): string {
  return text(item.name) || text(item.menu_item_name) || 'Item';
}

export function itemsLine(order: Row): string {
  return listOf(order?.items)
    .map((i) => `${num(i.quantity)}× ${itemName(i)}`)
    .join(', ');
}

export function timeMsOf(v: unknown): number {
  if (v instanceof Date) return v.getTime();
  if (typeof v !== 'string' || v.trim() === '') return NaN;
  return Date.parse(v);
}

export function hoursSince(iso: unknown, now: number = Date.now()): number {
  return (now - timeMsOf(iso)) / HOUR_MS;
}

export function ageText(hours: number): string {
  if (!Number.isFinite(hours)) return '';
  const h = Math.max(0, hours);
  return h >= 48 ? `${Math.floor(h / 24)} days` : `${Math.floor(h)} h`;
}

export function overdueHours(config: MaterialsConfig | null): number {
  const h = num(config?.settings?.overdue_hours);
  return h > 0 ? h : DEFAULT_OVERDUE_HOURS;
}

function plural(n: number, word: string): string {
  return n === 1 ? word : `${word}s`;
}

export function materialsLabel(order: Row, overdue: number, now: number = Date.now()): { text: string; tone: 'bad' | 'warn' | 'muted' } | null {
  const lines = materialLines(order).filter((l) => num(l.qty_sent) > 0);
  const out = lines.reduce((s, l) => s + lineOut(l), 0);
  if (out <= 0) return null;
  const sent = lines.reduce((s, l) => s + num(l.qty_sent), 0);
  const ages = lines.filter((l) => lineOut(l) > 0).map((l) => hoursSince(l.sent_at, now)).filter(Number.isFinite);
  const oldest = ages.length ? Math.max(...ages) : NaN;
  const isOverdue = oldest >= overdue;
  const count = out < sent ? `${out} of ${sent}` : `${out}`;
  const word = out === 1 && sent === 1 ? ' item' : ' items';
  const label = `${count}${word} out${isOverdue ? ` · ${ageText(oldest)}` : ''}`;
  const tone = oldest >= 2 * overdue ? 'bad' : isOverdue || out < sent ? 'warn' : 'muted';
  return { text: label, tone };
}

export function statusLine(order: Row): string {
  const courier = courierOf(order);
  switch (deliveryState(order)) {
    case 'cancelled':
      return 'Cancelled';
    case 'collect':
      return `Delivered · collect ${formatCents(owedCents(order))}${courier ? ` from ${courier}` : ''}`;
    case 'done': {
      const out = itemsOut(order);
      if (out <= 0) return 'Delivered & paid';
      return `Delivered & paid · bring back ${out} ${plural(out, 'item')}${courier ? ` from ${courier}` : ''}`;
    }
    default:
      return `${courier ? `On the way with ${courier}` : 'Needs a courier'} · ${isPaid(order) ? 'Paid' : 'Unpaid'}`;
  }
}

export function createdMs(order: Row): number {
  return timeMsOf(order?.created_at);
}

// ---- the board's lists ----------------------------------------------------------------------

export interface BoardFilter {
  search: string;
  methodId: string;
  courier: string;
  materialsOnly: boolean;
}

export function searchTextOf(order: Row): string {
  const d = deliveryOf(order);
  return [orderDisplayNumber(order), d.recipient_name, d.recipient_phone, d.address, d.place_name, d.courier_name]
    .map(text)
    .filter(Boolean)
    .join(' ')
    .toLowerCase();
}

export function baseList(orders: Row[], f: BoardFilter): Row[] {
  const term = f.search.trim().toLowerCase();
  return orders.filter((o) => {
    const d = deliveryOf(o);
    if (f.methodId && text(d.method_id) !== f.methodId) return false;
    if (f.courier && text(d.courier_name) !== f.courier) return false;
    if (f.materialsOnly && itemsOut(o) <= 0) return false;
    return !term || searchTextOf(o).includes(term);
  });
}

export type DateChoice = 'all' | 'today' | 'yesterday' | 'week' | 'custom';
export interface MsRange { start: number; end: number }

function dayStartMs(date: Date, offsetDays: number): number {
  return businessDayStart(new Date(date.getFullYear(), date.getMonth(), date.getDate() + offsetDays)).getTime();
}

function keyDate(key: string): Date | null {
  if (!key) return null;
  const d = parseDateKey(key);
  return Number.isNaN(d.getTime()) ? null : d;
}

// `today` is the current business date; From and To are date keys, either may be empty.
export function dateRange(choice: DateChoice, today: Date, from = '', to = ''): MsRange | null {
  switch (choice) {
    case 'today':
      return { start: dayStartMs(today, 0), end: dayStartMs(today, 1) };
    case 'yesterday':
      return { start: dayStartMs(today, -1), end: dayStartMs(today, 0) };
    case 'week':
      return { start: dayStartMs(today, -6), end: dayStartMs(today, 1) };
    case 'custom': {
      const a = keyDate(from);
      const b = keyDate(to);
      if (!a && !b) return null;
      return { start: a ? dayStartMs(a, 0) : -Infinity, end: b ? dayStartMs(b, 1) : Infinity };
    }
    default:
      return null;
  }
}

// An unreadable `created_at` is outside every range.
export function inRange(order: Row, range: MsRange | null): boolean {
  if (!range) return true;
  const t = createdMs(order);
  return Number.isFinite(t) && t >= range.start && t < range.end;
}

// Parsed times, oldest first, unreadable ones last: cloud rows keep the cloud's own time text,
// so texts with other offsets do not compare as text.
function byCreated(direction: 1 | -1) {
  return (a: Row, b: Row): number => {
    const x = createdMs(a);
    const y = createdMs(b);
    const okX = Number.isFinite(x);
    const okY = Number.isFinite(y);
    if (okX && okY) return (x - y) * direction;
    return okX === okY ? 0 : okX ? -1 : 1;
  };
}

export function needsYou(base: Row[]): Row[] {
  return base
    .filter((o) => {
      const s = deliveryState(o);
      return s === 'deliver' || s === 'collect' || itemsOut(o) > 0;
    })
    .sort(byCreated(1));
}

export function finished(base: Row[], range: MsRange | null): Row[] {
  return base.filter((o) => {
    const s = deliveryState(o);
    return (s === 'done' || s === 'cancelled') && itemsOut(o) <= 0 && inRange(o, range);
  });
}

export function moneyFigures(base: Row[], range: MsRange | null): { collected: number; toCollect: number } {
  let collected = 0;
  let toCollect = 0;
  for (const o of base) {
    if (!inRange(o, range)) continue;
    collected += paidCents(o);
    if (deliveryState(o) !== 'cancelled') toCollect += owedCents(o);
  }
  return { collected, toCollect };
}

export function shownOrder(all: Row[], selectedId: string | null, needs: Row[], done: Row[]): Row | null {
  if (selectedId) {
    const found = all.find((o) => text(o.id) === selectedId);
    if (found) return found;
  }
  return needs[0] ?? done[0] ?? null;
}

export function methodOptions(orders: Row[]): { value: string; label: string }[] {
  const seen = new Map<string, string>();
  for (const o of orders) {
    const d = deliveryOf(o);
    const id = text(d.method_id);
    if (id && !seen.has(id)) seen.set(id, text(d.method_name) || '—');
  }
  return [...seen].map(([value, label]) => ({ value, label }));
}

export function courierOptions(orders: Row[]): string[] {
  const seen = new Set<string>();
  for (const o of orders) {
    const c = courierOf(o);
    if (c) seen.add(c);
  }
  return [...seen];
}
