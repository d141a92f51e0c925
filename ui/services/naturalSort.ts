// Table numbers and names sort as people read them: "T2" before "T10", "a" beside "A", "é" beside "e".
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function textOf(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

export function compareNatural(a: unknown, b: unknown): number {
  return collator.compare(textOf(a), textOf(b));
}
