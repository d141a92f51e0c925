// The compact printer picker of report screens: a button with the chosen printer, a list headed
// "Print on" with the main printer marked.
import { Check, Printer } from 'lucide-react';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuSeparator, DropdownMenuTrigger } from '../components/ui/DropdownMenu';
import { mergeClassNames } from '../data/classNames';
import { getMainPrinter, printerDisplayName } from './registry';

export interface PrinterSelectMenuProps {
  printers: string[];
  value: string;
  onChange: (name: string) => void;
  className?: string;
  title?: string;
}

export function PrinterSelectMenu({ printers, value, onChange, className, title = 'Choose which printer to print on' }: PrinterSelectMenuProps) {
  const names = Array.isArray(printers) ? printers.filter((p) => typeof p === 'string' && p) : [];
  if (names.length === 0) return null;
  const main = getMainPrinter();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="outline" className={mergeClassNames('h-11 max-w-[16rem] gap-2', className)} title={title} aria-label={title}>
          <Printer />
          <span className="truncate">{value ? printerDisplayName(value) : 'Choose printer'}</span>
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="min-w-[14rem]">
        <DropdownMenuLabel>Print on</DropdownMenuLabel>
        <DropdownMenuSeparator />
        {names.map((name) => (
          <DropdownMenuItem key={name} className="min-h-11" onSelect={() => onChange(name)}>
            <Check className={name === value ? 'opacity-100' : 'opacity-0'} />
            <span className="flex-1 truncate">{printerDisplayName(name)}</span>
            {name === main ? <Badge variant="secondary">Main</Badge> : null}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
