// Creating or editing an account. Everything is checked here before it is sent; on an edit an
// empty password or PIN leaves the saved one as it is.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../../components/ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { Label } from '../../components/ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { OWN_ROLE_REFUSED, checkAccount, type Account, type AccountDraft, type AccountErrors } from './accountRules';
import { Field } from './Field';
import { ErrorLine } from './StaffListParts';
import type { RoleChoice } from './staffData';

function draftOf(target: Account | null | undefined, roles: RoleChoice[]): AccountDraft {
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    username: text(target?.username),
    full_name: text(target?.full_name) || text(target?.name),
    phone: text(target?.phone),
    role: text(target?.role) || (roles.some((r) => r.name === 'cashier') ? 'cashier' : (roles[0]?.name ?? '')),
    password: '',
    pin: '',
  };
}

export interface UserFormDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The account edited; none to create one.
  target: Account | null;
  me: Account | null;
  accounts: Account[];
  roles: RoleChoice[];
  // Sends the checked body; resolves to an error text when the cloud refused it.
  onSubmit: (payload: Record<string, string>) => Promise<string | null>;
}

export function UserFormDialog({ open, onOpenChange, target, me, accounts, roles, onSubmit }: UserFormDialogProps) {
  const [draft, setDraft] = useState<AccountDraft>(() => draftOf(target, roles));
  const [errors, setErrors] = useState<AccountErrors>({});
  const [saving, setSaving] = useState(false);
  const editing = !!target;
  const ownAccount = editing && !!me && String(me.id) === String(target?.id);

  // A fresh form each time the dialog opens; a list read again meanwhile (the change feed) leaves
  // what is being typed alone.
  const rolesNow = useRef(roles);
  rolesNow.current = roles;
  useEffect(() => {
    if (open) {
      setDraft(draftOf(target, rolesNow.current));
      setErrors({});
    }
  }, [open, target]);
  useEffect(() => {
    if (roles.length > 0) setDraft((d) => (d.role ? d : { ...d, role: draftOf(null, roles).role }));
  }, [roles]);

  // A role the list no longer offers (or one set elsewhere) still shows as chosen.
  const choices = draft.role && !roles.some((r) => r.name === draft.role) ? [...roles, { name: draft.role, label: draft.role }] : roles;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const { errors: found, payload } = checkAccount(draft, { target, me, accounts, roles: choices.map((r) => r.name) });
    setErrors(found);
    if (!payload) return;
    setSaving(true);
    try {
      const refused = await onSubmit(payload);
      if (refused) setErrors({ form: refused });
    } finally {
      setSaving(false);
    }
  };

  const set = (k: keyof AccountDraft) => (v: string) => setDraft((d) => ({ ...d, [k]: v }));
  const secretHint = editing ? 'Leave empty to keep the current one' : undefined;

  return (
    <Dialog open={open} onOpenChange={(next) => !saving && onOpenChange(next)}>
      <DialogContent className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>{editing ? 'Edit user' : 'Add user'}</DialogTitle>
          <DialogDescription>
            {editing ? 'Change the account’s details. The tills pick the change up with their next pull.' : 'A new staff account. Give it a password, a 4-digit PIN, or both.'}
          </DialogDescription>
        </DialogHeader>
        <form className="space-y-4" onSubmit={submit} noValidate aria-label={editing ? 'Edit user' : 'Add user'}>
          <fieldset disabled={saving} className="grid gap-4 sm:grid-cols-2">
            <Field id="user-username" label="Username" value={draft.username} onChange={set('username')} error={errors.username} autoComplete="off" />
            <Field id="user-full-name" label="Full name" value={draft.full_name} onChange={set('full_name')} error={errors.full_name} autoComplete="off" />
            <Field id="user-phone" label="Phone" type="tel" value={draft.phone} onChange={set('phone')} error={errors.phone} autoComplete="off" />
            <div className="space-y-2">
              <Label htmlFor="user-role">Role</Label>
              <Select value={draft.role} onValueChange={set('role')} disabled={ownAccount}>
                <SelectTrigger id="user-role" className="h-11" aria-invalid={errors.role ? true : undefined}>
                  <SelectValue placeholder="Choose a role" />
                </SelectTrigger>
                <SelectContent>
                  {choices.map((r) => (
                    <SelectItem key={r.name} value={r.name}>
                      {r.label}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
              {errors.role ? (
                <p className="text-sm text-destructive">{errors.role}</p>
              ) : ownAccount ? (
                <p className="text-xs text-muted-foreground">{OWN_ROLE_REFUSED}</p>
              ) : null}
            </div>
            <Field id="user-password" label="Password" type="password" value={draft.password} onChange={set('password')} error={errors.password} hint={secretHint} autoComplete="new-password" />
            <Field
              id="user-pin"
              label="PIN (4 digits)"
              type="password"
              inputMode="numeric"
              maxLength={4}
              value={draft.pin}
              onChange={set('pin')}
              error={errors.pin}
              hint={secretHint}
              autoComplete="off"
            />
          </fieldset>
          <ErrorLine text={errors.form} />
          <DialogFooter>
            <Button type="button" variant="outline" size="lg" disabled={saving} onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" size="lg" disabled={saving}>
              {saving ? 'Saving…' : editing ? 'Save changes' : 'Create user'}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
