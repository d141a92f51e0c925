// A menu item's recipe as the stock check reads it: how many portions one batch yields, the
// location stock is taken from, and the ingredients in their base units with a waste share.
import { Plus, Trash2 } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Checkbox } from '../../components/ui/Checkbox';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { NumberInput } from '../../components/ui/NumberInput';
import { SELECT_NONE_VALUE, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, fromSelectValue, toSelectValue } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';
import { services } from '../../data/serviceRegistry';
import { newChangeId } from '../../services/cloudChange';
import type { Json } from '../../services/cloudPayload';
import type { MenuItem } from '../../services/menu';
import { checkRecipe } from '../../services/menuRules';
import { DialogActions, DialogForm, Field, FormError, fieldAria } from './Field';
import type { MenuData } from './useMenuData';
import { useChangeForm, type ChangeDialogProps } from './useChangeForm';

interface Line {
  key: string;
  id: string | null;
  inventory_item_id: string;
  quantity: number | null;
  waste_percent: number | null;
  is_optional: boolean;
}

interface RecipeForm {
  yield_quantity: number | null;
  location: string;
  is_active: boolean;
  lines: Line[];
}

function emptyLine(): Line {
  return { key: newChangeId(), id: null, inventory_item_id: '', quantity: null, waste_percent: null, is_optional: false };
}

function formOf(item: MenuItem | null, data: MenuData): RecipeForm {
  const recipe = item ? data.recipes.find((r) => r.menu_item_id === item.id) : undefined;
  if (!recipe) return { yield_quantity: 1, location: '', is_active: true, lines: [emptyLine()] };
  const waste = (v: unknown) => {
    const n = Number(v);
    return Number.isFinite(n) && n > 0 ? Math.round(n * 1000) / 10 : null;
  };
  return {
    yield_quantity: Number(recipe.yield_quantity) || 1,
    location: typeof recipe.deduct_from_location_id === 'string' ? recipe.deduct_from_location_id : '',
    is_active: recipe.is_active !== false,
    lines: recipe.ingredients.map((l: Json) => ({
      key: String(l.id),
      id: String(l.id),
      inventory_item_id: String(l.inventory_item_id ?? ''),
      quantity: Number.isFinite(Number(l.quantity)) ? Number(l.quantity) : null,
      waste_percent: waste(l.waste_factor),
      is_optional: l.is_optional === true || l.is_optional === 1,
    })),
  };
}

function unitOf(inv: Json | undefined): string {
  return String(inv?.base_unit ?? inv?.unit ?? '');
}

export interface RecipeDialogProps extends ChangeDialogProps {
  item: MenuItem | null;
}

