// Records what came back from a delivery and what was lost or broken.
export interface MaterialsReturnFormProps {
  order: Record<string, any>;
  overdueHours: number;
  onSaved: () => Promise<unknown> | void;
}

export function MaterialsReturnForm(_props: MaterialsReturnFormProps) {
  return null;
}
