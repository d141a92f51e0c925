// Inventory items with their level at each active location (in the item's base unit), the low
// ones marked; items created, edited and deactivated, levels adjusted (received, wasted,
// counted), and the latest movements while online. Offline the copy here is listed, unchangeable.
import { useCallback, useMemo, useState } from 'react';
import { Package, SlidersHorizontal } from 'lucide-react';
import { services } from '../../data/serviceRegistry';
import { notify } from '../../data/notify';
import type { Json } from '../../services/cloudPayload';
import type { StockLevel } from '../../services/inventory';
import { checkAdjustment, checkItem, MIN_MODES, type AdjustmentKind, type FieldErrors } from '../../services/stockRules';
import { Badge } from '../../components/ui/Badge';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { NumberInput } from '../../components/ui/NumberInput';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { Textarea } from '../../components/ui/Textarea';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import {
  confirmChange,
  Field,
  FormDialog,
  FormError,
  formatQuantity,
  formatWhen,
  isLow,
  isTotalLow,
  levelAt,
  ListPage,
  LocationSelect,
  PINNED_ACTIONS,
  RowButton,
  RowButtons,
  totalOf,
  usePageLoad,
  useStockData,
  useSubmit,
  type StockItem,
} from './stockShared';

const KIND_LABEL: Record<string, string> = {
  received: 'Received',
  wasted: 'Wasted',
  counted: 'Counted',
  order: 'Order',
  transfer_in: 'Transfer in',
  transfer_out: 'Transfer out',
};

