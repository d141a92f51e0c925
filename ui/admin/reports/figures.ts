// Report figures: pure sums over orders, payments and expenses. Money is summed in whole cents
// and handed out in cents; `formatCents` of the money module turns them into the money text.
import { centsOf } from '../../data/money';
import { currentBusinessDayKey } from '../../data/businessDay';
import { dayFigures, methodShares, paymentTimeOf } from '../../data/dayFigures';
import { displayStatus } from '../../data/orderLabels';
import { LOCAL_RETENTION_DAYS } from '../../data/retention';
import type { DayWindow, LineGroup, OrderCount, PaymentSum } from '../../services/reportFigures';

export type Row = Record<string, any>;

export interface DaySales { day: string; totalCents: number; byMethod: Record<string, number>; orders: number }

export const OTHER_CATEGORY = 'Other';
export { UNKNOWN_METHOD } from '../../data/dayFigures';
// A range longer than this is cut: the figures of a mistyped year are not worth a frozen page.
export const MAX_REPORT_DAYS = 400;

function toNumber(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function text(v: unknown): string {
  return v === undefined || v === null ? '' : String(v).trim();
}

const toCents = centsOf;

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

function keyOfDate(d: Date): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const DAY_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

function parseDayKey(key: string): Date | null {
  const m = DAY_KEY.exec(key);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return keyOfDate(d) === key ? d : null;
}

// The business day (local year-month-day) of a moment, or null when it is no readable time.
export function dayKeyAt(value: unknown, startHour: number): string | null {
  let ms: number;
  if (value instanceof Date) ms = value.getTime();
  else if (typeof value === 'number') ms = value;
  else if (typeof value === 'string' && value.trim() !== '') ms = Date.parse(value);
  else return null;
  if (!Number.isFinite(ms)) return null;
  const d = new Date(ms);
  const hour = Number.isInteger(startHour) && startHour >= 0 && startHour <= 23 ? startHour : 0;
  d.setHours(d.getHours() - hour);
  return keyOfDate(d);
}

// Every day key from `fromDay` to `toDay`, both included; empty when either is unreadable.
export function daysBetween(fromDay: string, toDay: string): string[] {
  const from = parseDayKey(fromDay);
  const to = parseDayKey(toDay);
  if (!from || !to || from > to) return [];
  const out: string[] = [];
  for (const d = from; d <= to && out.length < MAX_REPORT_DAYS; d.setDate(d.getDate() + 1)) out.push(keyOfDate(d));
  return out;
}

function inRange(day: string | null, fromDay: string, toDay: string): day is string {
  return day !== null && day >= fromDay && day <= toDay;
}

// A payment row is either a till payment (`amount` in Birr, `payment_method`) or a delivery
// payment (`amount_cents`, `method`); what counts and how is the day's figures rule.
export { paymentCentsOf as paymentCents, paymentMethodOf } from '../../data/dayFigures';

function paymentDay(p: Row, startHour: number): string | null {
  return dayKeyAt(paymentTimeOf(p), startHour);
}

// The payments of each business day, for the figures rule to count day by day.
function paymentsByDay(payments: Row[], startHour: number): Map<string, Row[]> {
  const byDay = new Map<string, Row[]>();
  for (const p of rows(payments)) {
    const day = paymentDay(p, startHour);
    if (day === null) continue;
    const list = byDay.get(day);
    if (list) list.push(p);
    else byDay.set(day, [p]);
  }
  return byDay;
}

export function isCancelledOrder(order: Row): boolean {
  return displayStatus(order.status) === 'deleted';
}

export function isPaidOrder(order: Row): boolean {
  if (text(order.payment_status).toLowerCase() === 'paid') return true;
  if (displayStatus(order.status) === 'paid') return true;
  const summary = order.delivery_payment_summary;
  return !!summary && typeof summary === 'object' && summary.is_paid === true;
}

function rows(list: unknown): Row[] {
  return Array.isArray(list) ? list.filter((r): r is Row => !!r && typeof r === 'object') : [];
}

export function salesByDay(payments: Row[], orders: Row[], fromDay: string, toDay: string, startHour: number): DaySales[] {
  const days = daysBetween(fromDay, toDay);
  const byDay = paymentsByDay(payments, startHour);
  const counted = new Map<string, number>();
  for (const o of rows(orders)) {
    if (isCancelledOrder(o)) continue;
    const day = dayKeyAt(o.created_at, startHour);
    if (day !== null) counted.set(day, (counted.get(day) ?? 0) + 1);
  }
  return days.map((day) => {
    const f = dayFigures({ payments: byDay.get(day) ?? [], orders });
    const byMethod: Record<string, number> = {};
    for (const [k, m] of Object.entries(f.byMethod)) byMethod[k] = m.cents;
    return { day, totalCents: f.salesCents, byMethod, orders: counted.get(day) ?? 0 };
  });
}

// Orders, when given, tell the organization orders whose payments are no takings.
export function salesByMethod(payments: Row[], fromDay: string, toDay: string, startHour: number, orders: Row[] = []): { method: string; cents: number; count: number }[] {
  const inDays = rows(payments).filter((p) => inRange(paymentDay(p, startHour), fromDay, toDay));
  return methodShares(dayFigures({ payments: inDays, orders })).map(({ method, cents, count }) => ({ method, cents, count }));
}

export interface SalesTotals { totalCents: number; orders: number; averageCents: number }

export function salesTotals(days: DaySales[]): SalesTotals {
  const totalCents = days.reduce((s, d) => s + d.totalCents, 0);
  const orders = days.reduce((s, d) => s + d.orders, 0);
  return { totalCents, orders, averageCents: orders > 0 ? Math.round(totalCents / orders) : 0 };
}

export interface ItemSold { key: string; name: string; mainCategory: string; quantity: number; cents: number; paidQuantity: number; unpaidQuantity: number }

export function itemMainCategory(item: Row): string {
  const meta = item.meta && typeof item.meta === 'object' ? item.meta : {};
  return text(item.main_category) || text(meta.main_category) || OTHER_CATEGORY;
}

function itemName(item: Row): string {
  return text(item.menu_item_name) || text(item.name) || text(item.item_name) || 'Unnamed item';
}

function lineCents(item: Row, quantity: number): number {
  for (const v of [item.subtotal, item.total_price]) {
    if (v !== undefined && v !== null && v !== '' && Number.isFinite(Number(v))) return toCents(v);
  }
  return Math.round(toCents(item.unit_price) * quantity);
}

// An item is sold when neither its line nor its order is cancelled; the order's day decides.
export function itemsSold(orders: Row[], fromDay: string, toDay: string, startHour: number): ItemSold[] {
  const byKey = new Map<string, ItemSold>();
  for (const order of rows(orders)) {
    if (isCancelledOrder(order) || !inRange(dayKeyAt(order.created_at, startHour), fromDay, toDay)) continue;
    const paid = isPaidOrder(order);
    for (const item of rows(order.items)) {
      if (displayStatus(item.status) === 'deleted') continue;
      const quantity = toNumber(item.quantity);
      if (quantity <= 0) continue;
      const name = itemName(item);
      const key = text(item.menu_item_id) || `name:${name.toLowerCase()}`;
      const category = itemMainCategory(item);
      const entry = byKey.get(key) ?? { key, name, mainCategory: category, quantity: 0, cents: 0, paidQuantity: 0, unpaidQuantity: 0 };
      if (entry.mainCategory === OTHER_CATEGORY && category !== OTHER_CATEGORY) entry.mainCategory = category;
      entry.quantity += quantity;
      entry.cents += lineCents(item, quantity);
      if (paid) entry.paidQuantity += quantity;
      else entry.unpaidQuantity += quantity;
      byKey.set(key, entry);
    }
  }
  return [...byKey.values()].sort((a, b) => b.quantity - a.quantity || b.cents - a.cents || a.name.localeCompare(b.name));
}

export function itemsByCategory(items: ItemSold[]): { category: string; quantity: number; cents: number }[] {
  const map = new Map<string, { category: string; quantity: number; cents: number }>();
  for (const i of items) {
    const entry = map.get(i.mainCategory) ?? { category: i.mainCategory, quantity: 0, cents: 0 };
    entry.quantity += i.quantity;
    entry.cents += i.cents;
    map.set(i.mainCategory, entry);
  }
  return [...map.values()].sort((a, b) => b.cents - a.cents || a.category.localeCompare(b.category));
}

export function expensesByCategory(expenses: Row[]): { category: string; cents: number }[] {
  const map = new Map<string, number>();
  for (const e of rows(expenses)) {
    const category = text(e.category) || OTHER_CATEGORY;
    map.set(category, (map.get(category) ?? 0) + toCents(e.total ?? e.amount));
  }
  return [...map.entries()].map(([category, cents]) => ({ category, cents })).sort((a, b) => b.cents - a.cents || a.category.localeCompare(b.category));
}



// Offline the till answers from its own rows, and it keeps only the last days: a range reaching
// further back reads as complete unless the page says otherwise. Pruning goes by the clock, so
// the business day `retentionDays` back is already partly gone; today and the days after it are whole.
export function retentionNote(fromDay: string, online: boolean, retentionDays = LOCAL_RETENTION_DAYS, today: string = currentBusinessDayKey()): string | null {
  if (online) return null;
  const t = parseDayKey(today);
  if (!t) return null;
  t.setDate(t.getDate() - (retentionDays - 1));
  const oldestKept = keyOfDate(t);
  if (!(fromDay < oldestKept)) return null;
  return `Offline: these figures cover only what this till still holds (about the last ${retentionDays} days).`;
}

// ---- the figures from the database's sums ----------------------------------------------------

// Each business day of the range as a window of epoch ms, as dayKeyAt divides time.
export function dayWindows(fromDay: string, toDay: string, startHour: number): DayWindow[] {
  const hour = Number.isInteger(startHour) && startHour >= 0 && startHour <= 23 ? startHour : 0;
  return daysBetween(fromDay, toDay).map((day) => {
    const d = parseDayKey(day) as Date;
    return { day, startMs: new Date(d.getFullYear(), d.getMonth(), d.getDate(), hour).getTime(), endMs: new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, hour).getTime() };
  });
}

