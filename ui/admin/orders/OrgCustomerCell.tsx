// Who an organization order is for, as entered at the till: name, phone and notes.
import type { Row } from './orgRules';

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '';
}

export function OrgCustomerCell({ order }: { order: Row }) {
  const meta = order && typeof order.meta === 'object' && order.meta !== null ? order.meta : {};
  const name = text(meta.org_customer_name);
  const phone = text(meta.org_customer_phone);
  const notes = text(meta.org_customer_notes);
  if (!name && !phone && !notes) return <span className="text-muted-foreground">—</span>;
  return (
    <div className="min-w-0 space-y-0.5">
      {name && <div className="font-medium">{name}</div>}
      {phone && <div className="text-xs text-muted-foreground">{phone}</div>}
      {notes && (
        <div className="max-w-[180px] truncate text-xs text-muted-foreground italic" title={notes}>
          {notes}
        </div>
      )}
    </div>
  );
}
