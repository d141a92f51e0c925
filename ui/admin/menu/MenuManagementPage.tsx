// The administrator's menu: items (with their recipes) and the categories they sit in. Changes go
// to the cloud and need it; offline the till's copy is listed with every change disabled.
import { formatMoney } from '../../data/money';
import { ChefHat, FileSpreadsheet, Pencil, Plus, UtensilsCrossed } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Link } from 'react-router';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { SearchInput } from '../../components/ui/SearchInput';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { Skeleton } from '../../components/ui/Skeleton';
import { Switch } from '../../components/ui/Switch';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../components/ui/Tabs';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import type { Json } from '../../services/cloudPayload';
import type { MenuItem } from '../../services/menu';
import { CategoryDialog, type CategoryKind } from './CategoryDialog';
import { ItemDialog } from './ItemDialog';
import { ALL, MENU_PAGE_SIZE, changeFailure, filterMenuItems, pageCount, pageOf, type Availability } from './menuView';
import { RecipeDialog } from './RecipeDialog';
import { useMenuData, type MenuData } from './useMenuData';

type Reload = () => Promise<void>;

// A switch that changes one record at once (availability, active).
function useQuickToggle(reload: Reload) {
  const [pending, setPending] = useState<string | null>(null);
  const toggle = async (key: string, change: () => Promise<unknown>, done: string) => {
    setPending(key);
    try {
      await change();
      notify.success(done);
      await reload();
    } catch (e) {
      notify.error(changeFailure(e).message);
    } finally {
      setPending(null);
    }
  };
  return { pending, toggle };
}

