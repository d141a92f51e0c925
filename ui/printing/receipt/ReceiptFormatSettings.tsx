// The receipt format form: every change is handed up at once (the page stores it).
import { useState, type ReactNode } from 'react';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { Checkbox } from '../../components/ui/Checkbox';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { NumberInput } from '../../components/ui/NumberInput';
import { formNumber, type ReceiptFlag, type ReceiptFormat, type ReceiptNumber, type ReceiptText } from './receiptFormat';

export interface ReceiptFormatSettingsProps {
  format: ReceiptFormat;
  onChange: (next: ReceiptFormat) => void;
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <fieldset className="space-y-3">
      <legend className="pb-1 text-sm font-semibold">{title}</legend>
      <div className="grid gap-3 sm:grid-cols-2">{children}</div>
    </fieldset>
  );
}

export function ReceiptFormatSettings({ format, onChange }: ReceiptFormatSettingsProps) {
  // A number field being cleared stores 0 at once but stays empty until it is left.
  const [cleared, setCleared] = useState<ReceiptNumber | null>(null);
  const set = <K extends keyof ReceiptFormat>(key: K, value: ReceiptFormat[K]) => onChange({ ...format, [key]: value });

  const text = (key: ReceiptText, label: string) => (
    <div className="space-y-1.5">
      <Label htmlFor={`rf-${key}`}>{label}</Label>
      <Input id={`rf-${key}`} className="h-11" value={format[key]} onChange={(e) => set(key, e.target.value)} />
    </div>
  );
  const flag = (key: ReceiptFlag, label: string) => (
    <label htmlFor={`rf-${key}`} className="flex min-h-11 cursor-pointer items-center gap-3 rounded-md border px-3">
      <Checkbox id={`rf-${key}`} className="size-5" checked={format[key]} onCheckedChange={(v) => set(key, v === true)} />
      <span className="text-sm">{label}</span>
    </label>
  );
  const number = (key: ReceiptNumber, label: string, max: number | undefined, step: number, decimals: number) => (
    <div className="space-y-1.5">
      <Label htmlFor={`rf-${key}`}>{label}</Label>
      <NumberInput
        id={`rf-${key}`}
        className="h-11"
        value={cleared === key ? null : format[key]}
        min={0}
        max={max}
        step={step}
        decimals={decimals}
        onValueChange={(v) => {
          setCleared(v === null ? key : null);
          set(key, formNumber(v, 0, max));
        }}
        onBlur={() => setCleared(null)}
      />
    </div>
  );

  return (
    <Card>
      <CardHeader>
        <CardTitle className="text-lg">Receipt Format Settings</CardTitle>
      </CardHeader>
      <CardContent className="space-y-6">
        <Group title="Business Information">
          {text('businessName', 'Business Name')}
          {text('businessAddress', 'Business Address')}
          {text('businessPhone', 'Business Phone')}
          {text('businessEmail', 'Business Email')}
        </Group>
        <Group title="Receipt Information">
          {flag('showReceiptNumber', 'Show Receipt Number')}
          {flag('showDate', 'Show Date')}
          {flag('showTime', 'Show Time')}
        </Group>
        <Group title="Transaction Details">
          {flag('showOrderNumber', 'Show Order Number')}
          {flag('showTableNumber', 'Show Table Number')}
          {flag('showCashierName', 'Show Cashier Name')}
          {flag('showCustomerInfo', 'Show Customer Info')}
        </Group>
        <Group title="Financial Details">
          {flag('showSubtotal', 'Show Subtotal')}
          {flag('showServiceCharge', 'Show Service Charge')}
          {flag('showTax', 'Show Tax')}
          {flag('showDiscount', 'Show Discount')}
          {number('serviceChargeRate', 'Service Charge Rate (%)', 100, 0.1, 1)}
          {number('taxRate', 'Tax Rate (%)', 100, 0.1, 1)}
          {number('discountAmount', `Discount Amount (${format.currency})`, undefined, 0.01, 2)}
        </Group>
        <Group title="Payment Details">
          {flag('showPaymentMethod', 'Show Payment Method')}
          {flag('showTransactionRef', 'Show Transaction Reference')}
        </Group>
        <Group title="Footer">
          {text('receiptFooter', 'Receipt Footer Message')}
          {text('showRefundPolicy', 'Refund Policy')}
          {flag('showSignature', 'Show Signature Lines')}
        </Group>
        <Group title="Currency">{text('currency', 'Currency Symbol')}</Group>
      </CardContent>
    </Card>
  );
}
