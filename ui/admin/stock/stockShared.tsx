// Pieces the stock and table pages share: the text of a failed change, a field's error line, the
// ids a dialog's change carries, and how amounts are written.
import { formatDateTime } from '../../data/dateTime';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Pencil, Plus, PowerOff } from 'lucide-react';
import { failureMessage, failureStatus } from '../../data/apiClient';
import { Label } from '../../components/ui/Label';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { EmptyState } from '../../components/ui/EmptyState';
import { PageHeader } from '../../components/ui/PageHeader';
import { PINNED_CELL, PINNED_FIRST, Table, TableBody, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { mergeClassNames } from '../../data/classNames';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { NO_ANSWER_MESSAGE, freshChangeIds, nextChangeIds, type ChangeIds } from '../../services/cloudChange';
import { payloadList, type Json } from '../../services/cloudPayload';
import type { StockLevel } from '../../services/inventory';

// What a person is told about a failed change; never the raw error.
export function errorText(e: unknown): string {
  const message = failureMessage(e);
  if (message) return message;
  if (failureStatus(e) === undefined) return NO_ANSWER_MESSAGE;
  return 'The change was refused. Check the details and try again.';
}

// The field a refusal names (the till's own checks and the cloud's say which one).
export function errorField(e: unknown): string | null {
  const data = (e as { response?: { data?: { field?: unknown } } } | null)?.response?.data;
  return typeof data?.field === 'string' ? data.field : null;
}

export function FieldError({ id, message }: { id: string; message?: string | null }) {
  if (!message) return null;
  return (
    <p id={id} role="alert" className="text-sm text-destructive">
      {message}
    </p>
  );
}

export function Field({ id, label, error, children, hint }: { id: string; label: string; error?: string | null; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="space-y-2">
      <Label htmlFor={id}>{label}</Label>
      {children}
      {hint && !error && <p className="text-xs text-muted-foreground">{hint}</p>}
      <FieldError id={`${id}-error`} message={error} />
    </div>
  );
}

export function formatQuantity(n: unknown): string {
  const v = Number(n);
  if (!Number.isFinite(v)) return '—';
  return v.toLocaleString('en-US', { maximumFractionDigits: 3 });
}

export function formatWhen(iso: unknown): string {
  const d = new Date(String(iso ?? ''));
  return Number.isNaN(d.getTime()) ? '—' : formatDateTime(d);
}

// ---- items and levels as the stock pages show them ------------------------------------------

export interface StockItem extends Json {
  id: string;
  name: string;
  unit: string;
  base_unit: string;
  pieces_per_unit: number;
  min_quantity: number;
  min_quantity_mode: string;
  is_active: boolean;
}

export function toStockItem(i: Json): StockItem {
  const ppu = Number(i.pieces_per_unit);
  return {
    ...i,
    id: String(i.id),
    name: String(i.name ?? ''),
    unit: String(i.unit ?? ''),
    base_unit: String(i.base_unit ?? i.unit ?? ''),
    pieces_per_unit: Number.isInteger(ppu) && ppu >= 1 ? ppu : 1,
    min_quantity: Number(i.min_quantity) || 0,
    min_quantity_mode: i.min_quantity_mode === 'per_location' ? 'per_location' : 'global',
    is_active: i.is_active !== false,
  };
}

export function levelAt(levels: StockLevel[], itemId: string, locationId: string): StockLevel | undefined {
  return levels.find((l) => l.inventory_item_id === itemId && l.location_id === locationId);
}

// Minimums are kept in the item's unit, levels in its base unit.
// A minimum per location marks each location's level; one minimum for the item marks its total
// over the active locations.
export function isLow(item: StockItem, level: StockLevel | undefined): boolean {
  const min = level?.min_quantity ?? 0;
  return item.min_quantity_mode === 'per_location' && min > 0 && (level?.quantity ?? 0) < min * item.pieces_per_unit;
}

export function totalOf(levels: StockLevel[], itemId: string, locations: Json[]): number {
  return locations.reduce((sum, l) => sum + (levelAt(levels, itemId, String(l.id))?.quantity ?? 0), 0);
}

export function isTotalLow(item: StockItem, total: number): boolean {
  return item.min_quantity_mode !== 'per_location' && item.min_quantity > 0 && total < item.min_quantity * item.pieces_per_unit;
}

export function activeLocations(res: { data: unknown }): Json[] {
  return (payloadList(res.data, 'locations') ?? []).filter((l) => !(l.is_active === false || l.is_active === 0));
}


// ---- dialog and row pieces --------------------------------------------------------------------

export function DialogButtons({ onClose, onSave, saving, disabled, label = 'Save', busyLabel = 'Saving…' }: { onClose: () => void; onSave: () => void; saving: boolean; disabled?: boolean; label?: string; busyLabel?: string }) {
  return (
    <DialogFooter>
      <Button variant="outline" size="lg" onClick={onClose}>
        Cancel
      </Button>
      <Button size="lg" disabled={saving || disabled} onClick={onSave}>
        {saving ? busyLabel : label}
      </Button>
    </DialogFooter>
  );
}

export function FormError({ message }: { message?: string | null }) {
  if (!message) return null;
  return (
    <p role="alert" className="text-sm text-destructive sm:col-span-2">
      {message}
    </p>
  );
}

export function LocationSelect({ id, value, onChange, locations }: { id: string; value: string; onChange: (v: string) => void; locations: Json[] }) {
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger id={id} className="h-11">
        <SelectValue placeholder="Choose a location" />
      </SelectTrigger>
      <SelectContent>
        {locations.map((l) => (
          <SelectItem key={String(l.id)} value={String(l.id)}>
            {String(l.name)}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

// A row's button; `compact` keeps only its icon (named by its label and tooltip) below wide
// screens, for a table whose actions are pinned beside many columns.
export function RowButton({ label, name, icon, compact = false, disabled, onClick }: { label: string; name: string; icon: ReactNode; compact?: boolean; disabled: boolean; onClick: () => void }) {
  return (
    <Button
      variant="outline"
      disabled={disabled}
      aria-label={`${label} ${name}`}
      title={compact ? label : undefined}
      className={compact ? 'h-11 min-w-11 px-3 xl:px-4' : undefined}
      onClick={onClick}
    >
      {icon} <span className={compact ? 'max-xl:sr-only' : undefined}>{label}</span>
    </Button>
  );
}

// The pinned actions column's head and cells.
export const PINNED_ACTIONS = `${PINNED_CELL} ${PINNED_FIRST} right-0`;

// Edit and, while the record is active, Deactivate.
export function RowButtons({ name, disabled, active = true, compact, onEdit, onDeactivate }: { name: string; disabled: boolean; active?: boolean; compact?: boolean; onEdit: () => void; onDeactivate: () => void }) {
  return (
    <>
      <RowButton label="Edit" name={name} icon={<Pencil aria-hidden />} compact={compact} disabled={disabled} onClick={onEdit} />
      {active && <RowButton label="Deactivate" name={name} icon={<PowerOff aria-hidden />} compact={compact} disabled={disabled} onClick={onDeactivate} />}
    </>
  );
}

// Asks first (a browser confirmation guards every deactivation), then runs the change and says
// how it went.
export async function confirmChange(question: string, run: () => Promise<unknown>, done: string, after: () => Promise<void>): Promise<void> {
  if (!window.confirm(question)) return;
  try {
    await run();
    notify.success(done);
    await after();
  } catch (e) {
    notify.error(errorText(e));
  }
}

// A page's data, loaded on mount and again when the connection comes or goes.
export function usePageLoad(load: () => Promise<void>, online: boolean): boolean {
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let live = true;
    load()
      .catch((e) => notify.error(errorText(e)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [load, online]);
  return loading;
}

// ---- the frame of a list page and of an edit dialog -------------------------------------------

export interface ListPageProps {
  title: string;
  description: string;
  // Without it the page has no add button (a list the cloud keeps fixed).
  addLabel?: string;
  canAdd: boolean;
  onAdd: () => void;
  notice: ReactNode;
  empty: { icon: ReactNode; title: string; description: string } | null;
  tableLabel: string;
  heads: string[];
  // The actions column stays in view while the others scroll (a table as wide as its locations).
  pinActions?: boolean;
  filters?: ReactNode;
  children: ReactNode;
  after?: ReactNode;
}

// Header with the add button, the offline strip, then the list (or what to do while empty); the
// last heading is the actions column.
export function ListPage({ title, description, addLabel, canAdd, onAdd, notice, empty, tableLabel, heads, pinActions = false, filters, children, after }: ListPageProps) {
  return (
    <div className="space-y-4">
      <PageHeader
        title={title}
        description={description}
        actions={
          addLabel ? (
            <Button size="lg" disabled={!canAdd} onClick={onAdd}>
              <Plus aria-hidden /> {addLabel}
            </Button>
          ) : undefined
        }
      />
      {notice}
      {filters}
      <Card>
        <CardContent className="p-2 sm:p-4">
          {empty ? (
            <EmptyState icon={empty.icon} title={empty.title} description={empty.description} />
          ) : (
            <Table aria-label={tableLabel} pinnedEnd={pinActions}>
              <TableHeader>
                <TableRow>
                  {heads.map((h, i) => {
                    const actions = i === heads.length - 1 && h === 'Actions';
                    return (
                      <TableHead key={`${i}:${h}`} className={actions ? mergeClassNames('text-right', pinActions && PINNED_ACTIONS) : undefined}>
                        {h}
                      </TableHead>
                    );
                  })}
                </TableRow>
              </TableHeader>
              <TableBody>{children}</TableBody>
            </Table>
          )}
        </CardContent>
      </Card>
      {after}
    </div>
  );
}

export interface FormDialogProps {
  title: string;
  description: string;
  className?: string;
  onClose: () => void;
  onSave: () => void;
  saving: boolean;
  disabled?: boolean;
  saveLabel?: string;
  busyLabel?: string;
  children: ReactNode;
}

export function FormDialog({ title, description, className, onClose, onSave, saving, disabled, saveLabel, busyLabel, children }: FormDialogProps) {
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className={className}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        {children}
        <DialogButtons onClose={onClose} onSave={onSave} saving={saving} disabled={disabled} label={saveLabel} busyLabel={busyLabel} />
      </DialogContent>
    </Dialog>
  );
}

// Runs a dialog's change: a refusal lands on the field it names (or that `guess` reads from its
// text), else under the form.
// A dialog's change: `send` gets the ids the change carries, kept while the dialog is open and
// moved on as `nextChangeIds` says; `after` runs once the cloud took it.
export function useSubmit(setErrors: (e: Record<string, string>) => void, guess: (message: string) => string | null = () => null) {
  const [saving, setSaving] = useState(false);
  const ids = useRef(freshChangeIds());
  const fail = (e: unknown) => {
    const message = errorText(e);
    setErrors({ [errorField(e) ?? guess(message) ?? 'form']: message });
  };
  const submit = async (send: (ids: Required<ChangeIds>) => Promise<unknown>, after: () => Promise<void>) => {
    setSaving(true);
    try {
      try {
        await send(ids.current);
      } catch (e) {
        ids.current = nextChangeIds(ids.current, e);
        throw e;
      }
      ids.current = nextChangeIds(ids.current);
      await after();
    } catch (e) {
      fail(e);
    } finally {
      setSaving(false);
    }
  };
  return { saving, submit, newId: () => ids.current.id };
}

// Items, levels and active locations as a stock page holds them; `loadStock` refreshes them and
// says whether the copy here answered.
export function useStockData(online: boolean) {
  const [items, setItems] = useState<StockItem[]>([]);
  const [levels, setLevels] = useState<StockLevel[]>([]);
  const [locations, setLocations] = useState<Json[]>([]);
  const [offline, setOffline] = useState(!online);
  const loadStock = useCallback(async (): Promise<boolean> => {
    const [stock, locs] = await Promise.all([services.inventory.getStock(), services.stockLocations.getAll()]);
    setItems(stock.items.map(toStockItem));
    setLevels(stock.levels);
    setLocations(activeLocations(locs));
    setOffline(stock.offline);
    return stock.offline;
  }, []);
  return { items, levels, locations, offline, setOffline, loadStock };
}
