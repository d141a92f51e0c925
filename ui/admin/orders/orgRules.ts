// Pure rules of the organizations screens: amounts, order state, search, permissions, entry and the credit bar.
import { OWNER_ROLES } from '../../data/orderLabels';

export type Row = Record<string, any>;

export function formatOrgBirr(v: unknown): string {
  const n = Number(v);
  return `${(Number.isFinite(n) ? n : 0).toLocaleString('en-US')} Birr`;
}

export function isOrgInactive(_org: Row): boolean { return false; }
export function isPickerOrg(_org: Row): boolean { return true; }
export function orgOrderId(_order: Row): string { return ''; }
export function isAwaitingConfirmation(_order: Row): boolean { return false; }
export type OrgOrderState = 'await' | 'paid' | 'cancel';
export function orgOrderState(_order: Row): OrgOrderState { return 'await'; }
export function orgOrderSearchTokens(_query: string): string[] { return []; }
export function orgOrderNumberKeys(_order: Row): string[] { return []; }
export function orgOrderSearchText(_order: Row): string { return ''; }
export function matchesOrgOrderSearch(_order: Row, _tokens: string[]): boolean { return true; }
export function orgOrderSearchRank(_order: Row, _tokens: string[]): 0 | 1 { return 0; }
export function searchOrgOrders<T extends Row>(orders: T[], _tokens: string[]): T[] { return orders; }
export const OWNER_ONLY_ROLES: readonly string[] = OWNER_ROLES;
export function canConfirmOrgPayment(_role: unknown): boolean { return false; }
export function mayPlaceOrgOrders(_user: { id?: unknown; role?: unknown } | null, _allowedIds: unknown): boolean { return false; }
export function mayAddItemsTo(_user: { id?: unknown; role?: unknown } | null, _order: Row, _addingAllowed: boolean): boolean { return false; }
export const ORG_ORDER_MAX_QUANTITY = 9999;
export function clampOrgQuantity(_v: unknown): number { return 0; }
export function digitsOnly(text: string): string { return String(text ?? '').replace(/\D/g, ''); }
export function parseOverride(_text: string): { value: number | null; error: string | null } { return { value: null, error: null }; }
export interface OrgLine { name: string; quantity: number; unitPrice: number; lineTotal: number; cancelled: boolean }
export function orgOrderLines(_order: Row): OrgLine[] { return []; }
export function orgOrderTotal(_order: Row): number { return 0; }
export function orgMenuItems(_answer: unknown): Row[] { return []; }
export function creditBar(_balance: number, _waitingTotal: number): { percent: number; tone: 'ok' | 'warn' | 'bad' } {
  return { percent: 0, tone: 'ok' };
}
