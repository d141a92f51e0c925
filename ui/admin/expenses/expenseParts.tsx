// Pieces both expense pages share: the filter bar's state, a row's edit and delete buttons, the
// sent/not-sent badge and the delete confirmation.
import { useMemo, useState, type ReactElement } from 'react';
import { Pencil, Trash2 } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { ConfirmDialog } from '../../components/ui/ConfirmDialog';
import { currentBusinessDayKey } from '../../data/businessDay';
import { ExpenseFilterBar, type CustomDateMode, type SavedExpenseFilter } from '../../cashier/public';
import { expenseRetentionNote, expenseSummary, isUnsent, rangeOfChoice, type ExpenseRange, type Row } from './expenseRules';

export interface ExpenseFilterState {
  range: ExpenseRange;
  search: string;
  bar: (onRefresh: () => void) => ReactElement;
}

export function useExpenseFilter(): ExpenseFilterState {
  const today = currentBusinessDayKey();
  const [savedFilter, setSavedFilter] = useState<SavedExpenseFilter>('today');
  const [customMode, setCustomMode] = useState<CustomDateMode>('specific');
  const [customDate, setCustomDate] = useState(today);
  const [customFrom, setCustomFrom] = useState(today);
  const [customTo, setCustomTo] = useState(today);
  const [search, setSearch] = useState('');
  const range = useMemo(
    () => rangeOfChoice({ savedFilter, customMode, customDate, customFrom, customTo }),
    [savedFilter, customMode, customDate, customFrom, customTo],
  );
  const bar = (onRefresh: () => void) => (
    <ExpenseFilterBar
      savedFilter={savedFilter}
      onSavedFilterChange={setSavedFilter}
      customMode={customMode}
      onCustomModeChange={setCustomMode}
      customDate={customDate}
      onCustomDateChange={setCustomDate}
      customFrom={customFrom}
      onCustomFromChange={setCustomFrom}
      customTo={customTo}
      onCustomToChange={setCustomTo}
      search={search}
      onSearchChange={setSearch}
      onRefresh={onRefresh}
    />
  );
  return { range, search, bar };
}

// Expenses live on the till that recorded them, which keeps sent ones for a few days only: a
// range reaching further back says its list may be incomplete.
export function RetentionNote({ from }: { from: string | null }) {
  const note = expenseRetentionNote(from);
  return note ? <p className="rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:bg-amber-950 dark:text-amber-100">{note}</p> : null;
}

export function SentBadge({ expense }: { expense: Row }) {
  return isUnsent(expense) ? <Badge variant="warning">Not sent</Badge> : <Badge variant="success">Sent</Badge>;
}

// A sent expense stays in the cloud's books as sent, so it is neither changed nor taken back here.
export function ExpenseRowActions({ expense, onEdit, onDelete }: { expense: Row; onEdit: () => void; onDelete: () => void }) {
  const name = expenseSummary(expense);
  const open = isUnsent(expense);
  const actions = [
    { label: 'Edit', icon: <Pencil />, tone: '', run: onEdit },
    { label: 'Delete', icon: <Trash2 />, tone: 'text-muted-foreground hover:text-destructive', run: onDelete },
  ];
  return (
    <>
      {actions.map((a) => (
        <Button
          key={a.label}
          variant="ghost"
          size="icon"
          className={`size-11 ${a.tone}`.trim()}
          aria-label={`${a.label} ${name}`}
          title={open ? a.label : 'Already sent to the cloud'}
          disabled={!open}
          onClick={a.run}
        >
          {a.icon}
        </Button>
      ))}
    </>
  );
}

export interface DeleteExpenseDialogProps {
  expense: Row | null;
  amountText: (expense: Row) => string;
  remove: (expense: Row) => Promise<boolean>;
  onDone: () => void;
}

export function DeleteExpenseDialog({ expense, amountText, remove, onDone }: DeleteExpenseDialogProps) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    if (!expense) return;
    setBusy(true);
    await remove(expense);
    setBusy(false);
    onDone();
  };
  return (
    <ConfirmDialog
      open={expense !== null}
      title="Delete this expense?"
      description={expense ? `${expenseSummary(expense)} — ${amountText(expense)}` : ''}
      confirmLabel="Delete"
      busy={busy}
      onConfirm={() => void confirm()}
      onCancel={onDone}
    />
  );
}
