// Pure rules of the orders and payments lists: keys, names, derived state, totals and tiles.
export type Row = Record<string, any>;
export interface PaymentMethodOption { key: string; label: string; isActive: boolean; verificationProvider: string | null }
export interface UserEntry { name: string; role: string }
export type UsersMap = Record<string, UserEntry>;
export interface MethodAmount { method: string; amount: number }
export interface PaidPaymentEntry {
  id: string;
  payment_method: string;
  status: unknown;
  reference: string | null;
  verification_status: string | null;
  paid_at: string | null;
}
export interface CheckSummary { paymentId: string; status: string; reference: string | null; paidAt: string | null; count: number }
export interface Totals { amount: number; count: number }
export type DerivedStatus = 'voided' | 'paid' | 'pending';
export interface MethodStyle { label: string; color: string }
export type MethodStyles = Record<string, MethodStyle>;
export interface SummaryTile { key: string; label: string; color: string; amount: number; count: number; unit?: string; mine?: Totals }
export interface PaymentListRow {
  key: string;
  payment: Row;
  order: Row | null;
  awaiting: boolean;
  orderLabel: string;
  table: string | null;
  waiter: string;
  itemCount: number | null;
  cancelledItemCount: number;
  method: string | null;
  state: 'paid' | 'pending' | 'deleted';
  amount: number;
  when: string | null;
  dateKey: string;
}
export const ALL_TILE_COLOR = '#18181b';
export const UNPAID_TILE_COLOR = '#b91c1c';
export const NO_STYLE_COLOR = '#a1a1aa';

export function methodKey(name: unknown): string {
  const key = typeof name === 'string' ? name.trim().toLowerCase() : '';
  return key || 'unknown';
}
export function paymentMethodOptions(_methods: unknown): PaymentMethodOption[] {
  return [];
}
export function methodProviders(_options: PaymentMethodOption[]): Record<string, string | null> {
  return {};
}
export function buildUsersMap(_userRows: unknown): UsersMap {
  return {};
}
export function waiterName(_order: Row, _usersMap: UsersMap): string {
  return '';
}
export function derivedOrderStatus(_order: Row, _paidOrderIdSet: Set<string>): DerivedStatus {
  return 'pending';
}
export function floorDateKey(_lookbackDays: number | null): string | null {
  return null;
}
export function dayLabel(dayKey: string): string {
  return dayKey;
}
export function methodStyles(_options: PaymentMethodOption[], _metKeys: Iterable<string>): MethodStyles {
  return {};
}
export function methodTiles(_args: {
  styles: MethodStyles;
  options: PaymentMethodOption[];
  totals: Record<string, Totals>;
  all: { label: string; amount: number; count: number; unit: string; mine?: Totals };
  unpaid: { key: '__not_paid__' | '__awaiting__'; label: string; amount: number; count: number; unit: string };
  unit: string;
  mine?: Record<string, Totals> | null;
}): SummaryTile[] {
  return [];
}
export function pageSlice<T>(rows: T[], page: number, _pageSize: number): { rows: T[]; page: number; totalPages: number } {
  return { rows, page, totalPages: 1 };
}
