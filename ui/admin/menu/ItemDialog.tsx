// Creating or editing a menu item: name, price, category, codes, the notes waiters pick from,
// and whether it is on the menu.
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { Input } from '../../components/ui/Input';
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';
import { Textarea } from '../../components/ui/Textarea';
import { services } from '../../data/serviceRegistry';
import type { MenuItem } from '../../services/menu';
import { MENU_LIMITS, checkMenuItem } from '../../services/menuRules';
import { DialogActions, DialogForm, Field, FormError, fieldAria } from './Field';
import { categoryIdOf } from './menuView';
import type { MenuData } from './useMenuData';
import { useChangeForm, type ChangeDialogProps } from './useChangeForm';

interface ItemForm {
  name: string;
  // As typed: the checks say what is wrong with it.
  price: string;
  category_id: string;
  sku: string;
  barcode: string;
  notes: string;
  is_available: boolean;
}

function formOf(item: MenuItem | null, data: MenuData): ItemForm {
  if (!item) return { name: '', price: '', category_id: '', sku: '', barcode: '', notes: '', is_available: true };
  return {
    name: item.name,
    price: String(item.price),
    category_id: categoryIdOf(item, data.categories) ?? '',
    sku: item.sku ?? '',
    barcode: item.barcode ?? '',
    notes: item.predefined_notes.join('\n'),
    is_available: item.is_available,
  };
}

const ITEM_FIELDS = new Set(['name', 'price', 'category_id', 'sku', 'barcode', 'predefined_notes']);

export interface ItemDialogProps extends ChangeDialogProps {
  // The item to edit; null for a new one.
  item: MenuItem | null;
}

export function ItemDialog({ open, item, data, onOpenChange, onSaved }: ItemDialogProps) {
  const { form, setForm, errors, formError, busy, run, clearError } = useChangeForm<ItemForm>(open, item?.id, () => formOf(item, data));


  const set = <K extends keyof ItemForm>(key: K, value: ItemForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    clearError(key === 'notes' ? 'predefined_notes' : key);
  };

  const submit = async () => {
    const fields = {
      name: form.name,
      price: form.price,
      category_id: form.category_id,
      sku: form.sku,
      barcode: form.barcode,
      predefined_notes: form.notes.split('\n'),
      is_available: form.is_available,
    };
    const { errors: found } = checkMenuItem(fields, { items: data.items, categories: data.categories, selfId: item?.id ?? null });
    const done = await run(
      found,
      (ids) => (item ? services.menu.updateItem(item.id, fields, { changeId: ids.changeId }) : services.menu.createItem(fields, ids)),
      item ? 'Menu item updated' : 'Menu item created',
      (field) => ITEM_FIELDS.has(field),
    );
    if (done) {
      onSaved();
      onOpenChange(false);
    }
  };

  const mainsById = new Map(data.mains.map((m) => [String(m.id), m]));
  const groups = new Map<string, typeof data.categories>();
  for (const c of data.categories) {
    const main = String(mainsById.get(String(c.main_category_id))?.name ?? 'Other');
    groups.set(main, [...(groups.get(main) ?? []), c]);
  }

  return (
    <Dialog open={open} onOpenChange={(o) => !busy && onOpenChange(o)}>
      <DialogContent className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>{item ? `Edit ${item.name}` : 'New menu item'}</DialogTitle>
          <DialogDescription>Prices are in Birr. An item off the menu stays here, unavailable for orders.</DialogDescription>
        </DialogHeader>
        <DialogForm className="grid gap-4 sm:grid-cols-2" onSubmit={() => void submit()}>
          <Field id="item-name" label="Name" error={errors.name} className="sm:col-span-2">
            <Input {...fieldAria('item-name', errors.name)} value={form.name} maxLength={MENU_LIMITS.itemName + 20} onChange={(e) => set('name', e.target.value)} autoFocus />
          </Field>
          <Field id="item-price" label="Price" error={errors.price}>
            <Input {...fieldAria('item-price', errors.price)} value={form.price} inputMode="decimal" onChange={(e) => set('price', e.target.value)} placeholder="0.00" />
          </Field>
          <Field id="item-category" label="Category" error={errors.category_id}>
            <Select value={form.category_id || undefined} onValueChange={(v) => set('category_id', v)}>
              <SelectTrigger {...fieldAria('item-category', errors.category_id)}>
                <SelectValue placeholder="Choose a category" />
              </SelectTrigger>
              <SelectContent>
                {[...groups.entries()].map(([main, list]) => (
                  <SelectGroup key={main}>
                    <SelectLabel>{main}</SelectLabel>
                    {list.map((c) => (
                      <SelectItem key={String(c.id)} value={String(c.id)}>
                        {String(c.name)}
                        {c.is_active === false ? ' (inactive)' : ''}
                      </SelectItem>
                    ))}
                  </SelectGroup>
                ))}
              </SelectContent>
            </Select>
          </Field>
          <Field id="item-sku" label="SKU" error={errors.sku}>
            <Input {...fieldAria('item-sku', errors.sku)} value={form.sku} onChange={(e) => set('sku', e.target.value)} />
          </Field>
          <Field id="item-barcode" label="Barcode" error={errors.barcode}>
            <Input {...fieldAria('item-barcode', errors.barcode)} value={form.barcode} inputMode="numeric" onChange={(e) => set('barcode', e.target.value)} />
          </Field>
          <Field id="item-notes" label="Predefined notes" hint="One per line, e.g. No sugar" error={errors.predefined_notes} className="sm:col-span-2">
            <Textarea {...fieldAria('item-notes', errors.predefined_notes)} value={form.notes} rows={3} onChange={(e) => set('notes', e.target.value)} />
          </Field>
          <div className="flex items-center gap-3 sm:col-span-2">
            <Switch id="item-available" checked={form.is_available} onCheckedChange={(v) => set('is_available', v)} />
            <label htmlFor="item-available" className="text-sm font-medium">
              Available for orders
            </label>
          </div>
          <div className="sm:col-span-2">
            <FormError message={formError} />
          </div>
          <DialogActions className="sm:col-span-2" busy={busy} submitLabel={item ? 'Save changes' : 'Create item'} onCancel={() => onOpenChange(false)} />
        </DialogForm>
      </DialogContent>
    </Dialog>
  );
}
