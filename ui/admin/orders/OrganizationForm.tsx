// The add/edit dialog of an organization. E-mail and notes have no input here but travel with
// the form, so an edit sends back what is stored.
import type { Dispatch, FormEvent, SetStateAction } from 'react';
import { Button } from '../../components/ui/Button';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import type { OrganizationErrors } from '../../services/organizations';
import type { OrganizationFormState } from './useOrganizations';
import type { Row } from './orgRules';

export interface OrganizationFormProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  selected: Row | null;
  form: OrganizationFormState;
  setForm: Dispatch<SetStateAction<OrganizationFormState>>;
  // Why the last save was refused, by field; an edit of the field clears its sentence.
  errors?: OrganizationErrors;
  setErrors?: Dispatch<SetStateAction<OrganizationErrors>>;
  saving: boolean;
  onSubmit: () => void;
}

type Field = 'name' | 'contact_name' | 'phone' | 'address';

export function OrganizationForm({ open, onOpenChange, selected, form, setForm, errors = {}, setErrors, saving, onSubmit }: OrganizationFormProps) {
  const input = (field: Field, id: string, placeholder?: string, type?: string) => (
    <>
      <Input
        id={id}
        type={type}
        className="h-11"
        value={form[field]}
        placeholder={placeholder}
        aria-invalid={errors[field] ? true : undefined}
        aria-describedby={errors[field] ? `${id}-error` : undefined}
        onChange={(e) => {
          const value = e.target.value;
          setForm((f) => ({ ...f, [field]: value }));
          if (errors[field]) setErrors?.(({ [field]: _fixed, ...rest }) => rest);
        }}
      />
      {errors[field] && (
        <p id={`${id}-error`} className="text-sm text-destructive">
          {errors[field]}
        </p>
      )}
    </>
  );
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!saving) onSubmit();
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="sm:max-w-lg">
        <form onSubmit={submit} className="space-y-4">
          <DialogHeader>
            <DialogTitle>{selected ? 'Edit Organization' : 'Add Organization'}</DialogTitle>
          </DialogHeader>
          <div className="space-y-2">
            <Label htmlFor="org-name">Name *</Label>
            {input('name', 'org-name', 'Acme Corporation')}
          </div>
          <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
            <div className="space-y-2">
              <Label htmlFor="org-contact">Contact name</Label>
              {input('contact_name', 'org-contact')}
            </div>
            <div className="space-y-2">
              <Label htmlFor="org-phone">Phone</Label>
              {input('phone', 'org-phone', undefined, 'tel')}
            </div>
          </div>
          <div className="space-y-2">
            <Label htmlFor="org-address">Address</Label>
            {input('address', 'org-address')}
          </div>
          <DialogFooter>
            <Button type="button" variant="outline" className="h-11" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" className="h-11" disabled={saving}>
              {saving ? 'Saving...' : selected ? 'Save changes' : 'Create'}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
