// A printer picker: the empty choice, the saved printers, the printers installed on this PC, and
// the current value when it is none of those (a removed saved printer, a queue gone from the PC).
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectSeparator, SelectTrigger, SelectValue, SELECT_NONE_VALUE, fromSelectValue } from '../../components/ui/Select';
import { mergeClassNames } from '../../data/classNames';
import { lastJobPrinted } from '../printerStatus';
import { isProfilePrinterRef } from '../registry';
import { missingChoiceLabel, type PrinterChoice } from './printerChoices';

export interface PrinterChoiceSelectProps {
  value: string;
  choices: readonly PrinterChoice[];
  emptyLabel: string;
  ariaLabel: string;
  onChange(value: string): void;
  disabled?: boolean;
  className?: string;
}

function StatusDot({ ready, hollow = false }: { ready: boolean | null; hollow?: boolean }) {
  const colour = hollow ? 'border border-muted-foreground bg-transparent' : ready === true ? 'bg-emerald-500' : ready === false ? 'bg-red-500' : 'bg-slate-400';
  const state = hollow ? 'none' : ready === true ? 'ready' : ready === false ? 'not-ready' : 'unknown';
  return <span aria-hidden data-dot={state} className={mergeClassNames('inline-block size-2.5 shrink-0 rounded-full', colour)} />;
}

function ChoiceRow({ label, ready, note }: { label: string; ready: boolean | null; note?: string }) {
  return (
    <span className="flex items-center gap-2">
      <StatusDot ready={ready} />
      <span className="truncate">{label}</span>
      {note && <span className="text-xs font-medium text-red-600 dark:text-red-400">{note}</span>}
    </span>
  );
}

function ChoiceGroup({ title, choices }: { title: string; choices: readonly PrinterChoice[] }) {
  if (choices.length === 0) return null;
  return (
    <>
      <SelectSeparator />
      <SelectGroup>
        <SelectLabel>{title}</SelectLabel>
        {choices.map((c) => (
          <SelectItem key={c.value} value={c.value} className="h-10">
            <ChoiceRow label={c.label} ready={c.ready} note={c.ready === false ? 'Not found' : undefined} />
          </SelectItem>
        ))}
      </SelectGroup>
    </>
  );
}

export function PrinterChoiceSelect({ value, choices, emptyLabel, ariaLabel, onChange, disabled, className }: PrinterChoiceSelectProps) {
  const current = value.trim();
  const saved = choices.filter((c) => isProfilePrinterRef(c.value));
  const installed = choices.filter((c) => !isProfilePrinterRef(c.value));
  const missing = current !== '' && !choices.some((c) => c.value === current);
  // Not listed now (a listing that failed, a queue the spooler hides), yet its last job printed;
  // a removed saved printer prints nowhere any more.
  const printedLast = missing && !isProfilePrinterRef(current) && lastJobPrinted(current);
  return (
    <Select value={current || SELECT_NONE_VALUE} onValueChange={(v) => onChange(fromSelectValue(v))} disabled={disabled}>
      <SelectTrigger aria-label={ariaLabel} className={mergeClassNames('h-11 min-w-0', className)}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        <SelectItem value={SELECT_NONE_VALUE} className="h-10">
          <span className="flex items-center gap-2">
            <StatusDot ready={null} hollow />
            <span className="truncate">{emptyLabel}</span>
          </span>
        </SelectItem>
        {missing && (
          <SelectItem value={current} className="h-10">
            <ChoiceRow label={missingChoiceLabel(current)} ready={printedLast} note={printedLast ? undefined : 'Offline'} />
          </SelectItem>
        )}
        <ChoiceGroup title="Saved printers" choices={saved} />
        <ChoiceGroup title="Installed on this PC" choices={installed} />
      </SelectContent>
    </Select>
  );
}
