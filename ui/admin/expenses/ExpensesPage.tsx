// The back office's expenses: what this till recorded in a range, by every user, with totals by
// category, a chart and a workbook; added, changed and taken back while not yet sent.
import { centsToBirr, formatCents, formatMoney, sumCents } from '../../data/money';
import { useMemo, useState } from 'react';
import { Download, Plus, Receipt } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { PageHeader } from '../../components/ui/PageHeader';
import { Skeleton } from '../../components/ui/Skeleton';
import { StatCard } from '../../components/ui/StatCard';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { usePaintMark } from '../../components/paintMarks';
import { currentBusinessDayKey } from '../../data/businessDay';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { CategoryBarChart } from '../reports/charts';
import { downloadWorkbook } from '../reports/exportWorkbook';
import { expensesByCategory } from '../reports/figures';
import { ExpenseDialog } from './ExpenseForm';
import {
  bookedCategory,
  categoryLabel,
  draftOf,
  emptyDraft,
  expenseAmount,
  expenseDayKey,
  expenseItems,
  expenseSummary,
  inputOfDraft,
  isUnsent,
  type ExpenseDraft,
  type Row,
} from './expenseRules';
import { DeleteExpenseDialog, ExpenseRowActions, RetentionNote, SentBadge, useExpenseFilter } from './expenseParts';
import { settled, useExpenses } from './useExpenses';


const categoryTotals = (expenses: Row[]) => expensesByCategory(expenses.map((e) => ({ ...e, category: bookedCategory(e) })));

export function expenseSheets(expenses: Row[], recorder: (e: Row) => string, methodLabel: (key: unknown) => string) {
  const byCategory = categoryTotals(expenses);
  return [
    {
      name: 'Expenses',
      columns: ['Date', 'Recorded by', 'Category', 'Payment method', 'Items or title', 'Paid to', 'Notes', 'Amount (Birr)'],
      rows: expenses.map((e) => [
        expenseDayKey(e),
        recorder(e),
        categoryLabel(bookedCategory(e)),
        e.payment_method ? methodLabel(e.payment_method) : '',
        expenseItems(e).length > 0 ? expenseItems(e).map((i) => `${i.item} (${i.cost})`).join(', ') : expenseSummary(e),
        String(e.paid_to ?? ''),
        String(e.notes ?? ''),
        expenseAmount(e),
      ]),
    },
    { name: 'By category', columns: ['Category', 'Amount (Birr)'], rows: byCategory.map((c) => [categoryLabel(c.category), centsToBirr(c.cents)]) },
  ];
}

