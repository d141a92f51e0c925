// "Add Payment": a credit top-up for one organization (an inline card, not a modal). The form
// skips the browser's own checks so a refused amount gets our message.
import { formatMoney } from '../../data/money';
import { TrendingUp } from 'lucide-react';
import type { FormEvent } from 'react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { Textarea } from '../../components/ui/Textarea';
import { isPickerOrg, type Row } from './orgRules';

function idText(org: Row): string {
  const id = org.id;
  return typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id)) ? String(id) : '';
}

// The organizations the ledger pickers offer, in the list's order; rows without an id cannot be chosen.
export function pickerOrgs(orgs: Row[]): Row[] {
  return orgs.filter((o) => isPickerOrg(o) && idText(o) !== '');
}

export function OrgPicker({
  id,
  orgs,
  value,
  onChange,
  withBalance = false,
}: {
  id: string;
  orgs: Row[];
  value: string;
  onChange: (id: string) => void;
  withBalance?: boolean;
}) {
  return (
    <div className="space-y-2">
      <Label htmlFor={id}>Organization *</Label>
      <Select value={value} onValueChange={onChange}>
        <SelectTrigger id={id} className="h-11">
          <SelectValue placeholder="Select organization" />
        </SelectTrigger>
        <SelectContent>
          {pickerOrgs(orgs).map((o) => (
            <SelectItem key={idText(o)} value={idText(o)}>
              {String(o.name ?? '')}
              {withBalance && (
                <>
                  {' — '}
                  <span className="text-muted-foreground">{formatMoney(o.credit_balance ?? 0)}</span>
                </>
              )}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  );
}

export interface OrgTopUpDialogProps {
  orgs: Row[];
  payOrgId: string;
  setPayOrgId: (id: string) => void;
  payAmount: string;
  setPayAmount: (v: string) => void;
  payDate: string;
  setPayDate: (v: string) => void;
  payNotes: string;
  setPayNotes: (v: string) => void;
  paySubmitting: boolean;
  onSubmit: () => void;
}

export function OrgTopUpDialog(p: OrgTopUpDialogProps) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!p.paySubmitting) p.onSubmit();
  };
  return (
    <Card className="max-w-xl">
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <TrendingUp className="size-5 text-success" aria-hidden />
          Add Credit Payment
        </CardTitle>
        <CardDescription>Top up an organization's credit balance.</CardDescription>
      </CardHeader>
      <CardContent>
        <form noValidate onSubmit={submit} className="space-y-4">
          <OrgPicker id="topup-org" orgs={p.orgs} value={p.payOrgId} onChange={p.setPayOrgId} withBalance />
          <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
            <div className="space-y-2">
              <Label htmlFor="topup-amount">Amount (Birr) *</Label>
              <Input
                id="topup-amount"
                type="text"
                inputMode="decimal"
                className="h-11"
                placeholder="e.g. 5000"
                value={p.payAmount}
                onChange={(e) => p.setPayAmount(e.target.value)}
              />
            </div>
            <div className="space-y-2">
              <Label htmlFor="topup-date">Payment Date</Label>
              <Input id="topup-date" type="date" className="h-11" value={p.payDate} onChange={(e) => p.setPayDate(e.target.value)} />
            </div>
          </div>
          <div className="space-y-2">
            <Label htmlFor="topup-notes">Notes (optional)</Label>
            <Textarea id="topup-notes" rows={2} placeholder="Bank transfer ref, etc." value={p.payNotes} onChange={(e) => p.setPayNotes(e.target.value)} />
          </div>
          <Button type="submit" className="h-11 w-full" disabled={p.paySubmitting}>
            {p.paySubmitting ? 'Adding...' : 'Add Payment'}
          </Button>
        </form>
      </CardContent>
    </Card>
  );
}
