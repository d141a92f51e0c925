// "Record Transaction": services an organization used, deducted from its credit, beside the
// organization's payments and what each one paid for.
import { formatMoney } from '../../data/money';
import { Plus, TrendingDown } from 'lucide-react';
import type { FormEvent } from 'react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { Textarea } from '../../components/ui/Textarea';
import { CreditBalanceBadge } from './CreditBalanceBadge';
import { OrgPicker } from './OrgTopUpDialog';
import { orgPaymentRemaining, type Row } from './orgRules';
import { localDateText, txnCountText, type ServiceRow } from './useOrgTransactionForm';

export interface OrgTransactionDialogProps {
  orgs: Row[];
  txOrgId: string;
  setTxOrgId: (id: string) => void;
  txDate: string;
  setTxDate: (v: string) => void;
  txNotes: string;
  setTxNotes: (v: string) => void;
  txServices: ServiceRow[];
  txSubmitting: boolean;
  txOrgPayments: Row[];
  txOrgTransactions: Row[];
  txCreditBalance: number | null;
  openPaymentDetail: string | null;
  setOpenPaymentDetail: (id: string | null) => void;
  addServiceRow: () => void;
  removeServiceRow: (index: number) => void;
  updateServiceRow: (index: number, field: keyof ServiceRow, value: string) => void;
  txTotal: number;
  onSubmit: () => void;
}

function withNotes(date: unknown, notes: unknown): string {
  const d = localDateText(date);
  return typeof notes === 'string' && notes !== '' ? `${d} · ${notes}` : d;
}

function PaymentEntry({ payment, transactions, open, onToggle }: { payment: Row; transactions: Row[]; open: boolean; onToggle: () => void }) {
  const { linked } = orgPaymentRemaining(payment, transactions);
  return (
    <li className="rounded-lg border">
      <button type="button" aria-expanded={open} className="flex min-h-11 w-full items-center gap-2 px-3 py-2 text-left" onClick={onToggle}>
        <span className="min-w-0 flex-1">
          <span className="block font-semibold text-success tabular-nums">{formatMoney(payment.amount)}</span>
          <span className="block truncate text-xs text-muted-foreground">{withNotes(payment.payment_date, payment.notes)}</span>
        </span>
        {linked.length > 0 && <Badge variant="secondary">{txnCountText(linked.length)}</Badge>}
        <span aria-hidden className="text-xs text-muted-foreground">
          {open ? '▲' : '▼'}
        </span>
      </button>
      {open && (
        <div className="space-y-2 border-t px-3 py-2 text-sm">
          {linked.length === 0 ? (
            <p className="text-muted-foreground">No transactions linked to this payment.</p>
          ) : (
            linked.map((t, i) => (
              <div key={String(t.id ?? i)} className="space-y-1">
                <div className="flex items-center justify-between gap-2">
                  <span className="text-muted-foreground">{withNotes(t.transaction_date, t.notes)}</span>
                  <span className="font-medium text-destructive tabular-nums">{`\u2212${formatMoney(t.total_amount)}`}</span>
                </div>
                {(Array.isArray(t.services) ? t.services : []).map((s: Row, j: number) => (
                  <div key={j} className="flex justify-between gap-2 pl-4 text-xs text-muted-foreground">
                    <span>{String(s?.description ?? '')}</span>
                    <span className="tabular-nums">{formatMoney(s?.cost)}</span>
                  </div>
                ))}
              </div>
            ))
          )}
        </div>
      )}
    </li>
  );
}

export function OrgTransactionDialog(p: OrgTransactionDialogProps) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!p.txSubmitting && p.txOrgId) p.onSubmit();
  };
  const several = p.txServices.length > 1;
  return (
    <div className="grid grid-cols-1 gap-4 2xl:grid-cols-[minmax(0,1fr)_380px]">
      <Card>
        <CardHeader>
          <CardTitle className="flex items-center gap-2">
            <TrendingDown className="size-5 text-destructive" aria-hidden />
            Record Service Transaction
          </CardTitle>
          <CardDescription>Deduct services used from the organization's credit balance.</CardDescription>
        </CardHeader>
        <CardContent>
          <form noValidate onSubmit={submit} className="space-y-4">
            <OrgPicker id="tx-org" orgs={p.orgs} value={p.txOrgId} onChange={p.setTxOrgId} withBalance />
            {p.txOrgId && p.txCreditBalance !== null && (
              <p className="flex items-center gap-2 text-sm">
                Available credit: <CreditBalanceBadge balance={p.txCreditBalance} />
              </p>
            )}
            <div className="space-y-2">
              <Label htmlFor="tx-date">Transaction Date</Label>
              <Input id="tx-date" type="date" className="h-11" value={p.txDate} onChange={(e) => p.setTxDate(e.target.value)} />
            </div>
            <fieldset className="space-y-2">
              <legend className="text-sm font-medium">Services Used *</legend>
              {p.txServices.map((row, i) => (
                <div key={i} className="flex items-center gap-2">
                  <Input
                    aria-label={`Service ${i + 1} description`}
                    className="h-11 flex-1"
                    placeholder="Service description..."
                    value={row.description}
                    onChange={(e) => p.updateServiceRow(i, 'description', e.target.value)}
                  />
                  <Input
                    aria-label={`Service ${i + 1} cost`}
                    type="text"
                    inputMode="decimal"
                    className="h-11 w-32"
                    placeholder="Cost"
                    value={row.cost}
                    onChange={(e) => p.updateServiceRow(i, 'cost', e.target.value)}
                  />
                  {several && (
                    <Button type="button" variant="ghost" className="size-11" aria-label={`Remove service ${i + 1}`} onClick={() => p.removeServiceRow(i)}>
                      ✕
                    </Button>
                  )}
                </div>
              ))}
              <Button type="button" variant="outline" className="h-11" onClick={p.addServiceRow}>
                <Plus className="size-4" aria-hidden />
                Add service
              </Button>
            </fieldset>
            <div className="space-y-2">
              <Label htmlFor="tx-notes">Notes (optional)</Label>
              <Textarea id="tx-notes" rows={2} placeholder="Any additional context..." value={p.txNotes} onChange={(e) => p.setTxNotes(e.target.value)} />
            </div>
            <div className="flex items-center justify-between border-t pt-3 text-sm">
              <span className="font-medium">Total deduction</span>
              <span className="font-semibold text-destructive tabular-nums" aria-label="Total deduction">
                {formatMoney(p.txTotal)}
              </span>
            </div>
            <Button type="submit" className="h-11 w-full" disabled={p.txSubmitting || !p.txOrgId}>
              {p.txSubmitting ? 'Recording...' : 'Record Transaction'}
            </Button>
          </form>
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle className="text-base">Payment History</CardTitle>
        </CardHeader>
        <CardContent>
          {!p.txOrgId ? (
            <p className="text-sm text-muted-foreground">Select an organization to see payment history.</p>
          ) : p.txOrgPayments.length === 0 ? (
            <p className="text-sm text-muted-foreground">No payments recorded yet.</p>
          ) : (
            <ul className="space-y-2" aria-label="Payment History">
              {p.txOrgPayments.map((pay, i) => {
                const id = String(pay.id ?? `row-${i}`);
                const open = p.openPaymentDetail === id;
                return (
                  <PaymentEntry
                    key={id}
                    payment={pay}
                    transactions={p.txOrgTransactions}
                    open={open}
                    onToggle={() => p.setOpenPaymentDetail(open ? null : id)}
                  />
                );
              })}
            </ul>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