export function RecipeDialog({ open, item, data, onOpenChange, onSaved }: RecipeDialogProps) {
  const { form, setForm, errors, formError, busy, run, clearError } = useChangeForm<RecipeForm>(open, item?.id, () => formOf(item, data));


  const setLine = (index: number, key: string, patch: Partial<Line>) => {
    setForm((f) => ({ ...f, lines: f.lines.map((l) => (l.key === key ? { ...l, ...patch } : l)) }));
    for (const name of Object.keys(patch)) clearError(`ingredients[${index}].${name === 'waste_percent' ? 'waste_factor' : name}`);
  };

  const inventory = new Map(data.inventory.map((i) => [String(i.id), i]));
  const locations = data.locations.filter((l) => l.is_active !== false && l.is_active !== 0);
  const hasRecipe = !!item && data.recipes.some((r) => r.menu_item_id === item.id);

  const submit = async () => {
    if (!item) return;
    const recipe = {
      menu_item_id: item.id,
      yield_quantity: form.yield_quantity,
      deduct_from_location_id: form.location || null,
      is_active: form.is_active,
      ingredients: form.lines.map((l) => ({
        ...(l.id ? { id: l.id } : {}),
        inventory_item_id: l.inventory_item_id,
        quantity: l.quantity,
        waste_factor: l.waste_percent === null ? 0 : l.waste_percent / 100,
        is_optional: l.is_optional,
      })),
    };
    const { errors: found } = checkRecipe(recipe, { inventory: data.inventory, locations });
    const done = await run(found, (ids) => services.recipes.saveRecipe(recipe, ids), 'Recipe saved', (field) =>
      /^(yield_quantity|deduct_from_location_id|ingredients(\[\d+\]\.(inventory_item_id|quantity|waste_factor))?)$/.test(field),
    );
    if (done) {
      onSaved();
      onOpenChange(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !busy && onOpenChange(o)}>
      <DialogContent className="sm:max-w-3xl">
        <DialogHeader>
          <DialogTitle>{item ? `Recipe for ${item.name}` : 'Recipe'}</DialogTitle>
          <DialogDescription>
            Quantities are in each ingredient's base unit for one batch. Each order takes its share of a batch from stock.
          </DialogDescription>
        </DialogHeader>
        <DialogForm className="space-y-4" onSubmit={() => void submit()}>
          <div className="grid gap-4 sm:grid-cols-3">
            <Field id="recipe-yield" label="Portions per batch" error={errors.yield_quantity}>
              <NumberInput {...fieldAria('recipe-yield', errors.yield_quantity)} value={form.yield_quantity} onValueChange={(v) => {
                  setForm((f) => ({ ...f, yield_quantity: v }));
                  clearError('yield_quantity');
                }} />
            </Field>
            <Field id="recipe-location" label="Take stock from" error={errors.deduct_from_location_id}>
              <Select value={toSelectValue(form.location)} onValueChange={(v) => setForm((f) => ({ ...f, location: fromSelectValue(v) }))}>
                <SelectTrigger {...fieldAria('recipe-location', errors.deduct_from_location_id)}>
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  <SelectItem value={SELECT_NONE_VALUE}>Any location</SelectItem>
                  {locations.map((l) => (
                    <SelectItem key={String(l.id)} value={String(l.id)}>
                      {String(l.name)}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </Field>
            <div className="flex items-end gap-3 pb-2">
              <Switch id="recipe-active" checked={form.is_active} onCheckedChange={(v) => setForm((f) => ({ ...f, is_active: v }))} />
              <label htmlFor="recipe-active" className="text-sm font-medium">
                Counts against stock
              </label>
            </div>
          </div>

          <fieldset className="space-y-2">
            <legend className="text-sm font-medium">Ingredients</legend>
            {form.lines.length === 0 && <p className="text-sm text-muted-foreground">No ingredients: orders of this item take nothing from stock.</p>}
            {form.lines.map((line, i) => {
              const at = `ingredients[${i}]`;
              const inv = inventory.get(line.inventory_item_id);
              const lineErrors = [errors[`${at}.inventory_item_id`], errors[`${at}.quantity`], errors[`${at}.waste_factor`]].filter(Boolean);
              return (
                <div key={line.key} className="rounded-lg border p-3" data-testid="recipe-line">
                  <div className="grid items-end gap-3 sm:grid-cols-[minmax(0,2fr)_minmax(0,1fr)_minmax(0,1fr)_auto_auto]">
                    <Field id={`line-${line.key}-item`} label={`Ingredient ${i + 1}`}>
                      <Select value={line.inventory_item_id || undefined} onValueChange={(v) => setLine(i, line.key, { inventory_item_id: v })}>
                        <SelectTrigger {...fieldAria(`line-${line.key}-item`, errors[`${at}.inventory_item_id`])}>
                          <SelectValue placeholder="Choose an inventory item" />
                        </SelectTrigger>
                        <SelectContent>
                          {data.inventory.map((x) => (
                            <SelectItem key={String(x.id)} value={String(x.id)}>
                              {`${String(x.name)}${unitOf(x) ? ` (${unitOf(x)})` : ''}`}
                            </SelectItem>
                          ))}
                        </SelectContent>
                      </Select>
                    </Field>
                    <Field id={`line-${line.key}-qty`} label={`Quantity${unitOf(inv) ? ` (${unitOf(inv)})` : ''}`}>
                      <NumberInput
                        {...fieldAria(`line-${line.key}-qty`, errors[`${at}.quantity`])}
                        value={line.quantity}
                        onValueChange={(v) => setLine(i, line.key, { quantity: v })}
                        decimals={3}
                        steppers={false}
                      />
                    </Field>
                    <Field id={`line-${line.key}-waste`} label="Waste (%)">
                      <NumberInput
                        {...fieldAria(`line-${line.key}-waste`, errors[`${at}.waste_factor`])}
                        value={line.waste_percent}
                        onValueChange={(v) => setLine(i, line.key, { waste_percent: v })}
                        decimals={1}
                        steppers={false}
                        placeholder="0"
                      />
                    </Field>
                    <div className="flex h-9 items-center gap-2">
                      <Checkbox id={`line-${line.key}-optional`} checked={line.is_optional} onCheckedChange={(v) => setLine(i, line.key, { is_optional: v === true })} />
                      <label htmlFor={`line-${line.key}-optional`} className="text-sm">
                        Optional
                      </label>
                    </div>
                    <Button
                      type="button"
                      variant="ghost"
                      size="icon"
                      aria-label={`Remove ingredient ${i + 1}`}
                      onClick={() => setForm((f) => ({ ...f, lines: f.lines.filter((l) => l.key !== line.key) }))}
                    >
                      <Trash2 aria-hidden />
                    </Button>
                  </div>
                  {lineErrors.map((m) => (
                    <p key={m} className="mt-2 text-sm text-destructive">
                      {m}
                    </p>
                  ))}
                </div>
              );
            })}
            <Button type="button" variant="outline" onClick={() => setForm((f) => ({ ...f, lines: [...f.lines, emptyLine()] }))}>
              <Plus aria-hidden />
              Add ingredient
            </Button>
            {errors.ingredients && <p className="text-sm text-destructive">{errors.ingredients}</p>}
          </fieldset>

          <FormError message={formError} />
          <DialogActions busy={busy} submitLabel={hasRecipe ? 'Save recipe' : 'Create recipe'} onCancel={() => onOpenChange(false)} />
        </DialogForm>
      </DialogContent>
    </Dialog>
  );
}
