// Report figures: pure sums over orders, payments and expenses, kept in cents.
export type Row = Record<string, any>;

export interface DaySales { day: string; totalCents: number; byMethod: Record<string, number>; orders: number }

export function salesByDay(_payments: Row[], _orders: Row[], _fromDay: string, _toDay: string, _startHour: number): DaySales[] {
  return [];
}

export function salesByMethod(_payments: Row[], _fromDay: string, _toDay: string, _startHour: number): { method: string; cents: number; count: number }[] {
  return [];
}

export interface ItemSold { key: string; name: string; mainCategory: string; quantity: number; cents: number; paidQuantity: number; unpaidQuantity: number }

export function itemsSold(_orders: Row[], _fromDay: string, _toDay: string, _startHour: number): ItemSold[] {
  return [];
}

export function expensesByCategory(_expenses: Row[]): { category: string; cents: number }[] {
  return [];
}

export function birr(cents: number): string {
  return `${(cents / 100).toFixed(2)} Birr`;
}

export function retentionNote(_fromDay: string, _online: boolean, _retentionDays?: number): string | null {
  return null;
}
