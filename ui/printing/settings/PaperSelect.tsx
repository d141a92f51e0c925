// The paper picker of one printer: 80 mm at 576 dots (most), 80 mm at 512 dots (Epson TM-T88 and
// its kind, which lose the right edge of a 576-dot picture) or 58 mm.
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { PAPER_CHOICES, normalizePaper, type PrinterPaper } from '../paper';

const HINTS: Record<PrinterPaper, string> = {
  mm80_576: '',
  mm80_512: 'Epson TM-T88 and similar',
  mm58_384: '',
};

export function PaperSelect({ value, printerName, onChange }: { value: unknown; printerName: string; onChange(paper: PrinterPaper): void }) {
  const current = normalizePaper(value);
  return (
    <label className="flex flex-wrap items-center gap-2 text-sm text-muted-foreground">
      <span>Paper</span>
      <Select value={current} onValueChange={(v) => onChange(normalizePaper(v))}>
        <SelectTrigger aria-label={`Paper for ${printerName}`} className="h-11 w-auto min-w-44">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {PAPER_CHOICES.map((p) => (
            <SelectItem key={p.id} value={p.id} className="h-10">
              {p.label}
              {HINTS[p.id] && <span className="ml-2 text-xs text-muted-foreground">{HINTS[p.id]}</span>}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </label>
  );
}
