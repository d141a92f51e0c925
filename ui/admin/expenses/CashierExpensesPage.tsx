// The cashier's expenses: an entry of purchased items paid from the till, and the cashier's own
// expenses below it, each changed in a dialog and taken back while not yet sent.
import { formatTime } from '../../data/dateTime';
import { formatMoney, sumBirr } from '../../data/money';
import { useMemo, useState } from 'react';
import { Receipt } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { PageHeader } from '../../components/ui/PageHeader';
import { Skeleton } from '../../components/ui/Skeleton';
import { usePaintMark } from '../../components/paintMarks';
import { useAuth } from '../../data/AuthProvider';
import { failureMessage } from '../../data/apiClient';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { ExpenseDialog, ExpenseFields } from './ExpenseForm';
import { draftOf, emptyDraft, expenseAmount, expenseDayKey, expenseItems, expenseSummary, inputOfDraft, type ExpenseDraft, type Row } from './expenseRules';
import { DeleteExpenseDialog, ExpenseRowActions, RetentionNote, SentBadge, useExpenseFilter } from './expenseParts';
import { settled, useExpenses } from './useExpenses';

const timeOf = (v: unknown) => formatTime(v);

export function CashierExpensesPage() {
  usePaintMark('cashier-expenses');
  const { user } = useAuth();
  const me = user?.id === undefined || user?.id === null ? '' : String(user.id);
  const filter = useExpenseFilter();
  const { range, search } = filter;
  const list = useExpenses({ ...range, search, userId: me });
  const [entry, setEntry] = useState<ExpenseDraft | null>(null);
  const draft = entry ?? emptyDraft(list.methods[0]?.name ?? '');
  const [saving, setSaving] = useState(false);
  const [entryError, setEntryError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Row | null>(null);
  const [deleting, setDeleting] = useState<Row | null>(null);
  const editDraft = useMemo(() => (editing ? draftOf(editing) : emptyDraft()), [editing]);
  const shownTotal = sumBirr(list.expenses.map(expenseAmount));

  const record = async () => {
    setSaving(true);
    setEntryError(null);
    try {
      await services.expenses.create(inputOfDraft(draft, false));
      notify.success('Expense recorded');
      setEntry(emptyDraft(draft.payment_method));
      list.reload();
    } catch (e) {
      setEntryError(failureMessage(e) ?? 'The expense could not be saved. Try again.');
    } finally {
      setSaving(false);
    }
  };

  const saveEdit = async (next: ExpenseDraft) => {
    if (!editing) return;
    await settled(services.expenses.update(editing.id, inputOfDraft(next, false)));
    notify.success('Expense updated');
    setEditing(null);
    list.reload();
  };


  return (
    <div className="flex flex-col gap-4">
      <PageHeader title="Expenses" description="Purchases paid from the till during your shift." />
      <Card role="region" aria-label="New expense">
        <CardHeader>
          <CardTitle className="text-base">New expense</CardTitle>
        </CardHeader>
        <CardContent className="flex flex-col gap-4">
          <ExpenseFields draft={draft} onChange={setEntry} methods={list.methods} full={false} disabled={saving} idPrefix="expense-entry" />
          {entryError && (
            <p role="alert" className="text-sm font-medium text-destructive">
              {entryError}
            </p>
          )}
          <div className="flex justify-end">
            <Button className="h-11 min-w-40" disabled={saving || draft.rows.every((r) => !String(r.item ?? '').trim() && !String(r.cost ?? '').trim())} onClick={() => void record()}>
              {saving ? 'Saving…' : 'Save Expense'}
            </Button>
          </div>
        </CardContent>
      </Card>
      <Card role="region" aria-label="My expenses">
        <CardHeader className="gap-3">
          <div className="flex flex-wrap items-baseline justify-between gap-2">
            <CardTitle className="text-base">My expenses</CardTitle>
            <span className="text-sm text-muted-foreground">
              {list.expenses.length} shown · <span className="font-semibold text-foreground tabular-nums">{formatMoney(shownTotal)}</span>
            </span>
          </div>
          {filter.bar(list.reload)}
          <RetentionNote from={range.from} />
        </CardHeader>
        <CardContent>
          {list.loading && list.expenses.length === 0 ? (
            <div className="flex flex-col gap-2" aria-busy="true" aria-label="Loading expenses">
              {[0, 1, 2].map((i) => (
                <Skeleton key={i} className="h-14 w-full" />
              ))}
            </div>
          ) : list.expenses.length === 0 ? (
            <EmptyState icon={<Receipt />} title="No expenses" description="None of your expenses match these filters." />
          ) : (
            <ul className="flex flex-col divide-y" aria-label="Expenses">
              {list.expenses.map((e) => (
                <li key={String(e.id)} className="flex flex-wrap items-center gap-3 py-3">
                  <div className="min-w-0 flex-1">
                    <div className="truncate font-medium">{expenseSummary(e)}</div>
                    <div className="text-xs text-muted-foreground">
                      {[expenseDayKey(e), timeOf(e.created_at), e.payment_method ? list.methodLabel(e.payment_method) : null, expenseItems(e).length > 1 ? `${expenseItems(e).length} items` : null, e.notes]
                        .filter(Boolean)
                        .join(' · ')}
                    </div>
                  </div>
                  <SentBadge expense={e} />
                  <span className="w-28 text-right font-semibold tabular-nums">{formatMoney(expenseAmount(e))}</span>
                  <ExpenseRowActions expense={e} onEdit={() => setEditing(e)} onDelete={() => setDeleting(e)} />
                </li>
              ))}
            </ul>
          )}
        </CardContent>
      </Card>
      <ExpenseDialog
        open={editing !== null}
        title="Edit Expense Entry"
        description="Change the items, what paid for them or the note."
        initial={editDraft}
        methods={list.methods}
        full={false}
        onSave={saveEdit}
        onClose={() => setEditing(null)}
      />
      <DeleteExpenseDialog expense={deleting} amountText={(x) => formatMoney(expenseAmount(x))} remove={list.remove} onDone={() => setDeleting(null)} />
    </div>
  );
}