export function InventoryPage() {
  const online = useOnlineStatus();
  const { items, levels, locations, offline, loadStock } = useStockData(online);
  const [movements, setMovements] = useState<Json[] | null>(null);
  const [search, setSearch] = useState('');
  const [showInactive, setShowInactive] = useState(false);
  const [editing, setEditing] = useState<StockItem | 'new' | null>(null);
  const [adjusting, setAdjusting] = useState<StockItem | null>(null);

  const load = useCallback(async () => {
    const fromCopy = await loadStock();
    setMovements(fromCopy ? null : await services.inventory.getMovements({ limit: 20 }).catch(() => null));
  }, [loadStock]);
  const loading = usePageLoad(load, online);

  const canChange = online && !offline;
  const names = useMemo(() => new Map(items.map((i) => [i.id, i.name])), [items]);
  const shown = items.filter((i) => (showInactive || i.is_active) && i.name.toLowerCase().includes(search.trim().toLowerCase()));

  const deactivate = (item: StockItem) =>
    confirmChange(
      `Deactivate ${item.name}? Its levels stay recorded; it can no longer be adjusted or moved.`,
      () => services.inventory.deactivateItem(item.id),
      `${item.name} deactivated`,
      load,
    );

  return (
    <ListPage
      title="Inventory Management"
      description="Stock items and their levels at each location. Levels are in each item's base unit."
      addLabel="Add item"
      canAdd={canChange}
      onAdd={() => setEditing('new')}
      notice={<OfflineNotice online={online && !offline} />}
      filters={
        <div className="flex flex-wrap items-center gap-4">
          <Input className="h-11 max-w-xs" placeholder="Search items" aria-label="Search items" value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="flex items-center gap-2">
            <Switch id="show-inactive" checked={showInactive} onCheckedChange={setShowInactive} />
            <Label htmlFor="show-inactive">Show inactive items</Label>
          </div>
        </div>
      }
      empty={!loading && shown.length === 0 ? { icon: <Package />, title: 'No inventory items', description: search ? 'No item matches the search.' : 'Add the items your recipes use.' } : null}
      tableLabel="Inventory items"
      heads={['Item', ...locations.map((l) => String(l.name)), 'Total', 'Minimum', 'Actions']}
      pinActions
      after={
        <>
          <Card>
            <CardHeader>
              <CardTitle>Latest movements</CardTitle>
            </CardHeader>
            <CardContent>
              {movements === null ? (
                <p className="text-sm text-muted-foreground">Stock movements are shown while online.</p>
              ) : movements.length === 0 ? (
                <p className="text-sm text-muted-foreground">No movements yet.</p>
              ) : (
                <Table aria-label="Latest movements">
                  <TableHeader>
                    <TableRow>
                      <TableHead>When</TableHead>
                      <TableHead>Item</TableHead>
                      <TableHead>Location</TableHead>
                      <TableHead>Kind</TableHead>
                      <TableHead>Change</TableHead>
                      <TableHead>Level after</TableHead>
                      <TableHead>Note</TableHead>
                    </TableRow>
                  </TableHeader>
                  <TableBody>
                    {movements.map((m) => (
                      <TableRow key={String(m.id)}>
                        <TableCell>{formatWhen(m.created_at)}</TableCell>
                        <TableCell>{names.get(String(m.inventory_item_id)) ?? String(m.inventory_item_id)}</TableCell>
                        <TableCell>{String(m.location ?? m.location_id ?? '')}</TableCell>
                        <TableCell>{KIND_LABEL[String(m.movement_type)] ?? String(m.movement_type)}</TableCell>
                        <TableCell className="tabular-nums">{`${Number(m.quantity_delta) > 0 ? '+' : ''}${formatQuantity(m.quantity_delta)}`}</TableCell>
                        <TableCell className="tabular-nums">{formatQuantity(m.quantity_after)}</TableCell>
                        <TableCell className="max-w-xs truncate text-muted-foreground">{String(m.note ?? '')}</TableCell>
                      </TableRow>
                    ))}
                  </TableBody>
                </Table>
              )}
            </CardContent>
          </Card>
          {editing && (
            <ItemDialog
              item={editing === 'new' ? null : editing}
              items={items}
              levels={levels}
              locations={locations}
              onClose={() => setEditing(null)}
              onSaved={async () => {
                setEditing(null);
                await load();
              }}
            />
          )}
          {adjusting && (
            <AdjustDialog
              item={adjusting}
              levels={levels}
              locations={locations}
              onClose={() => setAdjusting(null)}
              onSaved={async () => {
                setAdjusting(null);
                await load();
              }}
            />
          )}
        </>
      }
    >
      {shown.map((item) => (
        <TableRow key={item.id} data-testid={`item-${item.id}`}>
          <TableCell>
            <div className="font-medium">
              {item.name} {!item.is_active && <Badge variant="outline">Inactive</Badge>}
            </div>
            <div className="text-xs text-muted-foreground">
              {item.pieces_per_unit > 1 ? `1 ${item.unit} = ${item.pieces_per_unit} ${item.base_unit}` : item.base_unit}
            </div>
          </TableCell>
          {locations.map((l) => {
            const level = levelAt(levels, item.id, String(l.id));
            const low = isLow(item, level);
            return (
              <TableCell key={String(l.id)} data-testid={`level-${item.id}-${String(l.id)}`} className="tabular-nums">
                {formatQuantity(level?.quantity ?? 0)} {item.base_unit} {low && <Badge variant="warning">Low</Badge>}
              </TableCell>
            );
          })}
          <TableCell data-testid={`total-${item.id}`} className="font-medium tabular-nums">
            {formatQuantity(totalOf(levels, item.id, locations))} {item.base_unit}{' '}
            {isTotalLow(item, totalOf(levels, item.id, locations)) && <Badge variant="warning">Low</Badge>}
          </TableCell>
          <TableCell className="text-muted-foreground">
            {item.min_quantity_mode === 'per_location' ? 'Per location' : `${formatQuantity(item.min_quantity)} ${item.unit}`}
          </TableCell>
          <TableCell className={PINNED_ACTIONS}>
            <div className="flex justify-end gap-2">
              <RowButton label="Adjust" name={item.name} icon={<SlidersHorizontal aria-hidden />} compact disabled={!canChange || !item.is_active} onClick={() => setAdjusting(item)} />
              <RowButtons name={item.name} compact disabled={!canChange} active={item.is_active} onEdit={() => setEditing(item)} onDeactivate={() => void deactivate(item)} />
            </div>
          </TableCell>
        </TableRow>
      ))}
    </ListPage>
  );
}

interface ItemDraft {
  name: string;
  unit: string;
  base_unit: string;
  pieces_per_unit: number | null;
  min_quantity: number | null;
  min_quantity_mode: string;
  minimums: Record<string, number | null>;
}

