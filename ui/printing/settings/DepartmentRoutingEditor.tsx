// Where each menu department's order tickets print: one printer, or several tickets (stations).
// Every change is stored at once; the whole map goes to the branch once the changes pause.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Checkbox } from '../../components/ui/Checkbox';
import { EmptyState } from '../../components/ui/EmptyState';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { NumberInput } from '../../components/ui/NumberInput';
import { getActivePrinterName, getDepartmentPrinterMap, setDepartmentRoute, type DepartmentRoute, type RoutingStation } from '../registry';
import type { Department } from './departments';
import { PrinterChoiceSelect } from './PrinterChoiceSelect';
import { choiceLabel, type PrinterChoice } from './printerChoices';
import { createRoutingSender, markRoutingUnsent, type SendTimers } from './routingSync';

export const MIN_COPIES = 1;
export const MAX_COPIES = 10;

// What the Copies field stores for what was typed: a whole number from 1 to 10, 1 when unreadable.
export function clampCopies(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n)) return MIN_COPIES;
  return Math.min(MAX_COPIES, Math.max(MIN_COPIES, Math.trunc(n)));
}

function newStationId(): string {
  return `st_${Date.now().toString(36)}_${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

// The printer a new ticket starts on: the department's own, else the first ready one, else any.
function startingPrinter(route: DepartmentRoute, choices: readonly PrinterChoice[]): string {
  return route.printer || choices.find((c) => c.ready === true)?.value || choices[0]?.value || '';
}

export function stationsSummary(stations: readonly RoutingStation[], choices: readonly PrinterChoice[]): string {
  const parts = stations.map((s) => `${s.label || 'Ticket'} → ${s.printer ? choiceLabel(s.printer, choices) : 'not set'}`);
  return `${stations.length} tickets · ${parts.join(', ')}`;
}

function LabelField({ value, onChange, ariaLabel }: { value: string; onChange(v: string): void; ariaLabel: string }) {
  const [text, setText] = useState(value);
  // Follow a stored label that changed elsewhere, not the trimming of what is being typed.
  useEffect(() => setText((t) => (t.trim() === value ? t : value)), [value]);
  return (
    <Input
      aria-label={ariaLabel}
      placeholder="Label, e.g. BUTCHER"
      className="h-11 uppercase placeholder:normal-case"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(e.target.value);
      }}
    />
  );
}

function CopiesField({ value, onChange, ariaLabel }: { value: number; onChange(v: number): void; ariaLabel: string }) {
  // An emptied field stays empty while it is being typed in; 1 is stored meanwhile.
  const [shown, setShown] = useState<number | null>(value);
  useEffect(() => setShown((s) => (s === null ? s : value)), [value]);
  return (
    <NumberInput
      aria-label={ariaLabel}
      value={shown}
      min={MIN_COPIES}
      max={MAX_COPIES}
      decimals={0}
      className="w-32"
      onValueChange={(n) => {
        setShown(n === null ? null : clampCopies(n));
        onChange(clampCopies(n));
      }}
      onBlur={() => setShown(value)}
    />
  );
}

interface RowProps {
  department: Department;
  route: DepartmentRoute;
  choices: readonly PrinterChoice[];
  activeLabel: string;
  onChange(route: DepartmentRoute): void;
}

function DepartmentRow({ department, route, choices, activeLabel, onChange }: RowProps) {
  const [editing, setEditing] = useState(false);
  const stations = route.stations;
  const setStations = (next: RoutingStation[]) => onChange({ printer: route.printer, stations: next });
  const patch = (id: string, change: Partial<RoutingStation>) => setStations(stations.map((s) => (s.id === id ? { ...s, ...change } : s)));
  const addTicket = () =>
    setStations([...stations, { id: newStationId(), label: '', printer: startingPrinter(route, choices), copies: 1, showPrices: false }]);
  const butcheryPreset = () => {
    const printer = startingPrinter(route, choices);
    setStations([
      { id: newStationId(), label: 'BUTCHER', printer, copies: 1, showPrices: false },
      { id: newStationId(), label: 'KITCHEN', printer, copies: 1, showPrices: false },
      { id: newStationId(), label: 'CUSTOMER COPY', printer, copies: 1, showPrices: true },
    ]);
  };
  const buttonText = editing ? 'Done' : stations.length > 0 ? 'Edit tickets' : 'Split…';
  return (
    <li className="space-y-3 rounded-lg border bg-card p-4" data-department={department.slug}>
      <div className="flex flex-wrap items-center gap-3">
        <span className="min-w-32 flex-1 font-medium">{department.name}</span>
        {stations.length > 0 && !editing && <span className="flex-[2] text-sm text-muted-foreground">{stationsSummary(stations, choices)}</span>}
        {stations.length === 0 && (
          <PrinterChoiceSelect
            className="w-72 max-w-full"
            value={route.printer}
            choices={choices}
            emptyLabel={activeLabel ? `Main printer (${activeLabel})` : 'Main printer'}
            ariaLabel={`Printer for ${department.name}`}
            onChange={(printer) => onChange({ printer, stations: [] })}
          />
        )}
        <Button variant="outline" className="h-11" onClick={() => setEditing(!editing)}>
          {buttonText}
        </Button>
      </div>
      {editing && (
        <div className="space-y-3 border-t pt-3">
          {stations.length === 0 && (
            <p className="text-sm text-muted-foreground">Prints one ticket today. Add tickets to send this department's items to several printers.</p>
          )}
          {stations.map((s, i) => (
            <div key={s.id} className="flex flex-wrap items-center gap-3" data-station={i + 1}>
              <span className="w-6 text-sm font-semibold text-muted-foreground">{i + 1}</span>
              <div className="min-w-32 flex-1">
                <LabelField ariaLabel={`Label of ticket ${i + 1}`} value={s.label} onChange={(label) => patch(s.id, { label })} />
              </div>
              <PrinterChoiceSelect
                className="w-52"
                value={s.printer}
                choices={choices}
                emptyLabel="Select printer…"
                ariaLabel={`Printer of ticket ${i + 1}`}
                onChange={(printer) => patch(s.id, { printer })}
              />
              <div className="flex items-center gap-2">
                <span className="text-sm">Copies</span>
                <CopiesField ariaLabel={`Copies of ticket ${i + 1}`} value={s.copies} onChange={(copies) => patch(s.id, { copies })} />
              </div>
              <Label className="flex h-11 items-center gap-2 text-sm font-normal">
                <Checkbox checked={s.showPrices} onCheckedChange={(v) => patch(s.id, { showPrices: v === true })} />
                Prices
              </Label>
              <Button variant="ghost" size="icon" className="size-11" aria-label={`Remove ticket ${i + 1}`} onClick={() => setStations(stations.filter((x) => x.id !== s.id))}>
                <Trash2 />
              </Button>
            </div>
          ))}
          <div className="flex flex-wrap gap-2">
            <Button variant="outline" className="h-11" onClick={addTicket}>
              <Plus /> Add ticket
            </Button>
            {stations.length === 0 && (
              <Button variant="outline" className="h-11" onClick={butcheryPreset}>
                <Plus /> Butchery preset
              </Button>
            )}
          </div>
        </div>
      )}
    </li>
  );
}

export interface DepartmentRoutingEditorProps {
  departments: readonly Department[];
  choices: readonly PrinterChoice[];
  // Read the stored map again when this changes (the branch copy was loaded).
  reloadKey?: unknown;
  timers?: SendTimers;
}

export function DepartmentRoutingEditor({ departments, choices, reloadKey, timers }: DepartmentRoutingEditorProps) {
  const [map, setMap] = useState(() => getDepartmentPrinterMap());
  const sender = useMemo(() => createRoutingSender(timers), [timers]);
  const senderRef = useRef(sender);
  senderRef.current = sender;
  useEffect(() => setMap(getDepartmentPrinterMap()), [reloadKey]);
  // A send still waiting when the screen closes is dropped; its mark keeps it due.
  useEffect(() => () => sender.cancel(), [sender]);

  if (departments.length === 0) {
    return <EmptyState title="No departments yet" description="Departments come from the menu's main categories." />;
  }
  const active = getActivePrinterName();
  const activeLabel = active ? choiceLabel(active, choices) : '';
  const change = (slug: string, route: DepartmentRoute) => {
    markRoutingUnsent();
    setDepartmentRoute(slug, route);
    setMap(getDepartmentPrinterMap());
    senderRef.current.schedule();
  };
  return (
    <div className="space-y-4">
      <p className="text-sm text-muted-foreground">
        Choose where each department's order tickets print. Split a department to print several tickets per order (e.g. Butcher → Kitchen → Customer copy).
      </p>
      <ul className="space-y-3">
        {departments.map((d) => (
          <DepartmentRow
            key={d.slug}
            department={d}
            route={map[d.slug] ?? { printer: '', stations: [] }}
            choices={choices}
            activeLabel={activeLabel}
            onChange={(route) => change(d.slug, route)}
          />
        ))}
      </ul>
    </div>
  );
}
