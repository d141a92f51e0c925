// What the orders and payments tables share about their columns.

// Status, the amount and the eye stay in view at the end of a narrow table. A squeezed table
// narrows even columns given a width, so each has a minimum too and the offsets add up:
// the Status column starts 3.75 + 9 = 12.75 rem from the right.
export const PIN = { status: 'right-51', total: 'right-15 w-36 min-w-36', view: 'right-0 w-15 min-w-15' } as const;

// Beside an order number a bare "#5" reads as another order.
export function tablePlace(table: string | null | undefined): string {
  return table ? `Table ${table}` : 'No table';
}
