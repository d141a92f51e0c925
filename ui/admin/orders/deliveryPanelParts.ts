// What the delivery order panel and its two forms read off an order, and the text of a refusal.
// Orders come from stored rows and the cloud, so every field is read defensively.
import { formatDayMonth, formatTime } from '../../data/dateTime';
import { courierOfPayment, isCashMethod } from '../../data/dayFigures';
import type { Row } from './deliveryRules';

export function textOf(v: unknown): string {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

export function deliveryOf(order: Row): Row {
  const d = order?.delivery;
  return d && typeof d === 'object' && !Array.isArray(d) ? d : {};
}

export function listOf(v: unknown): Row[] {
  return Array.isArray(v) ? v.filter((x): x is Row => !!x && typeof x === 'object') : [];
}

export interface CourierChoice {
  name: string;
  phone: string;
}

export function currentCourier(order: Row): CourierChoice {
  const d = deliveryOf(order);
  return { name: textOf(d.courier_name), phone: textOf(d.courier_phone) };
}

// The service's own text first (a local refusal carries it both as the body's message and as
// the error's), then the screen's fallback.
// One rule for every delivery screen: the service's own text, never a bare transport error.
export { refusalText } from './materialsReturn';

function validDate(v: unknown): Date | null {
  if (typeof v !== 'string' && typeof v !== 'number') return null;
  if (typeof v === 'string' && v.trim() === '') return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function shortDateTime(v: unknown): string {
  const d = validDate(v);
  return d ? `${formatDayMonth(d)} ${formatTime(d)}` : '';
}

// "just now", "12 min ago", "3 h ago", else the date and time; nothing for an invalid time.
export function relativeTime(v: unknown, now: number = Date.now()): string {
  const d = validDate(v);
  if (!d) return '';
  const minutes = Math.floor((now - d.getTime()) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)} h ago`;
  return shortDateTime(v);
}

export function numberText(n: number): string {
  return Number.isFinite(n) ? n.toLocaleString() : '0';
}

// How a delivery payment came in, as the panel lists it: courier cash names its courier.
export function deliveryPaymentLabel(p: Row): string {
  const courier = courierOfPayment(p);
  if (isCashMethod(p.method) && courier) return `Cash (${courier})`;
  return textOf(p.method);
}
