// What the orders and payments tables share about their columns.

// Status, the amount and the eye stay in view at the end of a narrow table; their widths are
// fixed so each pinned column knows where the next one starts (4 + 10 = 14 rem).
export const PIN = { status: 'right-56', total: 'right-16 w-40', view: 'right-0 w-16' } as const;

// Beside an order number a bare "#5" reads as another order.
export function tablePlace(table: string | null | undefined): string {
  return table ? `Table ${table}` : 'No table';
}
