// Transfers between stock locations, newest first (kept here for reading offline), and a new
// transfer between two active locations with the source's levels in view. The cloud moves every
// line or none.
import { useCallback, useMemo, useState } from 'react';
import { ArrowLeftRight, Plus, Trash2 } from 'lucide-react';
import { services } from '../../data/serviceRegistry';
import { notify } from '../../data/notify';
import type { Json } from '../../services/cloudPayload';
import type { StockLevel, StockTransfer } from '../../services/inventory';
import { checkTransfer, type FieldErrors } from '../../services/stockRules';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { NumberInput } from '../../components/ui/NumberInput';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { TableCell, TableRow } from '../../components/ui/Table';
import { Textarea } from '../../components/ui/Textarea';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import {
  Field,
  FieldError,
  FormDialog,
  FormError,
  formatQuantity,
  formatWhen,
  levelAt,
  ListPage,
  LocationSelect,
  usePageLoad,
  useStockData,
  useSubmit,
  type StockItem,
} from './stockShared';

export function StockTransferPage() {
  const online = useOnlineStatus();
  const [transfers, setTransfers] = useState<StockTransfer[]>([]);
  const { items, levels, locations, offline, setOffline, loadStock } = useStockData(online);
  const [creating, setCreating] = useState(false);

  const load = useCallback(async () => {
    const [list, fromCopy] = await Promise.all([services.inventory.getTransfers(), loadStock()]);
    setTransfers(list.transfers);
    setOffline(list.offline || fromCopy);
  }, [loadStock]);
  const loading = usePageLoad(load, online);

  const canChange = online && !offline;
  const units = useMemo(() => new Map(items.map((i) => [i.id, i.base_unit])), [items]);

  return (
    <ListPage
      title="Stock Transfer"
      description="Move stock from one location to another. Every line moves, or none."
      addLabel="New transfer"
      canAdd={canChange && locations.length >= 2}
      onAdd={() => setCreating(true)}
      notice={<OfflineNotice online={online && !offline} />}
      empty={!loading && transfers.length === 0 ? { icon: <ArrowLeftRight />, title: 'No transfers yet', description: 'Transfers between your stock locations show here, newest first.' } : null}
      tableLabel="Stock transfers"
      heads={['When', 'From', 'To', 'Items', 'By', 'Notes']}
      after={
        creating && (
          <TransferDialog
            items={items.filter((i) => i.is_active)}
            levels={levels}
            locations={locations}
            onClose={() => setCreating(false)}
            onSaved={async () => {
              setCreating(false);
              await load();
            }}
          />
        )
      }
    >
      {transfers.map((t) => (
        <TableRow key={t.id}>
          <TableCell>{formatWhen(t.created_at)}</TableCell>
          <TableCell>{String(t.from_location ?? t.from_location_id)}</TableCell>
          <TableCell>{String(t.to_location ?? t.to_location_id)}</TableCell>
          <TableCell className="whitespace-normal">
            <div className="flex flex-wrap gap-1">
              {t.items.map((l) => (
                <Badge key={String(l.id)} variant="secondary">
                  {`${String(l.name ?? l.inventory_item_id)} ${formatQuantity(l.quantity)} ${String(l.unit ?? units.get(String(l.inventory_item_id)) ?? '')}`.trim()}
                </Badge>
              ))}
            </div>
          </TableCell>
          <TableCell>{String(t.created_by_name ?? '—')}</TableCell>
          <TableCell className="max-w-xs truncate text-muted-foreground">{String(t.notes ?? '')}</TableCell>
        </TableRow>
      ))}
    </ListPage>
  );
}

interface Line {
  key: number;
  inventory_item_id: string;
  quantity: number | null;
}