export function ExpensesPage() {
  usePaintMark('expenses');
  const today = currentBusinessDayKey();
  const filter = useExpenseFilter();
  const { range, search } = filter;
  const list = useExpenses({ ...range, search });
  const [editing, setEditing] = useState<{ expense: Row | null; draft: ExpenseDraft } | null>(null);
  const [deleting, setDeleting] = useState<Row | null>(null);

  const recorder = (e: Row) => list.usersMap[String(e.user_id ?? '')]?.name ?? (e.user_id ? 'Unknown user' : '—');
  const total = sumCents(list.expenses.map(expenseAmount));
  const waiting = list.expenses.filter(isUnsent).length;
  const byCategory = useMemo(() => categoryTotals(list.expenses), [list.expenses]);

  const save = async (draft: ExpenseDraft) => {
    const input = inputOfDraft(draft, true);
    if (editing?.expense) await settled(services.expenses.update(editing.expense.id, input));
    else await services.expenses.create(input);
    notify.success(editing?.expense ? 'Expense updated' : 'Expense added');
    setEditing(null);
    list.reload();
  };

  const exportBook = async () => {
    const days = list.expenses.map(expenseDayKey).filter(Boolean).sort();
    try {
      await downloadWorkbook('Expenses', range.from ?? days[0] ?? today, range.to ?? days[days.length - 1] ?? today, expenseSheets(list.expenses, recorder, list.methodLabel));
    } catch (e) {
      logError('Expense export failed:', e);
      notify.error('The workbook could not be made. Try again.');
    }
  };


  return (
    <div className="flex flex-col gap-4">
      <PageHeader
        title="Expenses"
        description="Expenses recorded on this till, by every user. Expenses of other tills are not shown here."
        actions={
          <>
            <Button variant="outline" className="h-11" disabled={list.expenses.length === 0} onClick={() => void exportBook()}>
              <Download />
              Export
            </Button>
            <Button className="h-11" onClick={() => setEditing({ expense: null, draft: emptyDraft(list.methods[0]?.name ?? '') })}>
              <Plus />
              Add expense
            </Button>
          </>
        }
      />
      {filter.bar(list.reload)}
      <RetentionNote from={range.from} />
      <div className="grid gap-3 sm:grid-cols-[2fr_1fr_1fr]">
        <StatCard title="Total" value={formatCents(total)} />
        <StatCard title="Expenses" value={String(list.expenses.length)} />
        <StatCard title="Waiting to sync" value={String(waiting)} variant={waiting > 0 ? 'warning' : 'default'} />
      </div>
      {list.loading && list.expenses.length === 0 ? (
        <div className="flex flex-col gap-2" aria-busy="true" aria-label="Loading expenses">
          {[0, 1, 2, 3].map((i) => (
            <Skeleton key={i} className="h-12 w-full" />
          ))}
        </div>
      ) : list.expenses.length === 0 ? (
        <Card>
          <EmptyState icon={<Receipt />} title="No expenses" description="No expense on this till matches these filters." />
        </Card>
      ) : (
        <div className="flex flex-col gap-4">
          <Card aria-label="Totals by category" role="region">
            <CardHeader>
              <CardTitle className="text-base">By category</CardTitle>
            </CardHeader>
            <CardContent className="grid items-center gap-4 md:grid-cols-[2fr_1fr]">
              <CategoryBarChart data={byCategory.map((c) => ({ label: categoryLabel(c.category), value: centsToBirr(c.cents) }))} valueLabel="Birr" />
              <ul className="flex flex-col gap-2 text-sm">
                {byCategory.map((c) => (
                  <li key={c.category} className="flex justify-between gap-2">
                    <span>{categoryLabel(c.category)}</span>
                    <span className="font-medium tabular-nums">{formatCents(c.cents)}</span>
                  </li>
                ))}
              </ul>
            </CardContent>
          </Card>
          <Card className="min-w-0 overflow-x-auto" role="region" aria-label="Expenses list">
            <Table>
              <TableHeader>
                <TableRow>
                  <TableHead>Date and recorder</TableHead>
                  <TableHead>Category</TableHead>
                  <TableHead>Items or title</TableHead>
                  <TableHead>Paid with</TableHead>
                  <TableHead className="text-right">Amount</TableHead>
                  <TableHead className="text-right">Actions</TableHead>
                </TableRow>
              </TableHeader>
              <TableBody>
                {list.expenses.map((e) => (
                  <TableRow key={String(e.id)}>
                    <TableCell>
                      <div className="whitespace-nowrap">{expenseDayKey(e)}</div>
                      <div className="text-xs text-muted-foreground">{recorder(e)}</div>
                    </TableCell>
                    <TableCell>{categoryLabel(bookedCategory(e))}</TableCell>
                    <TableCell className="max-w-72">
                      <div className="truncate font-medium">{expenseSummary(e)}</div>
                      {(e.paid_to || e.notes) && (
                        <div className="truncate text-xs text-muted-foreground">{[e.paid_to && `Paid to ${e.paid_to}`, e.notes].filter(Boolean).join(' · ')}</div>
                      )}
                    </TableCell>
                    <TableCell>{e.payment_method ? list.methodLabel(e.payment_method) : '—'}</TableCell>
                                        <TableCell className="text-right">
                      <div className="font-medium tabular-nums whitespace-nowrap">{formatMoney(expenseAmount(e))}</div>
                      <SentBadge expense={e} />
                    </TableCell>
                    <TableCell className="text-right whitespace-nowrap">
                      <ExpenseRowActions expense={e} onEdit={() => setEditing({ expense: e, draft: draftOf(e) })} onDelete={() => setDeleting(e)} />
                    </TableCell>
                  </TableRow>
                ))}
              </TableBody>
            </Table>
          </Card>
        </div>
      )}
      <ExpenseDialog
        open={editing !== null}
        title={editing?.expense ? 'Edit Expense' : 'Add Expense'}
        description={editing?.expense ? 'Changes go to the cloud at the next sync.' : 'Recorded on this till and sent to the cloud at the next sync.'}
        initial={editing?.draft ?? emptyDraft()}
        methods={list.methods}
        full
        onSave={save}
        onClose={() => setEditing(null)}
      />
      <DeleteExpenseDialog expense={deleting} amountText={(x) => formatMoney(expenseAmount(x))} remove={list.remove} onDone={() => setDeleting(null)} />
    </div>
  );
}
