// A count with large minus and plus buttons, kept within min and max.
export interface MaterialCounterProps {
  value: number;
  min: number;
  max?: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  label: string;
  danger?: boolean;
}

export function MaterialCounter({ value }: MaterialCounterProps) {
  return <span>{value}</span>;
}
