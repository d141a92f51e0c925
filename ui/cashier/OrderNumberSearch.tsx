// The order-number field of the cashier's order lists: numeric keyboard, with a clear button
// while it holds text.
import { X } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { SearchInput } from '../components/ui/SearchInput';

export interface OrderNumberSearchProps {
  value: string;
  onChange: (value: string) => void;
  label: string;
  className?: string;
}

export function OrderNumberSearch({ value, onChange, label, className }: OrderNumberSearchProps) {
  return (
    <div className={className ? `relative ${className}` : 'relative'}>
      <SearchInput
        inputMode="numeric"
        placeholder="Order #"
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className={value ? 'pr-11' : undefined}
      />
      {value && (
        <Button
          variant="ghost"
          size="icon"
          aria-label="Clear order number search"
          className="absolute top-1/2 right-1 -translate-y-1/2"
          onClick={() => onChange('')}
        >
          <X aria-hidden />
        </Button>
      )}
    </div>
  );
}
