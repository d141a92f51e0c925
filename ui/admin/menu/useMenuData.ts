// The menu page's records: the local copies, refreshed from the cloud while online.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { isOnline } from '../../data/apiClient';
import { logWarn } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import type { Json } from '../../services/cloudPayload';
import type { MenuItem } from '../../services/menu';
import type { Recipe } from '../../services/recipes';

export interface MenuData {
  items: MenuItem[];
  categories: Json[];
  mains: Json[];
  recipes: Recipe[];
  inventory: Json[];
  locations: Json[];
}

const EMPTY: MenuData = { items: [], categories: [], mains: [], recipes: [], inventory: [], locations: [] };

function listOf(res: unknown, name: string): Json[] {
  const body = (res as { data?: { data?: Record<string, unknown> } & Record<string, unknown> } | null)?.data;
  const v = body?.data?.[name] ?? body?.[name];
  return Array.isArray(v) ? (v as Json[]) : [];
}

async function recipesNow(refresh: boolean): Promise<Recipe[]> {
  if (refresh) {
    try {
      return listOf(await services.recipes.getAll(), 'recipes') as Recipe[];
    } catch (e) {
      logWarn('[menu page] Could not refresh recipes; showing this till’s copy', e);
    }
  }
  return services.recipes.getLocal();
}

// Offline the local items; online the cloud's, stored first (a failed refresh keeps the last list).
async function inventoryNow(): Promise<Json[] | null> {
  try {
    return listOf(await services.inventory.getAll(), 'items');
  } catch (e) {
    logWarn('[menu page] Could not refresh inventory items', e);
    return null;
  }
}

async function load(refresh: boolean, previous: MenuData): Promise<MenuData> {
  const menu = services.menu;
  const [items, categories, mains, recipes, inventory, locations] = await Promise.all([
    menu.getCafeMenu(refresh).then((r) => r.data.data?.menuItems ?? []),
    menu.getCategories({}).then((r) => listOf(r, 'categories')),
    menu.getMainCategories({}).then((r) => listOf(r, 'mainCategories')),
    recipesNow(refresh),
    inventoryNow(),
    services.stockLocations.getAll().then((r) => listOf(r, 'locations')),
  ]);
  return { items, categories, mains, recipes, inventory: inventory ?? previous.inventory, locations };
}

export function useMenuData() {
  const online = useOnlineStatus();
  const [data, setData] = useState<MenuData>(EMPTY);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(data);
  latest.current = data;
  const generation = useRef(0);

  // `refresh` asks the cloud first; after a change the services have already stored its answer.
  const reload = useCallback(async (refresh = false) => {
    const mine = ++generation.current;
    try {
      const next = await load(refresh && isOnline(), latest.current);
      if (mine !== generation.current) return;
      setData(next);
      setError(null);
    } catch (e) {
      logWarn('[menu page] Could not load the menu', e);
      if (mine === generation.current) setError('The menu could not be loaded. Try again.');
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload(true);
    // A change of connection refreshes the lists once.
  }, [online, reload]);

  return { data, loading, error, online, reload };
}
