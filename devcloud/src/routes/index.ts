// Every route area of the stand-in. A new area adds a register function here.
import type { Router } from '../router.ts';
import { registerAnnouncements, registerAnnouncementsDev } from './announcements.ts';
import { registerAuth } from './auth.ts';
import { registerDevices } from './devices.ts';
import { registerHealth } from './health.ts';
import { registerMenu } from './menu.ts';
import { registerMenuImport } from './menuImport.ts';
import { registerOrganizations } from './organizations.ts';
import { registerRecipes } from './recipes.ts';
import { registerSettings } from './settings.ts';
import { registerSettingsWrites } from './settingsWrites.ts';
import { registerPayments, registerPaymentsDev } from './payments.ts';
import { registerOrders, registerOrdersDev } from './orders.ts';
import { registerUsers } from './users.ts';
import { registerShifts } from './shifts.ts';
import { registerStaffMeals } from './staffMeals.ts';
import { registerDeliveryMaterials } from './deliveryMaterials.ts';
import { registerStockLocations } from './stockLocations.ts';
import { registerInventory } from './inventory.ts';
import { registerTables } from './tables.ts';
import { registerSync } from './sync.ts';
import { registerExpenses } from './expenses.ts';
import { registerCleanup } from './cleanup.ts';
import { registerUpdates } from './updates.ts';
import { registerDeviceControl, registerDeviceControlDev } from './deviceControl.ts';
import { registerWaiterPhones } from './waiterPhones.ts';

export function registerRoutes(router: Router): void {
  registerHealth(router);
  registerDevices(router);
  registerAuth(router);
  registerUsers(router);
  registerShifts(router);
  registerStaffMeals(router);
  registerDeliveryMaterials(router);
  registerStockLocations(router);
  registerInventory(router);
  registerTables(router);
  registerSettings(router);
  registerSettingsWrites(router);
  registerMenu(router);
  registerMenuImport(router);
  registerOrganizations(router);
  registerRecipes(router);
  registerPayments(router);
  registerOrders(router);
  registerAnnouncements(router);
  registerSync(router);
  registerExpenses(router);
  registerCleanup(router);
  registerUpdates(router);
  registerDeviceControl(router);
  registerWaiterPhones(router);
}

// Admin routes of the areas, served under /__dev beside the stand-in's own.
export function registerDevRoutes(router: Router): void {
  registerAnnouncementsDev(router);
  registerDeviceControlDev(router);
  registerPaymentsDev(router);
  registerOrdersDev(router);
}
