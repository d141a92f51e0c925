// What the orders and payments tables share about their columns.

// Status, the amount and the eye stay in view at the end of a narrow table; their widths are
// fixed so each pinned column knows where the next one starts (3.75 + 8 = 11.75 rem).
export const PIN = { status: 'right-47', total: 'right-15 w-32', view: 'right-0 w-15' } as const;

// Beside an order number a bare "#5" reads as another order.
export function tablePlace(table: string | null | undefined): string {
  return table ? `Table ${table}` : 'No table';
}
