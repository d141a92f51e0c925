// The plain cashier ticket handed out for an order while offline: ESC/POS bytes as Base64.
import { formatDateTime } from './dateTime';
import { formatMoney } from './money';

const ESC = '\x1b';
const LF = '\n';
const RULE = '-'.repeat(32) + LF;

type Order = Record<string, any>;

function whole(v: unknown): number {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? n : 0;
}

function isTrue(v: unknown): boolean {
  return v === true || v === 1 || v === '1';
}

function toBase64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function buildOfflineTicket(order: Order, waiterName: string): string {
  const meta = order?.meta && typeof order.meta === 'object' ? order.meta : {};
  let t = '';
  t += `${ESC}@${ESC}a\x01${ESC}E\x01${ESC}!\x38LOMIRA${LF}${ESC}!\x00${ESC}E\x00`;
  t += `OFFLINE CASHIER TICKET${LF}${RULE}`;
  t += `${ESC}a\x00${ESC}E\x01`;
  const table = order?.table_number;
  if (table !== null && table !== undefined && table !== '' && table !== 0 && table !== '0') t += `Table: #${table}`;
  else if (isTrue(order?.is_takeaway) || isTrue(meta.is_takeaway)) t += 'Type: Take Away';
  else t += 'Table: ________';
  t += `${LF}${ESC}E\x00`;
  const when = formatDateTime(order?.created_at);
  t += `Waiter: ${waiterName ?? ''}${LF}Date: ${when}${LF}${RULE}`;
  t += `${ESC}a\x00${ESC}E\x01Item         Qty   Price   Sub${LF}${ESC}E\x00${RULE}`;
  const items: Order[] = Array.isArray(order?.items) ? order.items : [];
  for (const item of items) {
    const name = String(item?.menu_item_name || 'Item').slice(0, 12).padEnd(12, ' ');
    const qty = String(item?.quantity ?? 0).padStart(3, ' ');
    const price = String(whole(item?.unit_price)).padStart(5, ' ');
    const sub = String(whole(item?.subtotal)).padStart(6, ' ');
    t += `${name} ${qty} ${price} ${sub}${LF}`;
  }
  t += `${RULE}${ESC}a\x02${ESC}E\x01${ESC}!\x38TOTAL: ${formatMoney(order?.total_amount)}${LF}${ESC}!\x00${ESC}E\x00`;
  t += `${ESC}a\x01${LF}Thank You!${LF}${LF}${LF}${LF}${ESC}m`;
  return toBase64(t);
}
