// The task list the sync engine runs, gathered from the services that own each kind of row, and
// the hooks the engine's change feed calls. Installed once by the application's start-up.
import { api, isOnline } from '../data/apiClient';
import { invalidateCache } from '../data/cache';
import { readUnsyncedRows } from '../data/rows';
import { logError } from '../data/safeLog';
import { provideSyncTasks, type SyncProvision, type SyncTask } from '../data/syncTask';
import { countUnsynced, guarded, inGroups, listedIn } from '../data/syncTasks';
import { countPendingUserChanges, pushPendingUserChanges, usersAdapter } from '../data/users';
import { countUnsyncedMaterialEvents, deliveryMaterialsService, pushDeliveryMaterialEvents } from './deliveryMaterials';
import { EXPENSES_SYNC_TASK } from './expenseSync';
import { inventoryService } from './inventory';
import { menuService } from './menu';
import { getDeliveries, pushDeliveryDetails, pushDeliveryPayment } from './orderDelivery';
import { noteOrderNumberResetAt } from './orderNumbering';
import { ORDER_SYNC_TASKS } from './orderSyncTasks';
import { persistServerOrganizations } from './organizations';
import { PAYMENTS_SYNC_TASK } from './paymentSyncTask';
import { recipesService } from './recipes';
import { settingsApi } from './settings';
import { countUnsyncedShifts, pushUnsyncedShifts } from './shifts';
import { countUnsyncedStaffMeals, pushUnsyncedStaffMeals } from './staffMeals';
import { persistServerTables } from './tables';

async function deliveryDetailsPush(): Promise<number> {
  if (!isOnline()) return 0;
  const rows = await readUnsyncedRows('deliveryOrderDetails');
  return inGroups(rows, (r) => pushDeliveryDetails(String(r.order_id)));
}

async function deliveryPaymentsPush(): Promise<number> {
  if (!isOnline()) return 0;
  const rows = await readUnsyncedRows('deliveryPayments');
  return inGroups(rows, (r) => pushDeliveryPayment(String(r.id)));
}

const pulls: Record<string, () => Promise<void>> = {
  users_pull: () => guarded('[sync] Failed to refresh users', () => usersAdapter.getAll()),
  roles_pull: () => guarded('[sync] Failed to refresh roles', () => settingsApi.getRoles()),
  settings_pull: async () => {
    await guarded('[sync] Failed to refresh settings (cancel password)', () => settingsApi.getCurrentUserSettings());
    await guarded('[sync] Failed to refresh system settings', () => settingsApi.syncAllSystemSettings());
  },
  payment_methods_pull: () => guarded('[sync] Failed to refresh payment methods', () => settingsApi.getPaymentMethods()),
  // Rows the cloud no longer lists are dropped, so an answer without its list changes nothing.
  organizations_pull: () =>
    guarded('[sync] Failed to refresh organizations', async () => {
      const res = await api.get('/organizations', { params: { include_inactive: 'true' } });
      const list = listedIn(res.data, 'organizations');
      if (list) await persistServerOrganizations(list, true);
    }),
  menu_items_pull: () => guarded('[sync] Failed to refresh menu items', () => menuService.getCafeMenu(true)),
  tables_pull: () =>
    guarded('[sync] Failed to refresh tables', async () => {
      const res = await api.get('/tables');
      const list = listedIn(res.data, 'tables');
      if (!list) return;
      await persistServerTables(list);
      invalidateCache('tables');
    }),
  // The stock check counts against the levels: they come with the recipes.
  recipes_pull: async () => {
    await guarded('[sync] Failed to refresh recipes', () => recipesService.getAll());
    await guarded('[sync] Failed to refresh inventory', () => inventoryService.refresh());
  },
  delivery_settings_pull: async () => {
    for (const k of ['settings:deliveryMethods', 'settings:couriers', 'settings:places']) invalidateCache(k);
    const results = await Promise.allSettled([
      settingsApi.getDeliveryMethods(),
      settingsApi.getCouriers(),
      settingsApi.getPlaces(),
      deliveryMaterialsService.getConfig(),
    ]);
    for (const r of results) if (r.status === 'rejected') logError('[sync] Failed to refresh delivery settings', r.reason);
  },
  deliveries_pull: () => guarded('[sync] Failed to refresh deliveries', () => getDeliveries()),
};

export const SYNC_TASKS: SyncTask[] = [
  { name: 'cashier_shifts', push: pushUnsyncedShifts, countUnsynced: countUnsyncedShifts },
  ...ORDER_SYNC_TASKS,
  PAYMENTS_SYNC_TASK,
  { name: 'delivery_details', push: deliveryDetailsPush, countUnsynced: () => countUnsynced('deliveryOrderDetails') },
  { name: 'delivery_payments', push: deliveryPaymentsPush, countUnsynced: () => countUnsynced('deliveryPayments') },
  { name: 'delivery_materials', push: pushDeliveryMaterialEvents, countUnsynced: countUnsyncedMaterialEvents },
  EXPENSES_SYNC_TASK,
  { name: 'staff_meals', push: pushUnsyncedStaffMeals, countUnsynced: countUnsyncedStaffMeals },
  { name: 'user_profiles', push: pushPendingUserChanges, countUnsynced: countPendingUserChanges },
  ...Object.entries(pulls).map(([name, pull]) => ({ name, pull })),
];

// What the engine's change feed needs of the services beside the tasks.
export const SYNC_PROVISION: Required<SyncProvision> = {
  tasks: () => SYNC_TASKS,
  refreshStock: () => inventoryService.refresh(),
  noteOrderNumberResetAt,
};

// Hands the engine its tasks; called once by the application's start-up.
export function installSyncTasks(): void {
  provideSyncTasks(SYNC_PROVISION);
}
