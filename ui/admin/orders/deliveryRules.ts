// Derived values every delivery screen shares: state, money owed, names and lines, age and the
// materials chip. Pure functions over the order rows `getDeliveries` returns.
export type Row = Record<string, any>;
export type DeliveryState = 'deliver' | 'collect' | 'done' | 'cancelled';
export interface Courier { id: string; name: string; phone: string }
export interface Place { id: string; name: string; address_hint: string }
export interface MaterialsConfig {
  location: { name: string };
  items: { inventory_item_id: string; name: string; on_shelf: number }[];
  settings: { overdue_hours?: number };
}

export function materialsConfigOf(_answer: unknown): MaterialsConfig | null {
  return null;
}
export function itemsOut(_order: Row): number {
  return 0;
}
export function owedCents(_order: Row): number {
  return 0;
}
export function deliveryState(_order: Row): DeliveryState {
  return 'deliver';
}
export const STATE_DOT: Record<DeliveryState, string> = {
  deliver: 'bg-amber-500',
  collect: 'bg-blue-500',
  done: 'bg-green-600',
  cancelled: 'bg-red-500',
};
export function displayName(_order: Row): string {
  return 'Delivery';
}
export function placeLine(_order: Row): string {
  return '';
}
export function itemsLine(_order: Row): string {
  return '';
}
export function formatMoneyCents(cents: number): string {
  return `${cents / 100} Birr`;
}
export function hoursSince(_iso: unknown, _now?: number): number {
  return NaN;
}
export function ageText(hours: number): string {
  return `${Math.floor(hours)} h`;
}
export function overdueHours(_config: MaterialsConfig | null): number {
  return 24;
}
export function materialsLabel(_order: Row, _overdue: number, _now?: number): { text: string; tone: 'bad' | 'warn' | 'muted' } | null {
  return null;
}
export function statusLine(_order: Row): string {
  return '';
}
export function createdMs(_order: Row): number {
  return NaN;
}
