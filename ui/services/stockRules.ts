// The checks of the inventory, transfer and table changes, run by the pages as a person types
// and again by the services before anything is sent. Each error names its field; the cloud
// checks the same again.
import { localFailure, type ApiFailure } from '../data/apiClient';
import { checkText, foldName } from './textRules';

export type FieldErrors = Record<string, string>;

export const MAX_QUANTITY = 10_000_000;
export const TABLE_STATUSES = ['available', 'occupied', 'reserved'] as const;
export const ADJUSTMENT_KINDS = ['received', 'wasted', 'counted'] as const;
export type AdjustmentKind = (typeof ADJUSTMENT_KINDS)[number];
export const MIN_MODES = ['global', 'per_location'] as const;

function num(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

function numberError(v: unknown, label: string, min: number, max: number, opts: { whole?: boolean; aboveMin?: boolean } = {}): string | undefined {
  const n = num(v);
  if (!Number.isFinite(n)) return `${label} must be a number`;
  if (opts.whole && !Number.isInteger(n)) return `${label} must be a whole number`;
  if (opts.aboveMin ? n <= min : n < min) return opts.aboveMin ? `${label} must be more than ${min}` : `${label} must be ${min} or more`;
  if (n > max) return `${label} must be at most ${max}`;
  return undefined;
}

function put(errors: FieldErrors, field: string, error: string | undefined): void {
  if (error && !errors[field]) errors[field] = error;
}

// A refusal carrying the first error, before anything is sent.
export function refusal(errors: FieldErrors): ApiFailure | null {
  const [field, message] = Object.entries(errors)[0] ?? [];
  return field ? localFailure(400, message!, { field, errors }) : null;
}

// ---- inventory items ------------------------------------------------------------------------

export interface ItemFields {
  name?: unknown;
  unit?: unknown;
  base_unit?: unknown;
  pieces_per_unit?: unknown;
  min_quantity?: unknown;
  min_quantity_mode?: unknown;
  location_minimums?: { location_id: string; min_quantity: unknown }[];
}

export function checkItem(f: ItemFields, others: { id: string; name: unknown }[], selfId: string | null, creating: boolean): FieldErrors {
  const e: FieldErrors = {};
  if (creating || f.name !== undefined) {
    const name = checkText(f.name, 'Name', 80, true);
    put(e, 'name', name.error);
    const twin = name.value ? others.find((o) => o.id !== selfId && foldName(o.name) === foldName(name.value)) : undefined;
    if (twin) put(e, 'name', `An inventory item named "${String(twin.name)}" already exists`);
  }
  if (creating || f.unit !== undefined) put(e, 'unit', checkText(f.unit, 'Unit', 20, true).error);
  if (f.base_unit !== undefined) put(e, 'base_unit', checkText(f.base_unit, 'Base unit', 20).error);
  if (f.pieces_per_unit !== undefined && f.pieces_per_unit !== null) put(e, 'pieces_per_unit', numberError(f.pieces_per_unit, 'Pieces per unit', 1, 100_000, { whole: true }));
  if (f.min_quantity !== undefined && f.min_quantity !== null) put(e, 'min_quantity', numberError(f.min_quantity, 'Minimum quantity', 0, MAX_QUANTITY));
  if (f.min_quantity_mode !== undefined && !(MIN_MODES as readonly unknown[]).includes(f.min_quantity_mode)) put(e, 'min_quantity_mode', 'Minimum mode must be global or per_location');
  for (const m of f.location_minimums ?? []) put(e, `min:${m.location_id}`, numberError(m.min_quantity, 'Minimum at this location', 0, MAX_QUANTITY));
  return e;
}

// ---- adjustments ------------------------------------------------------------------------------

export interface AdjustmentFields {
  kind: unknown;
  quantity: unknown;
  location_id: unknown;
  note?: unknown;
}

// `held` is the level at the chosen location, as this till knows it.
export function checkAdjustment(f: AdjustmentFields, held: number, unit: string): FieldErrors {
  const e: FieldErrors = {};
  if (!(ADJUSTMENT_KINDS as readonly unknown[]).includes(f.kind)) put(e, 'kind', 'Kind must be received, wasted or counted');
  if (typeof f.location_id !== 'string' || f.location_id === '') put(e, 'location_id', 'Location is required');
  if (f.kind === 'counted') put(e, 'quantity', numberError(f.quantity, 'Counted quantity', 0, MAX_QUANTITY));
  else put(e, 'quantity', numberError(f.quantity, 'Quantity', 0, MAX_QUANTITY, { aboveMin: true }));
  if (!e.quantity && f.kind === 'wasted' && num(f.quantity) > held + 1e-9) {
    put(e, 'quantity', `Quantity: wasting ${num(f.quantity)} ${unit} would leave the level below 0 (it holds ${held} ${unit})`);
  }
  put(e, 'note', checkText(f.note, 'Note', 200).error);
  return e;
}

// ---- transfers --------------------------------------------------------------------------------

export interface TransferFields {
  from_location_id: unknown;
  to_location_id: unknown;
  items: { inventory_item_id: unknown; quantity: unknown }[];
  notes?: unknown;
}

// `held(itemId)` is the source's level of an item as this till knows it; `name(itemId)` its name.
export function checkTransfer(f: TransferFields, held: (itemId: string) => number, name: (itemId: string) => string): FieldErrors {
  const e: FieldErrors = {};
  if (typeof f.from_location_id !== 'string' || f.from_location_id === '') put(e, 'from_location_id', 'From location is required');
  if (typeof f.to_location_id !== 'string' || f.to_location_id === '') put(e, 'to_location_id', 'To location is required');
  if (!e.from_location_id && f.from_location_id === f.to_location_id) put(e, 'to_location_id', 'To location must differ from the from location');
  if (f.items.length === 0) put(e, 'items', 'Items: add at least one line');
  const wanted = new Map<string, number>();
  f.items.forEach((l, i) => {
    const field = `line:${i}`;
    if (typeof l.inventory_item_id !== 'string' || l.inventory_item_id === '') return put(e, field, `Line ${i + 1}: choose an item`);
    const err = numberError(l.quantity, `Line ${i + 1}: quantity`, 0, MAX_QUANTITY, { aboveMin: true });
    if (err) return put(e, field, err);
    const total = (wanted.get(l.inventory_item_id) ?? 0) + num(l.quantity);
    wanted.set(l.inventory_item_id, total);
    const have = held(l.inventory_item_id);
    if (total > have + 1e-9) put(e, field, `Line ${i + 1}: ${name(l.inventory_item_id)} holds ${have} here, not enough to move ${total}`);
  });
  put(e, 'notes', checkText(f.notes, 'Notes', 200).error);
  return e;
}

// ---- tables -----------------------------------------------------------------------------------

export interface TableFields {
  table_number?: unknown;
  capacity?: unknown;
  status?: unknown;
}

export function checkTable(f: TableFields, others: { id: string; number: string }[], selfId: string | null, creating: boolean): FieldErrors {
  const e: FieldErrors = {};
  if (creating || f.table_number !== undefined) {
    put(e, 'table_number', numberError(f.table_number, 'Table number', 1, 9999, { whole: true }));
    const n = String(num(f.table_number));
    if (!e.table_number && others.some((o) => o.id !== selfId && o.number === n)) put(e, 'table_number', `Table number ${n} is already in use`);
  }
  if (f.capacity !== undefined && f.capacity !== null) put(e, 'capacity', numberError(f.capacity, 'Capacity', 1, 50, { whole: true }));
  if (f.status !== undefined && !(TABLE_STATUSES as readonly unknown[]).includes(f.status)) put(e, 'status', `Status must be ${TABLE_STATUSES.join(', ')}`);
  return e;
}
