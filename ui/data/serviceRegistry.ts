// The registry behind the `services` facade: tokens to service instances, built once per run.
// Building it touches neither the database nor the network; `initServices` waits for the local
// database first.
import { api, apiStub } from './apiClient';
import { AuthFacade, authAdapter } from './auth';
import { getDb } from './db';
import { OrderFacade, ordersAdapter } from '../services/orders';
import { UserFacade, usersAdapter } from './users';
import { deliveryMaterialsService } from '../services/deliveryMaterials';
import { expensesService } from '../services/expenses';
import { shiftsService } from '../services/shifts';
import { staffMealsService } from '../services/staffMeals';
import { stockLocationsService } from '../services/stockLocations';
import { InventoryFacade, inventoryService } from '../services/inventory';
import { MenuFacade, menuService } from '../services/menu';
import { OrganizationFacade, organizationsService } from '../services/organizations';
import { RecipeFacade, recipesService } from '../services/recipes';
import { SettingsFacade, settingsApi } from '../services/settings';
import { TableFacade, tablesService } from '../services/tables';
import { PaymentFacade, paymentsAdapter } from '../services/payments';

export const ServiceTokens = {
  authFacade: Symbol('AuthFacade'),
  userFacade: Symbol('UserFacade'),
  menuFacade: Symbol('MenuFacade'),
  orderFacade: Symbol('OrderFacade'),
  paymentFacade: Symbol('PaymentFacade'),
  inventoryFacade: Symbol('InventoryFacade'),
  recipeFacade: Symbol('RecipeFacade'),
  tableFacade: Symbol('TableFacade'),
  settingsFacade: Symbol('SettingsFacade'),
  organizationFacade: Symbol('OrganizationFacade'),
} as const;

export type ServiceToken = (typeof ServiceTokens)[keyof typeof ServiceTokens] | symbol;

export class ServiceContainer {
  readonly singletons = new Map<symbol, unknown>();
  readonly factories = new Map<symbol, () => unknown>();

  registerSingleton<T>(token: symbol, instance: T): void {
    this.singletons.set(token, instance);
  }

  register<T>(token: symbol, factory: () => T): void {
    this.factories.set(token, factory);
  }

  resolve<T>(token: symbol): T {
    if (this.singletons.has(token)) return this.singletons.get(token) as T;
    const factory = this.factories.get(token);
    if (!factory) throw new Error(`No registration for token ${String(token)}`);
    const instance = factory() as T;
    this.singletons.set(token, instance);
    return instance;
  }
}

// The facades whose services exist in this build, in the order of the token table. The domain
// services add theirs here (menu, orders, payments, inventory, recipes, tables, settings,
// organizations).
export function registerServices(container: ServiceContainer): void {
  container.registerSingleton(ServiceTokens.authFacade, new AuthFacade(authAdapter));
  container.registerSingleton(ServiceTokens.userFacade, new UserFacade(usersAdapter));
  container.registerSingleton(ServiceTokens.menuFacade, new MenuFacade(menuService));
  container.registerSingleton(ServiceTokens.orderFacade, new OrderFacade(ordersAdapter));
  container.registerSingleton(ServiceTokens.paymentFacade, new PaymentFacade(paymentsAdapter));
  container.registerSingleton(ServiceTokens.inventoryFacade, new InventoryFacade(inventoryService));
  container.registerSingleton(ServiceTokens.recipeFacade, new RecipeFacade(recipesService));
  container.registerSingleton(ServiceTokens.tableFacade, new TableFacade(tablesService));
  container.registerSingleton(ServiceTokens.settingsFacade, new SettingsFacade(settingsApi));
  container.registerSingleton(ServiceTokens.organizationFacade, new OrganizationFacade(organizationsService));
}

export function createServiceContainer(): ServiceContainer {
  const c = new ServiceContainer();
  registerServices(c);
  return c;
}

let container: ServiceContainer | null = null;

export function getServiceContainer(): ServiceContainer {
  if (!container) container = createServiceContainer();
  return container;
}

export function resolveService<T>(token: symbol): T {
  return getServiceContainer().resolve<T>(token);
}

export async function initServices(): Promise<void> {
  await getDb();
  getServiceContainer();
}

// What screens and other modules use.
export const services = {
  get auth() {
    return resolveService<AuthFacade>(ServiceTokens.authFacade);
  },
  get users() {
    return resolveService<UserFacade>(ServiceTokens.userFacade);
  },
  get menu() {
    return resolveService<MenuFacade>(ServiceTokens.menuFacade);
  },
  get orders() {
    return resolveService<OrderFacade>(ServiceTokens.orderFacade);
  },
  get payments() {
    return resolveService<PaymentFacade>(ServiceTokens.paymentFacade);
  },
  get inventory() {
    return resolveService<InventoryFacade>(ServiceTokens.inventoryFacade);
  },
  get recipes() {
    return resolveService<RecipeFacade>(ServiceTokens.recipeFacade);
  },
  get tables() {
    return resolveService<TableFacade>(ServiceTokens.tableFacade);
  },
  get settings() {
    return resolveService<SettingsFacade>(ServiceTokens.settingsFacade);
  },
  get organizations() {
    return resolveService<OrganizationFacade>(ServiceTokens.organizationFacade);
  },
  stockLocations: stockLocationsService,
  expenses: expensesService,
  shifts: shiftsService,
  staffMeals: staffMealsService,
  deliveryMaterials: deliveryMaterialsService,
  sync: {
    getConfig: () => apiStub('Sync'),
    updateConfig: (_config?: unknown) => apiStub('Sync'),
    getRemoteStatus: () => apiStub('Sync'),
    pushRemote: (_payload?: unknown) => apiStub('Sync'),
    pullRemote: (_payload?: unknown) => apiStub('Sync'),
  },
};

export { api };
