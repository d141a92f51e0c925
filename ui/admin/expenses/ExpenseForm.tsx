// The fields of one expense, for the cashier's entry card and for both pages' dialogs. `full`
// adds what the back office records beside the items: category, one amount with a title, paid to.
import { useEffect, useState } from 'react';
import { Button } from '../../components/ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { OptionSelect, SELECT_NONE_VALUE } from '../../components/ui/Select';
import { Tabs, TabsList, TabsTrigger } from '../../components/ui/Tabs';
import { Textarea } from '../../components/ui/Textarea';
import { failureMessage } from '../../data/apiClient';
import { ExpenseItemsEditor, type PaymentMethodOption } from '../../cashier/public';
import { CATEGORY_OPTIONS, draftProblem, rowsTotal, type ExpenseDraft } from './expenseRules';

export interface ExpenseFieldsProps {
  draft: ExpenseDraft;
  onChange: (draft: ExpenseDraft) => void;
  methods: PaymentMethodOption[];
  full: boolean;
  disabled?: boolean;
  idPrefix: string;
}

export function ExpenseFields({ draft, onChange, methods, full, disabled = false, idPrefix }: ExpenseFieldsProps) {
  const set = (patch: Partial<ExpenseDraft>) => onChange({ ...draft, ...patch });
  const methodOptions = [
    ...(draft.payment_method === '' ? [{ value: SELECT_NONE_VALUE, label: 'Choose a method' }] : []),
    ...methods.map((m) => ({ value: m.name, label: m.display_name })),
    // A stored method no longer offered stays readable.
    ...(draft.payment_method && !methods.some((m) => m.name === draft.payment_method) ? [{ value: draft.payment_method, label: draft.payment_method }] : []),
  ];
  return (
    <div className="flex flex-col gap-4">
      {full && (
        <div className="grid gap-4 sm:grid-cols-2">
          <div className="flex flex-col gap-2">
            <Label>Category</Label>
            <OptionSelect
              label="Category"
              value={draft.category || SELECT_NONE_VALUE}
              options={[...(draft.category ? [] : [{ value: SELECT_NONE_VALUE, label: 'Choose a category' }]), ...CATEGORY_OPTIONS]}
              onChange={(v) => set({ category: v === SELECT_NONE_VALUE ? '' : v })}
            />
          </div>
          <div className="flex flex-col gap-2">
            <Label htmlFor={`${idPrefix}-paid-to`}>Paid to</Label>
            <Input id={`${idPrefix}-paid-to`} className="h-11" value={draft.paid_to} disabled={disabled} onChange={(e) => set({ paid_to: e.target.value })} />
          </div>
        </div>
      )}
      {full && (
        <Tabs value={draft.byItems ? 'items' : 'amount'} onValueChange={(v) => set({ byItems: v === 'items' })}>
          <TabsList aria-label="Entered as">
            <TabsTrigger value="items" disabled={disabled}>
              Items
            </TabsTrigger>
            <TabsTrigger value="amount" disabled={disabled}>
              One amount
            </TabsTrigger>
          </TabsList>
        </Tabs>
      )}
      {!full || draft.byItems ? (
        <ExpenseItemsEditor rows={draft.rows} onChange={(rows) => set({ rows })} total={rowsTotal(draft.rows)} disabled={disabled} />
      ) : (
        <div className="grid gap-4 sm:grid-cols-[1fr_10rem]">
          <div className="flex flex-col gap-2">
            <Label htmlFor={`${idPrefix}-title`}>Title</Label>
            <Input id={`${idPrefix}-title`} className="h-11" value={draft.title} disabled={disabled} onChange={(e) => set({ title: e.target.value })} />
          </div>
          <div className="flex flex-col gap-2">
            <Label htmlFor={`${idPrefix}-amount`}>Amount (Birr)</Label>
            <Input
              id={`${idPrefix}-amount`}
              type="text"
              inputMode="decimal"
              className="h-11 text-right tabular-nums"
              value={draft.amount}
              disabled={disabled}
              onChange={(e) => set({ amount: e.target.value })}
            />
          </div>
        </div>
      )}
      <div className="grid gap-4 sm:grid-cols-2">
        <div className="flex flex-col gap-2">
          <Label>Paid with</Label>
          <OptionSelect
            label="Paid with"
            value={draft.payment_method || SELECT_NONE_VALUE}
            options={methodOptions}
            onChange={(v) => set({ payment_method: v === SELECT_NONE_VALUE ? '' : v })}
          />
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor={`${idPrefix}-notes`}>{full ? 'Notes' : 'Note'}</Label>
          <Textarea id={`${idPrefix}-notes`} rows={2} value={draft.notes} disabled={disabled} onChange={(e) => set({ notes: e.target.value })} />
        </div>
      </div>
    </div>
  );
}

export interface ExpenseDialogProps {
  open: boolean;
  title: string;
  description: string;
  initial: ExpenseDraft;
  methods: PaymentMethodOption[];
  full: boolean;
  // Rejects with the service's refusal, which the dialog shows and keeps the draft for.
  onSave: (draft: ExpenseDraft) => Promise<void>;
  onClose: () => void;
}

export function ExpenseDialog({ open, title, description, initial, methods, full, onSave, onClose }: ExpenseDialogProps) {
  const [draft, setDraft] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (open) {
      setDraft(initial);
      setError(null);
    }
  }, [open, initial]);

  const save = async () => {
    const problem = draftProblem(draft, full);
    if (problem) return setError(problem);
    setSaving(true);
    setError(null);
    try {
      await onSave(draft);
    } catch (e) {
      setError(failureMessage(e) ?? 'The expense could not be saved. Try again.');
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !saving && onClose()}>
      <DialogContent className="max-w-2xl">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <ExpenseFields draft={draft} onChange={setDraft} methods={methods} full={full} disabled={saving} idPrefix="expense-dialog" />
        {error && (
          <p role="alert" className="text-sm font-medium text-destructive">
            {error}
          </p>
        )}
        <DialogFooter>
          <Button type="button" variant="outline" className="h-11" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button type="button" className="h-11" disabled={saving} onClick={() => void save()}>
            {saving ? 'Saving…' : 'Save'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
