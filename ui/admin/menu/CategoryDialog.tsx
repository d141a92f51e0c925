// Creating or editing a main category or a category: name, slug, order, active (and for a
// category, its main category, which is the department its items print in).
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { Input } from '../../components/ui/Input';
import { NumberInput } from '../../components/ui/NumberInput';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';
import { services } from '../../data/serviceRegistry';
import type { Json } from '../../services/cloudPayload';
import { checkCategory, slugFrom } from '../../services/menuRules';
import { DialogActions, DialogForm, Field, FormError, fieldAria } from './Field';
import { useChangeForm, type ChangeDialogProps } from './useChangeForm';

export type CategoryKind = 'main' | 'category';

interface CategoryForm {
  name: string;
  slug: string;
  display_order: number | null;
  is_active: boolean;
  main_category_id: string;
}

function formOf(record: Json | null): CategoryForm {
  return {
    name: String(record?.name ?? ''),
    slug: String(record?.slug ?? ''),
    display_order: typeof record?.display_order === 'number' ? record.display_order : null,
    is_active: record ? record.is_active !== false : true,
    main_category_id: String(record?.main_category_id ?? ''),
  };
}

const CATEGORY_FIELDS = new Set(['name', 'slug', 'display_order', 'main_category_id']);

export interface CategoryDialogProps extends ChangeDialogProps {
  kind: CategoryKind;
  record: Json | null;
}

export function CategoryDialog({ open, kind, record, data, onOpenChange, onSaved }: CategoryDialogProps) {
  const { form, setForm, errors, formError, busy, run, clearError } = useChangeForm<CategoryForm>(open, `${kind}:${String(record?.id ?? '')}`, () => formOf(record));
  const main = kind === 'main';
  const noun = main ? 'main category' : 'category';


  const set = <K extends keyof CategoryForm>(key: K, value: CategoryForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    clearError(key);
  };

  const submit = async () => {
    const fields: Json = { name: form.name, slug: form.slug, display_order: form.display_order, is_active: form.is_active };
    if (!main) fields.main_category_id = form.main_category_id;
    const ctx = { siblings: main ? data.mains : data.categories, mains: main ? null : data.mains, selfId: record ? String(record.id) : null };
    const { errors: found } = checkCategory(fields, ctx, record !== null);
    const menu = services.menu;
    const done = await run(
      found,
      (ids) => {
        if (record) return main ? menu.updateMainCategory(record.id, fields, { changeId: ids.changeId }) : menu.updateCategory(record.id, fields, { changeId: ids.changeId });
        return main ? menu.createMainCategory(fields, ids) : menu.createCategory(fields, ids);
      },
      record ? 'Category updated' : 'Category created',
      (field) => CATEGORY_FIELDS.has(field),
    );
    if (done) {
      onSaved();
      onOpenChange(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !busy && onOpenChange(o)}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{record ? `Edit ${String(record.name)}` : `New ${noun}`}</DialogTitle>
          <DialogDescription>
            {main ? 'Main categories group the menu and name the department tickets print for.' : 'Categories group items on the order screen.'}
          </DialogDescription>
        </DialogHeader>
        <DialogForm className="grid gap-4" onSubmit={() => void submit()}>
          <Field id="category-name" label="Name" error={errors.name}>
            <Input {...fieldAria('category-name', errors.name)} value={form.name} onChange={(e) => set('name', e.target.value)} autoFocus />
          </Field>
          <Field id="category-slug" label="Slug" hint={record ? undefined : `Left empty: ${slugFrom(form.name) || 'from the name'}`} error={errors.slug}>
            <Input {...fieldAria('category-slug', errors.slug)} value={form.slug} onChange={(e) => set('slug', e.target.value)} placeholder={slugFrom(form.name)} />
          </Field>
          {!main && (
            <Field id="category-main" label="Main category" error={errors.main_category_id}>
              <Select value={form.main_category_id || undefined} onValueChange={(v) => set('main_category_id', v)}>
                <SelectTrigger {...fieldAria('category-main', errors.main_category_id)}>
                  <SelectValue placeholder="Choose a main category" />
                </SelectTrigger>
                <SelectContent>
                  {data.mains.map((m) => (
                    <SelectItem key={String(m.id)} value={String(m.id)}>
                      {String(m.name)}
                      {m.is_active === false ? ' (inactive)' : ''}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </Field>
          )}
          <Field id="category-order" label="Order" hint="Lower numbers come first; empty puts it last" error={errors.display_order}>
            <NumberInput {...fieldAria('category-order', errors.display_order)} value={form.display_order} onValueChange={(v) => set('display_order', v)} min={0} />
          </Field>
          <div className="flex items-center gap-3">
            <Switch id="category-active" checked={form.is_active} onCheckedChange={(v) => set('is_active', v)} />
            <label htmlFor="category-active" className="text-sm font-medium">
              Active
            </label>
          </div>
          <FormError message={formError} />
          <DialogActions busy={busy} submitLabel={record ? 'Save changes' : `Create ${noun}`} onCancel={() => onOpenChange(false)} />
        </DialogForm>
      </DialogContent>
    </Dialog>
  );
}
