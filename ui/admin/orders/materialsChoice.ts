// What goes out with a delivery order: the chosen quantities are totals per stock item (not what
// is added now), tallied against the order's material lines. Lines and configuration come from
// stored rows and the cloud, so every count is read defensively.
import { services } from '../../data/serviceRegistry';

export type MaterialLineRow = Record<string, any>;

export interface ChoiceItem {
  inventory_item_id: string;
  name: string;
  on_shelf: number;
}

export interface ChoiceConfig {
  location?: { name?: unknown } | null;
  items: ChoiceItem[];
}

export interface ItemTally {
  name: string;
  sent: number;
  settled: number;
}

export type Chosen = Record<string, number>;

// A whole, non-negative count from whatever a row holds.
export function pieces(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0;
}

export function linesOf(lines: unknown): MaterialLineRow[] {
  return Array.isArray(lines) ? lines.filter((l): l is MaterialLineRow => typeof l === 'object' && l !== null) : [];
}

function itemIdOf(line: MaterialLineRow): string {
  const id = line.inventory_item_id;
  return typeof id === 'string' ? id.trim() : typeof id === 'number' ? String(id) : '';
}

// Per stock item: what went out with the order and what of it came back or was lost.
export function tallyLines(lines: unknown): Map<string, ItemTally> {
  const out = new Map<string, ItemTally>();
  for (const line of linesOf(lines)) {
    const id = itemIdOf(line);
    const sent = pieces(line.qty_sent);
    if (!id || sent === 0) continue;
    const settled = pieces(line.qty_returned) + pieces(line.qty_lost);
    const had = out.get(id);
    if (had) {
      had.sent += sent;
      had.settled += settled;
    } else {
      out.set(id, { name: typeof line.item_name === 'string' ? line.item_name : '', sent, settled });
    }
  }
  return out;
}

export function locationName(config: ChoiceConfig | null | undefined): string {
  const name = config?.location?.name;
  return typeof name === 'string' && name.trim() !== '' ? name : 'Delivery ware';
}

export function configItemsOf(config: ChoiceConfig | null | undefined): ChoiceItem[] {
  return Array.isArray(config?.items) ? config.items.filter((i) => i && typeof i.inventory_item_id === 'string' && i.inventory_item_id !== '') : [];
}

// The configuration's name, else the name on the order's lines, else the fallback.
export function itemName(itemId: string, config: ChoiceConfig | null | undefined, tally: Map<string, ItemTally>, fallback: string): string {
  const own = configItemsOf(config).find((i) => i.inventory_item_id === itemId)?.name;
  if (typeof own === 'string' && own !== '') return own;
  const fromLines = tally.get(itemId)?.name;
  return fromLines ? fromLines : fallback;
}

export function chosenFromLines(lines: unknown): Chosen {
  const out: Chosen = {};
  for (const [id, t] of tallyLines(lines)) out[id] = t.sent;
  return out;
}

export function chosenChanged(draft: Chosen, lines: unknown): boolean {
  const tally = tallyLines(lines);
  const ids = new Set([...Object.keys(draft ?? {}), ...tally.keys()]);
  for (const id of ids) if (pieces(draft?.[id]) !== (tally.get(id)?.sent ?? 0)) return true;
  return false;
}

export function chosenSummary(draft: Chosen, config: ChoiceConfig | null | undefined, lines: unknown): { text: string; count: number } {
  const tally = tallyLines(lines);
  const parts: string[] = [];
  let count = 0;
  for (const [id, raw] of Object.entries(draft ?? {})) {
    const q = pieces(raw);
    if (q === 0) continue;
    parts.push(`${q} ${itemName(id, config, tally, 'item')}`);
    count += q;
  }
  return { text: parts.join(', '), count };
}

// Every chosen item is sent, those set to 0 too, so the service takes them back.
export function saveChosen(orderId: string, draft: Chosen, config: ChoiceConfig | null | undefined, lines: unknown): Promise<unknown> {
  const tally = tallyLines(lines);
  const items = Object.entries(draft ?? {}).map(([id, q]) => ({
    inventory_item_id: id,
    name: itemName(id, config, tally, 'Item'),
    quantity: pieces(q),
  }));
  return services.deliveryMaterials.setOrderMaterials(orderId, items);
}

// ---- the picker's own rules ------------------------------------------------------------------

// A new quantity for one item: an item never sent with this order leaves the choice at 0, and
// what already came back or was lost cannot be unsent.
export function setChosenQuantity(draft: Chosen, itemId: string, quantity: number, tally: Map<string, ItemTally>): Chosen {
  const next = { ...draft };
  const t = tally.get(itemId);
  const q = Number.isFinite(quantity) ? Math.round(quantity) : 0;
  if (q <= 0 && !t) delete next[itemId];
  else next[itemId] = Math.max(0, t?.settled ?? 0, q);
  return next;
}

// The chips: chosen above 0, or with something already back or lost.
export function chosenItemIds(draft: Chosen, tally: Map<string, ItemTally>): string[] {
  const ids = Object.keys(draft ?? {}).filter((id) => pieces(draft[id]) > 0 || (tally.get(id)?.settled ?? 0) > 0);
  for (const [id, t] of tally) if (t.settled > 0 && !ids.includes(id)) ids.push(id);
  return ids;
}

export function addableItems(config: ChoiceConfig | null | undefined, draft: Chosen, tally: Map<string, ItemTally>, term = ''): ChoiceItem[] {
  const chosen = new Set(chosenItemIds(draft, tally));
  const q = term.trim().toLowerCase();
  return configItemsOf(config).filter(
    (i) => !chosen.has(i.inventory_item_id) && pieces(i.on_shelf) > 0 && (q === '' || String(i.name ?? '').toLowerCase().includes(q)),
  );
}

// What the shelf can give this order: its count plus what the order already has of it.
export function availableFor(itemId: string, config: ChoiceConfig | null | undefined, tally: Map<string, ItemTally>): number {
  const shelf = pieces(configItemsOf(config).find((i) => i.inventory_item_id === itemId)?.on_shelf);
  return shelf + (tally.get(itemId)?.sent ?? 0);
}