function ItemDialog({
  item,
  items,
  levels,
  locations,
  onClose,
  onSaved,
}: {
  item: StockItem | null;
  items: StockItem[];
  levels: StockLevel[];
  locations: Json[];
  onClose: () => void;
  onSaved: () => Promise<void>;
}) {
  const [draft, setDraft] = useState<ItemDraft>(() => ({
    name: item?.name ?? '',
    unit: item?.unit ?? '',
    base_unit: item?.base_unit ?? '',
    pieces_per_unit: item?.pieces_per_unit ?? 1,
    min_quantity: item?.min_quantity ?? 0,
    min_quantity_mode: item?.min_quantity_mode ?? 'global',
    minimums: Object.fromEntries(locations.map((l) => [String(l.id), item ? (levelAt(levels, item.id, String(l.id))?.min_quantity ?? 0) : 0])),
  }));
  const [errors, setErrors] = useState<FieldErrors>({});
  const { saving, submit, newId } = useSubmit(setErrors, (m) => (/name/i.test(m) ? 'name' : null));
  const perLocation = draft.min_quantity_mode === 'per_location';

  const save = () => {
    const fields = {
      name: draft.name,
      unit: draft.unit,
      base_unit: draft.base_unit.trim() === '' ? draft.unit : draft.base_unit,
      pieces_per_unit: draft.pieces_per_unit ?? 1,
      min_quantity: perLocation ? 0 : (draft.min_quantity ?? 0),
      min_quantity_mode: draft.min_quantity_mode,
      location_minimums: perLocation ? Object.entries(draft.minimums).map(([location_id, m]) => ({ location_id, min_quantity: m ?? 0 })) : undefined,
    };
    const found = checkItem(fields, items, item?.id ?? newId(), true);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    void submit(
      (ids) => (item ? services.inventory.updateItem(item.id, fields, ids) : services.inventory.createItem(fields, ids)),
      async () => {
        notify.success(item ? `${draft.name.trim()} saved` : `${draft.name.trim()} added`);
        await onSaved();
      },
    );
  };

  return (
    <FormDialog
      title={item ? `Edit ${item.name}` : 'Add inventory item'}
      description="Recipes use the base unit; minimums are in the unit."
      className="max-w-xl"
      onClose={onClose}
      onSave={save}
      saving={saving}
    >
        <div className="grid gap-4 sm:grid-cols-2">
          <div className="sm:col-span-2">
            <Field id="item-name" label="Name" error={errors.name}>
              <Input id="item-name" className="h-11" value={draft.name} maxLength={100} onChange={(e) => setDraft({ ...draft, name: e.target.value })} aria-invalid={!!errors.name} />
            </Field>
          </div>
          <Field id="item-unit" label="Unit" error={errors.unit} hint="e.g. kg, l, box">
            <Input id="item-unit" className="h-11" value={draft.unit} maxLength={30} onChange={(e) => setDraft({ ...draft, unit: e.target.value })} />
          </Field>
          <Field id="item-base-unit" label="Base unit" error={errors.base_unit} hint="e.g. g, ml, pcs (empty: same as the unit)">
            <Input id="item-base-unit" className="h-11" value={draft.base_unit} maxLength={30} onChange={(e) => setDraft({ ...draft, base_unit: e.target.value })} />
          </Field>
          <Field id="item-ppu" label="Base units per unit" error={errors.pieces_per_unit}>
            <NumberInput id="item-ppu" value={draft.pieces_per_unit} onValueChange={(v) => setDraft({ ...draft, pieces_per_unit: v })} min={1} max={100000} clamp={false} aria-invalid={!!errors.pieces_per_unit} />
          </Field>
          <Field id="item-min-mode" label="Minimum" error={errors.min_quantity_mode}>
            <Select value={draft.min_quantity_mode} onValueChange={(v) => setDraft({ ...draft, min_quantity_mode: v })}>
              <SelectTrigger id="item-min-mode" className="h-11">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {MIN_MODES.map((m) => (
                  <SelectItem key={m} value={m}>
                    {m === 'global' ? 'One minimum for every location' : 'A minimum per location'}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </Field>
          {!perLocation ? (
            <Field id="item-min" label={`Minimum (${draft.unit.trim() || 'units'})`} error={errors.min_quantity}>
              <NumberInput id="item-min" value={draft.min_quantity} onValueChange={(v) => setDraft({ ...draft, min_quantity: v })} min={0} decimals={3} clamp={false} aria-invalid={!!errors.min_quantity} />
            </Field>
          ) : (
            locations.map((l) => (
              <Field key={String(l.id)} id={`item-min-${String(l.id)}`} label={`Minimum at ${String(l.name)}`} error={errors[`min:${String(l.id)}`]}>
                <NumberInput
                  id={`item-min-${String(l.id)}`}
                  value={draft.minimums[String(l.id)] ?? null}
                  onValueChange={(v) => setDraft({ ...draft, minimums: { ...draft.minimums, [String(l.id)]: v } })}
                  min={0}
                  decimals={3}
                  clamp={false}
                  aria-invalid={!!errors[`min:${String(l.id)}`]}
                />
              </Field>
            ))
          )}
          <FormError message={errors.form} />
        </div>
    </FormDialog>
  );
}

function AdjustDialog({
  item,
  levels,
  locations,
  onClose,
  onSaved,
}: {
  item: StockItem;
  levels: StockLevel[];
  locations: Json[];
  onClose: () => void;
  onSaved: () => Promise<void>;
}) {
  const [locationId, setLocationId] = useState(String(locations[0]?.id ?? ''));
  const [kind, setKind] = useState<AdjustmentKind>('received');
  const [quantity, setQuantity] = useState<number | null>(null);
  const [inUnits, setInUnits] = useState(false);
  const [note, setNote] = useState('');
  const [errors, setErrors] = useState<FieldErrors>({});
  const { saving, submit } = useSubmit(setErrors, (m) => (/quantity/i.test(m) ? 'quantity' : null));
  const held = levelAt(levels, item.id, locationId)?.quantity ?? 0;
  const factor = inUnits ? item.pieces_per_unit : 1;

  const save = () => {
    const a = { inventory_item_id: item.id, location_id: locationId, kind, quantity: quantity === null ? NaN : quantity * factor, note };
    const found = checkAdjustment(a, held, item.base_unit);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    void submit(
      (ids) => services.inventory.adjust(a, ids),
      async () => {
        notify.success(`${item.name}: ${KIND_LABEL[kind].toLowerCase()} ${formatQuantity(a.quantity)} ${item.base_unit}`);
        await onSaved();
      },
    );
  };

  return (
    <FormDialog title={`Adjust ${item.name}`} description={`Now at this location: ${formatQuantity(held)} ${item.base_unit}`} onClose={onClose} onSave={save} saving={saving}>
        <div className="space-y-4">
          <Field id="adjust-location" label="Location" error={errors.location_id}>
            <LocationSelect id="adjust-location" value={locationId} onChange={setLocationId} locations={locations} />
          </Field>
          <Field id="adjust-kind" label="What happened" error={errors.kind}>
            <Select value={kind} onValueChange={(v) => setKind(v as AdjustmentKind)}>
              <SelectTrigger id="adjust-kind" className="h-11">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                <SelectItem value="received">Received (a delivery)</SelectItem>
                <SelectItem value="wasted">Wasted</SelectItem>
                <SelectItem value="counted">Counted (set the level)</SelectItem>
              </SelectContent>
            </Select>
          </Field>
          <Field id="adjust-quantity" label={`Quantity (${inUnits ? item.unit : item.base_unit})`} error={errors.quantity}>
            <NumberInput id="adjust-quantity" value={quantity} onValueChange={setQuantity} min={0} decimals={3} steppers={false} clamp={false} aria-invalid={!!errors.quantity} />
          </Field>
          {item.pieces_per_unit > 1 && (
            <div className="flex items-center gap-3">
              <Switch id="adjust-in-units" checked={inUnits} onCheckedChange={setInUnits} />
              <Label htmlFor="adjust-in-units">{`Enter in ${item.unit} (1 ${item.unit} = ${item.pieces_per_unit} ${item.base_unit})`}</Label>
            </div>
          )}
          <Field id="adjust-note" label="Note" error={errors.note}>
            <Textarea id="adjust-note" value={note} maxLength={240} onChange={(e) => setNote(e.target.value)} placeholder="Supplier, reason or who counted" />
          </Field>
          <FormError message={errors.form} />
        </div>
    </FormDialog>
  );
}
