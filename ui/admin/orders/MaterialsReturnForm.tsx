// Records what came back from a delivery and what was lost or broken. Everything still out starts
// as back; the form starts again from the order's lines whenever they change.
import { useState } from 'react';
import { Clock, Loader2 } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { ageText, hoursSince } from './deliveryRules';
import { MaterialCounter } from './MaterialCounter';
import {
  allBack,
  linesKey,
  linesOut,
  refusalText,
  RETURN_FAILED,
  returnEntries,
  returnFigures,
  withLost,
  withReturned,
  type OutLine,
} from './materialsReturn';

export interface MaterialsReturnFormProps {
  order: Record<string, any>;
  overdueHours: number;
  onSaved: () => Promise<unknown> | void;
}

const itemsText = (n: number) => `${n} item${n === 1 ? '' : 's'}`;

export function MaterialsReturnForm({ order, overdueHours, onSaved }: MaterialsReturnFormProps) {
  const lines = linesOut(order?.delivery_materials);
  if (lines.length === 0) return null;
  return <ReturnForm key={`${String(order?.id)}#${linesKey(lines)}`} order={order} lines={lines} overdueHours={overdueHours} onSaved={onSaved} />;
}

function ReturnForm({ order, lines, overdueHours, onSaved }: MaterialsReturnFormProps & { lines: OutLine[] }) {
  const [counts, setCounts] = useState(() => allBack(lines));
  const [note, setNote] = useState('');
  const [saving, setSaving] = useState(false);
  const { out, lost, staying } = returnFigures(lines, counts);
  const oldest = lines.reduce((max, l) => {
    const h = hoursSince(l.sent_at);
    return Number.isFinite(h) && h > max ? h : max;
  }, -Infinity);
  const overdue = Number.isFinite(oldest) && oldest >= overdueHours;
  const courier = typeof order?.delivery?.courier_name === 'string' ? order.delivery.courier_name.trim() : '';

  const save = async () => {
    setSaving(true);
    try {
      await services.deliveryMaterials.recordReturn(order.id, returnEntries(lines, counts, note));
    } catch (e) {
      notify.error(refusalText(e, RETURN_FAILED));
      setSaving(false);
      return;
    }
    notify.success(staying > 0 ? `Saved · ${staying} still out` : 'All materials back');
    // The return is stored by now: a reload that fails is not a failed return.
    await Promise.resolve()
      .then(onSaved)
      .catch(() => undefined);
    setSaving(false);
  };

  return (
    <section className="flex flex-col gap-4 rounded-lg border bg-card p-4" aria-label="Bring the plates back">
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div className="flex flex-col gap-1">
          <h3 className="text-sm font-semibold">Next step · bring the plates back</h3>
          <p className="text-sm text-muted-foreground">
            {`${itemsText(out)} still with the customer`}
            {courier !== '' && ` · went with ${courier}`}
          </p>
        </div>
        {overdue && (
          <span
            className={mergeClassNames(
              'inline-flex items-center gap-1 rounded-full px-3 py-1 text-xs font-medium',
              // Same tones as the board's materials chip: red from twice the overdue time.
              oldest >= 2 * overdueHours ? 'bg-red-100 text-red-800 dark:bg-red-950 dark:text-red-300' : 'bg-amber-100 text-amber-900 dark:bg-amber-950 dark:text-amber-300',
            )}
          >
            <Clock aria-hidden className="size-3.5" />
            {`Overdue · ${ageText(oldest)}`}
          </span>
        )}
      </div>

      <Table>
        <TableHeader>
          <TableRow>
            <TableHead>Item</TableHead>
            <TableHead>Came back</TableHead>
            <TableHead>Lost / broken</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {lines.map((line) => {
            const c = counts[line.id] ?? { returned: 0, lost: 0 };
            return (
              <TableRow key={line.id}>
                <TableCell>
                  <div className="font-medium">{line.item_name}</div>
                  <div className="text-xs text-muted-foreground">{`${line.qty_out} out`}</div>
                </TableCell>
                <TableCell>
                  <MaterialCounter
                    value={c.returned}
                    min={0}
                    max={Math.max(0, line.qty_out - c.lost)}
                    label={`${line.item_name} back`}
                    disabled={saving}
                    onChange={(v) => setCounts((prev) => withReturned(prev, line, v))}
                  />
                </TableCell>
                <TableCell>
                  <MaterialCounter
                    value={c.lost}
                    min={0}
                    max={line.qty_out}
                    label={`${line.item_name} lost`}
                    danger
                    disabled={saving}
                    onChange={(v) => setCounts((prev) => withLost(prev, line, v))}
                  />
                </TableCell>
              </TableRow>
            );
          })}
        </TableBody>
      </Table>

      {lost > 0 && (
        <div className="flex flex-col gap-2">
          <Label htmlFor={`lost-note-${String(order.id)}`}>{`${lost} logged as lost · note (optional)`}</Label>
          <Input
            id={`lost-note-${String(order.id)}`}
            className="h-11"
            placeholder="e.g. broken at the office"
            value={note}
            disabled={saving}
            onChange={(e) => setNote(e.target.value)}
          />
        </div>
      )}

      <div className="flex flex-wrap items-center justify-between gap-3 border-t pt-3">
        <p className="text-sm text-muted-foreground">
          {staying > 0 ? `${staying} will stay out, to bring back later.` : 'Nothing will be left out after this.'}
        </p>
        <div className="flex gap-2">
          <Button type="button" variant="outline" className="h-11" disabled={saving} onClick={() => setCounts(allBack(lines))}>
            Everything came back
          </Button>
          <Button type="button" className="h-11" disabled={saving || staying === out} onClick={() => void save()}>
            {saving && <Loader2 aria-hidden className="animate-spin" />}
            Save return
          </Button>
        </div>
      </div>
    </section>
  );
}
