// The branch's payment methods, inactive ones too. A method is created and edited, never deleted:
// payments store its key name, so the key is fixed once made and a method leaves the pickers by
// being deactivated. The list is read again from the settings service after each change.
import { useCallback, useState } from 'react';
import { CreditCard } from 'lucide-react';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import type { PaymentMethod, PaymentMethodFields } from '../../services/settings';
import { REFERENCE_FORMATS, verificationProviderOf } from '../../cashier/public';
import { Badge } from '../../components/ui/Badge';
import { Input } from '../../components/ui/Input';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SELECT_NONE_VALUE } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';
import { TableCell, TableRow } from '../../components/ui/Table';
import { Textarea } from '../../components/ui/Textarea';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { Field, FormDialog, FormError, ListPage, RowButtons, usePageLoad, useSubmit } from '../stock/stockShared';

const KEY_NAME = /^[a-z][a-z0-9_]{0,39}$/;

interface Draft {
  name: string;
  display_name: string;
  description: string;
  is_active: boolean;
  verification_provider: string | null;
  pay_to: string;
  account_number: string;
}

// The config may arrive as JSON text, as the payment screens accept it; an edit must not blank it.
function configOf(m: PaymentMethod | null): { pay_to: string; account_number: string } {
  let c = m?.verification_config;
  if (typeof c === 'string') {
    try {
      c = JSON.parse(c);
    } catch {
      c = null;
    }
  }
  const o = c && typeof c === 'object' && !Array.isArray(c) ? (c as Record<string, unknown>) : {};
  return { pay_to: typeof o.pay_to === 'string' ? o.pay_to : '', account_number: typeof o.account_number === 'string' ? o.account_number : '' };
}

// The provider as the payment screens read it (" Telebirr" is telebirr), so the form shows and
// sends back the one they check against.
export function draftOf(m: PaymentMethod | null): Draft {
  const provider = verificationProviderOf(m);
  return {
    name: m?.name ?? '',
    display_name: m?.display_name ?? '',
    description: typeof m?.description === 'string' ? m.description : '',
    is_active: m ? m.is_active !== false && m.is_active !== 0 : true,
    verification_provider: provider,
    ...configOf(m),
  };
}

function textOf(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
}

// The cloud's rows with their texts as texts: anything else in them shows as empty.
function methodOf(m: PaymentMethod): PaymentMethod {
  return { ...m, name: textOf(m.name), display_name: textOf(m.display_name), description: textOf(m.description) };
}

// Field refusals of the form before anything is sent.
export function checkPaymentMethod(d: Draft, others: PaymentMethod[], creating: boolean): Record<string, string> {
  const errors: Record<string, string> = {};
  if (d.display_name.trim() === '') errors.display_name = 'Display name is required';
  if (creating) {
    const key = d.name.trim();
    if (!KEY_NAME.test(key)) errors.name = 'Key name must be lower case letters, digits and _ and start with a letter';
    else if (others.some((m) => String(m.name ?? '').toLowerCase() === key)) errors.name = `A payment method named ${key} already exists`;
  }
  return errors;
}

function fieldsOf(d: Draft, creating: boolean): PaymentMethodFields {
  return {
    ...(creating ? { name: d.name.trim() } : {}),
    display_name: d.display_name.trim(),
    description: d.description.trim() || null,
    is_active: d.is_active,
    verification_provider: d.verification_provider,
    verification_config: d.verification_provider ? { pay_to: d.pay_to.trim() || null, account_number: d.account_number.trim() || null } : null,
  };
}

function providerLabel(m: PaymentMethod): string {
  return REFERENCE_FORMATS.find((f) => f.key === verificationProviderOf(m))?.label ?? 'None';
}

