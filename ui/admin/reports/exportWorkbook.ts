// Report export: one workbook per report, one sheet per table.
export interface SheetSpec { name: string; columns: string[]; rows: (string | number | null)[][] }

export function buildWorkbook(_sheets: SheetSpec[]): Uint8Array {
  return new Uint8Array();
}

export async function downloadWorkbook(_fileBase: string, _fromDay: string, _toDay: string, _sheets: SheetSpec[]): Promise<void> {}
