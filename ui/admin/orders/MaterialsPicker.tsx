// The dispatch step that says which plates and bowls go out with the courier.
import type { ChoiceConfig, MaterialLineRow } from './materialsChoice';

export interface MaterialsPickerProps {
  config: ChoiceConfig;
  materials: MaterialLineRow[];
  draft: Record<string, number>;
  onChange: (draft: Record<string, number>) => void;
  disabled?: boolean;
}

export function MaterialsPicker(_props: MaterialsPickerProps) {
  return null;
}