// `open`: the orders of each day not paid yet.
export interface SalesFigures { days: DaySales[]; methods: { method: string; cents: number; count: number }[]; open: Record<string, number> }

// What salesByDay and salesByMethod answer, from the sums by day and method and the orders by day.
export function salesFromSums(days: string[], sums: PaymentSum[], counts: OrderCount[]): SalesFigures {
  const orders = new Map(counts.map((c) => [c.day, c.orders]));
  const byDay = new Map<string, PaymentSum[]>();
  const methods = new Map<string, { method: string; cents: number; count: number }>();
  for (const s of sums) {
    const list = byDay.get(s.day);
    if (list) list.push(s);
    else byDay.set(s.day, [s]);
    const m = methods.get(s.method) ?? { method: s.method, cents: 0, count: 0 };
    m.cents += s.cents;
    m.count += s.count;
    methods.set(s.method, m);
  }
  return {
    days: days.map((day) => {
      const byMethod: Record<string, number> = {};
      let totalCents = 0;
      for (const s of byDay.get(day) ?? []) {
        byMethod[s.method] = (byMethod[s.method] ?? 0) + s.cents;
        totalCents += s.cents;
      }
      return { day, totalCents, byMethod, orders: orders.get(day) ?? 0 };
    }),
    methods: [...methods.values()].sort((a, b) => b.cents - a.cents || a.method.localeCompare(b.method)),
    open: Object.fromEntries(counts.map((c) => [c.day, c.open])),
  };
}

// What itemsSold answers, from the lines grouped by the database: the groups met first give an
// item its name, and its main category is the first one met that is not "Other".
export function itemsFromGroups(groups: LineGroup[]): ItemSold[] {
  const byKey = new Map<string, ItemSold>();
  const first = [...groups].sort((a, b) => (a.rank < b.rank ? 1 : a.rank > b.rank ? -1 : 0));
  for (const g of first) {
    const key = g.itemId || `name:${g.name.toLowerCase()}`;
    const category = g.category || OTHER_CATEGORY;
    const entry = byKey.get(key) ?? { key, name: g.name, mainCategory: category, quantity: 0, cents: 0, paidQuantity: 0, unpaidQuantity: 0 };
    if (entry.mainCategory === OTHER_CATEGORY && category !== OTHER_CATEGORY) entry.mainCategory = category;
    entry.quantity += g.quantity;
    entry.cents += g.cents;
    if (g.paid) entry.paidQuantity += g.quantity;
    else entry.unpaidQuantity += g.quantity;
    byKey.set(key, entry);
  }
  return [...byKey.values()].sort((a, b) => b.quantity - a.quantity || b.cents - a.cents || a.name.localeCompare(b.name));
}
