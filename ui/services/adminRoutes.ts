// The cloud routes of the back office's writes (menu, stock, tables, staff), in one table so that
// what the till asks of the cloud can be read in one place. Reads keep their routes beside their
// services.
export const AdminRoutes = {
  // menu, categories, recipes, bulk import
  menuItems: '/menu/items',
  menuCategories: '/menu/categories',
  menuMainCategories: '/menu/main-categories',
  recipes: '/recipes',
  menuImport: '/menu/import',

  // inventory, levels, transfers
  inventoryItems: '/inventory/items',
  inventoryItem: (id: string) => `/inventory/items/${encodeURIComponent(id)}`,
  inventoryLevels: '/inventory/levels',
  inventoryMovements: '/inventory/movements',
  inventoryAdjustments: '/inventory/adjustments',
  stockTransfers: '/inventory/transfers',

  // tables
  tables: '/tables',
  table: (id: string) => `/tables/${encodeURIComponent(id)}`,

  // waiters' phones: online access a till hands out, payment references they hand in
  waiterPhones: '/devices/waiter-phones',
  waiterPhone: (id: string) => `/devices/waiter-phones/${encodeURIComponent(id)}`,
  paymentPrecheck: '/payment-verifications/precheck',

  // payment methods, roles, one system setting
  paymentMethods: '/settings/payment-methods',
  paymentMethod: (id: string) => `/settings/payment-methods/${encodeURIComponent(id)}`,
  role: (id: string) => `/settings/roles/${encodeURIComponent(id)}`,
  systemSetting: (key: string) => `/settings/system/${encodeURIComponent(key)}`,

  // users and profile changes keep the users service's and sign-in's own routes (data/users.ts,
  // data/auth.ts): they existed before the back office.
} as const;