function ItemsTab({ data, online, reload }: { data: MenuData; online: boolean; reload: Reload }) {
  const [search, setSearch] = useState('');
  const [categoryId, setCategoryId] = useState(ALL);
  const [availability, setAvailability] = useState<Availability>('all');
  const [page, setPage] = useState(1);
  const [editing, setEditing] = useState<{ item: MenuItem | null } | null>(null);
  const [recipeFor, setRecipeFor] = useState<MenuItem | null>(null);
  const { pending, toggle } = useQuickToggle(reload);

  const filtered = useMemo(
    () => filterMenuItems(data.items, data.categories, { search, categoryId, availability }),
    [data.items, data.categories, search, categoryId, availability],
  );
  const pages = pageCount(filtered.length);
  const current = Math.min(page, pages);
  const shown = pageOf(filtered, current);
  const recipes = new Map(data.recipes.map((r) => [r.menu_item_id, r]));
  const filterTo = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    setPage(1);
  };

  return (
    <Card>
      <CardHeader className="gap-3 sm:flex-row sm:items-center sm:justify-between">
        <div>
          <CardTitle>Items</CardTitle>
          <CardDescription>{`${data.items.length} on this till, ${data.items.filter((i) => i.is_available).length} available`}</CardDescription>
        </div>
        <Button size="lg" disabled={!online} onClick={() => setEditing({ item: null })}>
          <Plus aria-hidden />
          Add item
        </Button>
      </CardHeader>
      <CardContent className="space-y-4">
        <div className="grid gap-3 sm:grid-cols-[minmax(0,2fr)_minmax(0,1fr)_minmax(0,1fr)]">
          <SearchInput
            className="h-9"
            aria-label="Search items"
            placeholder="Search by name, SKU or barcode"
            value={search}
            onChange={(e) => filterTo(setSearch)(e.target.value)}
          />
          <Select value={categoryId} onValueChange={filterTo(setCategoryId)}>
            <SelectTrigger aria-label="Category filter">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value={ALL}>All categories</SelectItem>
              {data.categories.map((c) => (
                <SelectItem key={String(c.id)} value={String(c.id)}>
                  {String(c.name)}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          <Select value={availability} onValueChange={(v) => filterTo(setAvailability)(v as Availability)}>
            <SelectTrigger aria-label="Availability filter">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="all">All items</SelectItem>
              <SelectItem value="available">Available</SelectItem>
              <SelectItem value="unavailable">Off the menu</SelectItem>
            </SelectContent>
          </Select>
        </div>

        {shown.length === 0 ? (
          <EmptyState
            icon={<UtensilsCrossed />}
            title={data.items.length === 0 ? 'No menu items yet' : 'No items match'}
            description={data.items.length === 0 ? 'Add the first item, or import a sheet.' : 'Change the search or the filters.'}
          />
        ) : (
          <Table aria-label="Menu items">
            <TableHeader>
              <TableRow>
                <TableHead>Name</TableHead>
                <TableHead>Category</TableHead>
                <TableHead className="text-right">Price</TableHead>
                <TableHead className="hidden xl:table-cell">SKU / Barcode</TableHead>
                <TableHead>Recipe</TableHead>
                <TableHead>Available</TableHead>
                <TableHead className="text-right">Actions</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {shown.map((item) => {
                const recipe = recipes.get(item.id);
                const lines = recipe?.ingredients.length ?? 0;
                return (
                  <TableRow key={item.id}>
                    <TableCell className="font-medium">
                      {item.name}
                      {item.predefined_notes.length > 0 && (
                        <span className="block text-xs font-normal text-muted-foreground">{item.predefined_notes.join(' · ')}</span>
                      )}
                    </TableCell>
                    <TableCell>
                      {item.category ?? '—'}
                      {item.main_category && <span className="block text-xs text-muted-foreground">{item.main_category}</span>}
                    </TableCell>
                    <TableCell className="text-right tabular-nums">{formatMoney(item.price)}</TableCell>
                    <TableCell className="hidden text-sm xl:table-cell">
                      {item.sku ?? '—'}
                      {item.barcode && <span className="block text-xs text-muted-foreground">{item.barcode}</span>}
                    </TableCell>
                    <TableCell>
                      {!recipe ? (
                        <Badge variant="outline">No recipe</Badge>
                      ) : recipe.is_active === false ? (
                        <Badge variant="secondary">Recipe off</Badge>
                      ) : (
                        <Badge variant="info">{`${lines} ingredient${lines === 1 ? '' : 's'}`}</Badge>
                      )}
                    </TableCell>
                    <TableCell>
                      <Switch
                        aria-label={`Available: ${item.name}`}
                        checked={item.is_available}
                        disabled={!online || pending === item.id}
                        onCheckedChange={(v) =>
                          void toggle(item.id, () => services.menu.setAvailability(item.id, v), v ? `${item.name} is on the menu` : `${item.name} is off the menu`)
                        }
                      />
                    </TableCell>
                    <TableCell className="text-right">
                      <div className="flex justify-end gap-2">
                        <Button variant="outline" disabled={!online} onClick={() => setRecipeFor(item)} aria-label={`Recipe of ${item.name}`}>
                          <ChefHat aria-hidden />
                          <span className="hidden xl:inline">Recipe</span>
                        </Button>
                        <Button variant="outline" disabled={!online} onClick={() => setEditing({ item })} aria-label={`Edit ${item.name}`}>
                          <Pencil aria-hidden />
                          <span className="hidden xl:inline">Edit</span>
                        </Button>
                      </div>
                    </TableCell>
                  </TableRow>
                );
              })}
            </TableBody>
          </Table>
        )}

        <div className="flex flex-wrap items-center justify-between gap-3 text-sm text-muted-foreground">
          <span>
            {filtered.length === 0
              ? 'No items'
              : `Showing ${(current - 1) * MENU_PAGE_SIZE + 1}–${(current - 1) * MENU_PAGE_SIZE + shown.length} of ${filtered.length}`}
          </span>
          <div className="flex items-center gap-2">
            <Button variant="outline" disabled={current <= 1} onClick={() => setPage(current - 1)}>
              Previous
            </Button>
            <span>{`Page ${current} of ${pages}`}</span>
            <Button variant="outline" disabled={current >= pages} onClick={() => setPage(current + 1)}>
              Next
            </Button>
          </div>
        </div>
      </CardContent>
      <ItemDialog open={editing !== null} item={editing?.item ?? null} data={data} onOpenChange={(o) => !o && setEditing(null)} onSaved={() => void reload()} />
      <RecipeDialog open={recipeFor !== null} item={recipeFor} data={data} onOpenChange={(o) => !o && setRecipeFor(null)} onSaved={() => void reload()} />
    </Card>
  );
}

interface CategoryTableProps {
  kind: CategoryKind;
  rows: Json[];
  data: MenuData;
  online: boolean;
  onEdit: (record: Json | null) => void;
  reload: Reload;
}

function CategoryTable({ kind, rows, data, online, onEdit, reload }: CategoryTableProps) {
  const { pending, toggle } = useQuickToggle(reload);
  const main = kind === 'main';
  const mains = new Map(data.mains.map((m) => [String(m.id), String(m.name)]));
  const counts = new Map<string, number>();
  for (const c of data.categories) counts.set(String(c.main_category_id), (counts.get(String(c.main_category_id)) ?? 0) + 1);
  const title = main ? 'Main categories' : 'Categories';
  return (
    <Card>
      <CardHeader className="gap-3 sm:flex-row sm:items-center sm:justify-between">
        <div>
          <CardTitle>{title}</CardTitle>
          <CardDescription>{main ? 'The top level of the menu; tickets print per main category.' : 'Each item sits in one category.'}</CardDescription>
        </div>
        <Button size="lg" variant={main ? 'outline' : 'default'} disabled={!online} onClick={() => onEdit(null)}>
          <Plus aria-hidden />
          {main ? 'Add main category' : 'Add category'}
        </Button>
      </CardHeader>
      <CardContent>
        {rows.length === 0 ? (
          <EmptyState title={main ? 'No main categories yet' : 'No categories yet'} />
        ) : (
          <Table aria-label={title}>
            <TableHeader>
              <TableRow>
                <TableHead>Name</TableHead>
                <TableHead>Slug</TableHead>
                {!main && <TableHead>Main category</TableHead>}
                {main && <TableHead>Categories</TableHead>}
                <TableHead>Order</TableHead>
                <TableHead>Active</TableHead>
                <TableHead className="text-right">Actions</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {rows.map((r) => {
                const id = String(r.id);
                const name = String(r.name);
                const active = r.is_active !== false;
                const change = (v: boolean) =>
                  main ? services.menu.updateMainCategory(id, { is_active: v }) : services.menu.updateCategory(id, { is_active: v });
                return (
                  <TableRow key={id}>
                    <TableCell className="font-medium">{name}</TableCell>
                    <TableCell className="font-mono text-xs">{String(r.slug ?? '')}</TableCell>
                    {!main && <TableCell>{mains.get(String(r.main_category_id)) ?? '—'}</TableCell>}
                    {main && <TableCell>{counts.get(id) ?? 0}</TableCell>}
                    <TableCell className="tabular-nums">{typeof r.display_order === 'number' ? r.display_order : '—'}</TableCell>
                    <TableCell>
                      <Switch
                        aria-label={`Active: ${name}`}
                        checked={active}
                        disabled={!online || pending === id}
                        onCheckedChange={(v) => void toggle(id, () => change(v), v ? `${name} is active` : `${name} is inactive`)}
                      />
                    </TableCell>
                    <TableCell className="text-right">
                      <Button variant="outline" disabled={!online} onClick={() => onEdit(r)} aria-label={`Edit ${name}`}>
                        <Pencil aria-hidden />
                        Edit
                      </Button>
                    </TableCell>
                  </TableRow>
                );
              })}
            </TableBody>
          </Table>
        )}
      </CardContent>
    </Card>
  );
}

function CategoriesTab({ data, online, reload }: { data: MenuData; online: boolean; reload: Reload }) {
  const [editing, setEditing] = useState<{ kind: CategoryKind; record: Json | null } | null>(null);
  return (
    <div className="space-y-4">
      <CategoryTable kind="main" rows={data.mains} data={data} online={online} onEdit={(record) => setEditing({ kind: 'main', record })} reload={reload} />
      <CategoryTable kind="category" rows={data.categories} data={data} online={online} onEdit={(record) => setEditing({ kind: 'category', record })} reload={reload} />
      <CategoryDialog
        open={editing !== null}
        kind={editing?.kind ?? 'category'}
        record={editing?.record ?? null}
        data={data}
        onOpenChange={(o) => !o && setEditing(null)}
        onSaved={() => void reload()}
      />
    </div>
  );
}

export function MenuManagementPage() {
  const { data, loading, error, online, reload } = useMenuData();
  const reloadLocal = () => reload(false);
  return (
    <div className="space-y-4">
      <PageHeader
        title="Menu"
        description="Items, their recipes and the categories of the café menu."
        actions={
          <Button variant="outline" size="lg" asChild>
            <Link to="/dashboard/menu/bulk-import">
              <FileSpreadsheet aria-hidden />
              Bulk import
            </Link>
          </Button>
        }
      />
      <OfflineNotice />
      {error && (
        <p role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">
          {error}
        </p>
      )}
      {loading ? (
        <div className="space-y-3" aria-label="Loading the menu">
          <Skeleton className="h-10 w-64" />
          <Skeleton className="h-64 w-full" />
        </div>
      ) : (
        <Tabs defaultValue="items">
          <TabsList>
            <TabsTrigger value="items">Items</TabsTrigger>
            <TabsTrigger value="categories">Categories</TabsTrigger>
          </TabsList>
          <TabsContent value="items">
            <ItemsTab data={data} online={online} reload={reloadLocal} />
          </TabsContent>
          <TabsContent value="categories">
            <CategoriesTab data={data} online={online} reload={reloadLocal} />
          </TabsContent>
        </Tabs>
      )}
    </div>
  );
}
