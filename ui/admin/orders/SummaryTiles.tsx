// Totals per payment method; each tile also filters the list by its method.
import type { SummaryTile } from './orderListRules';

export interface SummaryTilesProps {
  tiles: SummaryTile[];
  allTotal: number;
  selected: string;
  onSelect: (key: string) => void;
}

export function SummaryTiles(_props: SummaryTilesProps) {
  return <div />;
}
