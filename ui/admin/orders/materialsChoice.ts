// What goes out with a delivery order: the chosen quantities are totals per stock item (not what
// is added now), tallied against the order's material lines.
import { services } from '../../data/serviceRegistry';

export type MaterialLineRow = Record<string, any>;

export interface ChoiceConfig {
  location?: { name?: string } | null;
  items: { inventory_item_id: string; name: string; on_shelf: number }[];
}

export interface ItemTally {
  name: string;
  sent: number;
  settled: number;
}

export function tallyLines(_lines: unknown): Map<string, ItemTally> {
  return new Map();
}

export function locationName(_config: ChoiceConfig | null | undefined): string {
  return 'Delivery ware';
}

export function chosenFromLines(_lines: unknown): Record<string, number> {
  return {};
}

export function chosenChanged(_draft: Record<string, number>, _lines: unknown): boolean {
  return false;
}

export function chosenSummary(_draft: Record<string, number>, _config: ChoiceConfig | null | undefined, _lines: unknown): { text: string; count: number } {
  return { text: '', count: 0 };
}

export function saveChosen(orderId: string, _draft: Record<string, number>, _config: ChoiceConfig | null | undefined, _lines: unknown): Promise<unknown> {
  return services.deliveryMaterials.setOrderMaterials(orderId, []);
}
