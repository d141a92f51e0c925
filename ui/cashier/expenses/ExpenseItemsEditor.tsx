import { formatMoney } from '../../data/money';
import { Plus, Trash2 } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { mergeClassNames } from '../../data/classNames';
import { recordOf } from '../values';

// One purchased item of an expense entry; a row for one of the owner's regular costs carries its
// id, and `locked` when the owner fixed the amount.
export interface ExpenseRow {
  item: string;
  cost: string;
  fixed_cost_id?: string | null;
  locked?: boolean;
}

export function emptyExpenseRow(): ExpenseRow {
  return { item: '', cost: '' };
}

export interface ExpenseItemsEditorProps {
  rows: ExpenseRow[];
  onChange: (rows: ExpenseRow[]) => void;
  // The screen adds the costs up; the editor only writes it.
  total: number;
  showTotal?: boolean;
  disabled?: boolean;
}

const isFixed = (row: ExpenseRow) => !!row.fixed_cost_id;
// A stored entry may hold junk where a row should be: it reads as an empty free row.
const rowOf = (r: unknown): ExpenseRow => (recordOf(r) as ExpenseRow | null) ?? emptyExpenseRow();
// An input's value as typed, blanks and spaces kept (a trimmed one would eat the space being typed).
const inputText = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

export function ExpenseItemsEditor({ rows, onChange, total, showTotal = true, disabled = false }: ExpenseItemsEditorProps) {
  const list = Array.isArray(rows) && rows.length > 0 ? rows.map(rowOf) : [emptyExpenseRow()];
  // The one free row stays: there must be a line to type into.
  const removable = !(list.length === 1 && !isFixed(list[0]));

  const edit = (index: number, field: 'item' | 'cost', value: string) => {
    const row = list[index];
    if (field === 'cost' && row.locked) return;
    if (field === 'item' && isFixed(row)) return;
    onChange(list.map((r, i) => (i === index ? { ...r, [field]: value } : r)));
  };

  const remove = (index: number) => {
    if (!removable) return;
    const left = list.filter((_, i) => i !== index);
    onChange(left.length > 0 ? left : [emptyExpenseRow()]);
  };

  return (
    <div className="space-y-3">
      <ul className="space-y-2" aria-label="Expense items">
        {list.map((row, index) => {
          const item = inputText(row.item);
          return (
            <li key={index} className="flex items-center gap-2">
              {isFixed(row) ? (
                <div className="flex h-11 min-w-0 flex-1 items-center gap-2 rounded-md border border-dashed px-3">
                  <span className="truncate text-sm font-medium">{item}</span>
                  <Badge variant="info" className="shrink-0">
                    Fixed cost
                  </Badge>
                </div>
              ) : (
                <Input
                  className="h-11 flex-1"
                  placeholder="Item purchased"
                  value={item}
                  disabled={disabled}
                  onChange={(e) => edit(index, 'item', e.target.value)}
                />
              )}
              <Input
                type="text"
                inputMode="decimal"
                className={mergeClassNames('h-11 w-32 shrink-0 text-right tabular-nums', row.locked && 'bg-muted text-muted-foreground')}
                placeholder="Cost"
                aria-label={`Cost for ${item.trim() || 'item'}`}
                title={row.locked ? 'Amount set by the owner' : undefined}
                readOnly={!!row.locked}
                value={inputText(row.cost)}
                disabled={disabled}
                onChange={(e) => edit(index, 'cost', e.target.value)}
              />
              <Button
                type="button"
                variant="ghost"
                size="icon"
                className="size-11 shrink-0 text-muted-foreground hover:text-destructive"
                title="Remove"
                aria-label="Remove"
                disabled={disabled || !removable}
                onClick={() => remove(index)}
              >
                <Trash2 />
              </Button>
            </li>
          );
        })}
      </ul>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <Button type="button" variant="outline" className="h-11" disabled={disabled} onClick={() => onChange([...list, emptyExpenseRow()])}>
          <Plus />
          Add Row
        </Button>
        {showTotal && <p className="text-base font-semibold tabular-nums">{`Total: ${formatMoney(total)}`}</p>}
      </div>
    </div>
  );
}
