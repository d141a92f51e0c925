// The receipt as it will print, on screen.
import { formatMoney } from '../../data/money';
import { Receipt } from 'lucide-react';
import { EmptyState } from '../../components/ui/EmptyState';
import { DEMO_NOTE, type ReceiptPreviewModel } from './receiptView';

export function ReceiptPreview({ model, loading }: { model: ReceiptPreviewModel | null; loading?: boolean }) {
  if (loading) return <p className="py-12 text-center text-muted-foreground">Loading order details...</p>;
  if (!model) return <EmptyState icon={<Receipt />} title="Select a payment or order to preview receipt" />;
  return (
    <div data-testid="receipt-preview" className="mx-auto w-full max-w-sm rounded-md border bg-white p-5 font-mono text-sm text-black shadow-inner">
      <div className="space-y-0.5 text-center">
        {model.header.map((t, i) => (
          <p key={i} className={i === 0 ? 'text-base font-bold' : ''}>
            {t}
          </p>
        ))}
      </div>
      {(model.date || model.time) && (
        <div className="mt-3 space-y-0.5 border-t border-dashed border-black pt-2">
          {model.date && <Line label="Date:" value={model.date} />}
          {model.time && <Line label="Time:" value={model.time} />}
        </div>
      )}
      <div className="mt-3 border-t border-dashed border-black pt-2">
        {model.items.length > 0 ? (
          <table className="w-full">
            <thead>
              <tr className="text-left">
                <th className="font-semibold">Item</th>
                <th className="text-right font-semibold">Qty</th>
                <th className="text-right font-semibold">Price</th>
                <th className="text-right font-semibold">Total</th>
              </tr>
            </thead>
            <tbody>
              {model.items.map((i, n) => (
                <tr key={n}>
                  <td className="pr-2">{i.name}</td>
                  <td className="text-right tabular-nums">{i.quantity}</td>
                  <td className="text-right tabular-nums">{formatMoney(i.unitPrice, { unit: '' })}</td>
                  <td className="text-right tabular-nums">{formatMoney(i.subtotal, { unit: '' })}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <Line label="Amount:" value={model.amount ?? ''} />
        )}
      </div>
      <div className="mt-3 space-y-0.5 border-t border-dashed border-black pt-2">
        {model.lines.map((l) => (
          <Line key={l.label} label={l.label} value={l.value} strong={l.total} />
        ))}
      </div>
      <div className="mt-3 space-y-1 border-t border-dashed border-black pt-2 text-center">
        {model.footer.trim() && <p>{model.footer}</p>}
        <p className="text-xs">{DEMO_NOTE}</p>
        {model.refundPolicy.trim() && <p className="text-xs">{model.refundPolicy}</p>}
        {model.signature && <p className="mx-auto mt-8 w-3/4 border-t border-black pt-1 text-xs">Cashier Signature</p>}
        {model.paidAt && <p className="text-xs">Paid: {model.paidAt}</p>}
      </div>
    </div>
  );
}

function Line({ label, value, strong }: { label: string; value: string; strong?: boolean }) {
  return (
    <div className={strong ? 'flex justify-between gap-2 text-base font-bold' : 'flex justify-between gap-2'}>
      <span>{label}</span>
      <span className="tabular-nums">{value}</span>
    </div>
  );
}