export function PaymentMethodsPage() {
  const online = useOnlineStatus();
  const [methods, setMethods] = useState<PaymentMethod[]>([]);
  const [editing, setEditing] = useState<PaymentMethod | 'new' | null>(null);

  const load = useCallback(async () => {
    const res = await services.settings.getPaymentMethods();
    const list = res.data.data?.payment_methods;
    setMethods(Array.isArray(list) ? list.map(methodOf) : []);
  }, []);
  const loading = usePageLoad(load, online);

  return (
    <ListPage
      title="Payment Methods"
      description="How customers pay at this branch. Methods are never deleted: payments keep their key name, so a method is deactivated instead."
      addLabel="Add method"
      canAdd={online}
      onAdd={() => setEditing('new')}
      notice={<OfflineNotice />}
      empty={!loading && methods.length === 0 ? { icon: <CreditCard />, title: 'No payment methods yet', description: 'Add the ways customers pay, cash first.' } : null}
      tableLabel="Payment methods"
      heads={['Method', 'Key name', 'Verification', 'Status', 'Actions']}
      after={
        editing && (
          <MethodDialog
            method={editing === 'new' ? null : editing}
            others={methods}
            online={online}
            onClose={() => setEditing(null)}
            onSaved={async () => {
              setEditing(null);
              await load();
            }}
          />
        )
      }
    >
      {methods.map((m) => {
        const active = m.is_active !== false && m.is_active !== 0;
        return (
          <TableRow key={m.id}>
            <TableCell>
              <div className="text-base font-semibold">{m.display_name || m.name}</div>
              {m.description && <div className="text-sm text-muted-foreground">{m.description}</div>}
            </TableCell>
            <TableCell className="font-mono text-sm">{m.name}</TableCell>
            <TableCell>{providerLabel(m)}</TableCell>
            <TableCell>
              <Badge variant={active ? 'success' : 'outline'}>{active ? 'Active' : 'Inactive'}</Badge>
            </TableCell>
            <TableCell className="text-right">
              <RowButtons name={m.display_name || m.name || 'method'} disabled={!online} active={false} onEdit={() => setEditing(m)} onDeactivate={() => undefined} />
            </TableCell>
          </TableRow>
        );
      })}
    </ListPage>
  );
}

function MethodDialog({
  method,
  others,
  online,
  onClose,
  onSaved,
}: {
  method: PaymentMethod | null;
  others: PaymentMethod[];
  online: boolean;
  onClose: () => void;
  onSaved: () => Promise<void>;
}) {
  const creating = method === null;
  const [draft, setDraft] = useState<Draft>(() => draftOf(method));
  const [errors, setErrors] = useState<Record<string, string>>({});
  const { saving, submit } = useSubmit(setErrors, (m) => (/key name/i.test(m) ? 'name' : /display name/i.test(m) ? 'display_name' : null));
  const set = (patch: Partial<Draft>) => setDraft((d) => ({ ...d, ...patch }));

  const save = () => {
    const found = checkPaymentMethod(draft, others, creating);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    const fields = fieldsOf(draft, creating);
    void submit(
      (ids) => (method ? services.settings.updatePaymentMethod(method.id, fields, ids) : services.settings.createPaymentMethod(fields, ids)),
      async () => {
        notify.success(creating ? `${fields.display_name} added` : `${fields.display_name} saved`);
        await onSaved();
      },
    );
  };

  return (
    <FormDialog
      title={creating ? 'Add payment method' : `Edit ${method.display_name || method.name}`}
      description={creating ? 'The key name is stored on every payment and cannot change later.' : 'The key name is fixed: payments store it.'}
      onClose={onClose}
      onSave={save}
      saving={saving}
      disabled={!online}
    >
      <div className="grid gap-4 sm:grid-cols-2">
        <Field id="pm-display-name" label="Display name" error={errors.display_name}>
          <Input id="pm-display-name" className="h-11" value={draft.display_name} onChange={(e) => set({ display_name: e.target.value })} />
        </Field>
        <Field id="pm-name" label="Key name" error={errors.name} hint={creating ? 'Lower case, e.g. awash_bank' : undefined}>
          <Input id="pm-name" className="h-11 font-mono" value={draft.name} disabled={!creating} onChange={(e) => set({ name: e.target.value.toLowerCase() })} />
        </Field>
        <div className="sm:col-span-2">
          <Field id="pm-description" label="Description">
            <Textarea id="pm-description" value={draft.description} onChange={(e) => set({ description: e.target.value })} />
          </Field>
        </div>
        <Field id="pm-provider" label="Verification provider">
          <Select value={draft.verification_provider ?? SELECT_NONE_VALUE} onValueChange={(v) => set({ verification_provider: v === SELECT_NONE_VALUE ? null : v })}>
            <SelectTrigger id="pm-provider" className="h-11">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value={SELECT_NONE_VALUE}>None</SelectItem>
              {REFERENCE_FORMATS.map((f) => (
                <SelectItem key={f.key} value={f.key}>
                  {f.label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </Field>
        <div className="flex items-center gap-3 self-end pb-2">
          <Switch id="pm-active" checked={draft.is_active} onCheckedChange={(v) => set({ is_active: v })} />
          <label htmlFor="pm-active" className="text-sm font-medium">
            Active
          </label>
        </div>
        {draft.verification_provider && (
          <>
            <Field id="pm-pay-to" label="Receiving name">
              <Input id="pm-pay-to" className="h-11" value={draft.pay_to} onChange={(e) => set({ pay_to: e.target.value })} />
            </Field>
            <Field id="pm-account" label="Account number">
              <Input id="pm-account" className="h-11" value={draft.account_number} onChange={(e) => set({ account_number: e.target.value })} />
            </Field>
          </>
        )}
        <FormError message={errors.form} />
      </div>
    </FormDialog>
  );
}