function TransferDialog({
  items,
  levels,
  locations,
  onClose,
  onSaved,
}: {
  items: StockItem[];
  levels: StockLevel[];
  locations: Json[];
  onClose: () => void;
  onSaved: () => Promise<void>;
}) {
  const [from, setFrom] = useState(String(locations[0]?.id ?? ''));
  const [to, setTo] = useState(String(locations[1]?.id ?? ''));
  const [lines, setLines] = useState<Line[]>([{ key: 0, inventory_item_id: '', quantity: null }]);
  const [notes, setNotes] = useState('');
  const [errors, setErrors] = useState<FieldErrors>({});
  const { saving, submit } = useSubmit(setErrors, (m) => {
    const line = /^Line (\d+)/.exec(m);
    return line ? `line:${Number(line[1]) - 1}` : null;
  });
  const held = (itemId: string) => levelAt(levels, itemId, from)?.quantity ?? 0;
  const byId = new Map(items.map((i) => [i.id, i]));
  const fromName = String(locations.find((l) => String(l.id) === from)?.name ?? '');

  const setLine = (key: number, patch: Partial<Line>) => setLines(lines.map((l) => (l.key === key ? { ...l, ...patch } : l)));

  const save = () => {
    const t = {
      from_location_id: from,
      to_location_id: to,
      items: lines.map((l) => ({ inventory_item_id: l.inventory_item_id, quantity: l.quantity ?? NaN })),
      notes,
    };
    const found = checkTransfer(t, held, (id) => byId.get(id)?.name ?? id);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    void submit(
      (ids) => services.inventory.createTransfer(t, ids),
      async () => {
        notify.success(`Moved ${lines.length} ${lines.length === 1 ? 'item' : 'items'} from ${fromName}`);
        await onSaved();
      },
    );
  };

  return (
    <FormDialog
      title="New transfer"
      description="Levels shown are those at the source location."
      className="max-w-2xl"
      onClose={onClose}
      onSave={save}
      saving={saving}
      saveLabel="Transfer"
      busyLabel="Moving…"
    >
        <div className="space-y-4">
          <div className="grid gap-4 sm:grid-cols-2">
            <Field id="transfer-from" label="From" error={errors.from_location_id}>
              <LocationSelect id="transfer-from" value={from} onChange={setFrom} locations={locations} />
            </Field>
            <Field id="transfer-to" label="To" error={errors.to_location_id}>
              <LocationSelect id="transfer-to" value={to} onChange={setTo} locations={locations} />
            </Field>
          </div>
          <div className="space-y-3">
            {lines.map((line, i) => {
              const item = byId.get(line.inventory_item_id);
              return (
                <div key={line.key} className="space-y-1" data-testid={`transfer-line-${i + 1}`}>
                  <div className="flex items-end gap-2">
                    <div className="min-w-0 flex-1 space-y-2">
                      <span className="text-sm font-medium">{`Line ${i + 1}`}</span>
                      <Select value={line.inventory_item_id} onValueChange={(v) => setLine(line.key, { inventory_item_id: v })}>
                        <SelectTrigger className="h-11" aria-label={`Line ${i + 1} item`}>
                          <SelectValue placeholder="Choose an item" />
                        </SelectTrigger>
                        <SelectContent>
                          {items.map((it) => (
                            <SelectItem key={it.id} value={it.id}>
                              {`${it.name} — ${formatQuantity(held(it.id))} ${it.base_unit} at ${fromName}`}
                            </SelectItem>
                          ))}
                        </SelectContent>
                      </Select>
                    </div>
                    <div className="w-40">
                      <NumberInput
                        aria-label={`Line ${i + 1} quantity`}
                        value={line.quantity}
                        onValueChange={(v) => setLine(line.key, { quantity: v })}
                        min={0}
                        decimals={3}
                        steppers={false}
                        className="h-11"
                      />
                    </div>
                    <span className="w-12 pb-3 text-sm text-muted-foreground">{item?.base_unit ?? ''}</span>
                    <Button
                      variant="ghost"
                      size="icon"
                      className="size-11"
                      aria-label={`Remove line ${i + 1}`}
                      disabled={lines.length === 1}
                      onClick={() => setLines(lines.filter((l) => l.key !== line.key))}
                    >
                      <Trash2 aria-hidden />
                    </Button>
                  </div>
                  <FieldError id={`transfer-line-${i}-error`} message={errors[`line:${i}`]} />
                </div>
              );
            })}
            <Button variant="outline" onClick={() => setLines([...lines, { key: Math.max(...lines.map((l) => l.key)) + 1, inventory_item_id: '', quantity: null }])}>
              <Plus aria-hidden /> Add line
            </Button>
            <FieldError id="transfer-items-error" message={errors.items} />
          </div>
          <Field id="transfer-notes" label="Notes" error={errors.notes}>
            <Textarea id="transfer-notes" value={notes} maxLength={240} onChange={(e) => setNotes(e.target.value)} />
          </Field>
          <FormError message={errors.form} />
        </div>
    </FormDialog>
  );
}
