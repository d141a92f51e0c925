// The local database's tables as the query layer sees them. Property names are the SQL column
// names, so a row object read back is keyed exactly like the table, and an entity's members map
// onto columns by name.
import { getTableColumns, getTableName, sql, type SQL, type Table } from 'drizzle-orm';
import { index, integer, real, sqliteTable, text, uniqueIndex } from 'drizzle-orm/sqlite-core';

const id = () => text('id').primaryKey().notNull();
const synced = () => integer('synced');
const rawJson = () => text('raw_json').notNull();

export const users = sqliteTable('users', {
  id: id(),
  username: text('username'),
  role: text('role'),
  is_active: integer('is_active'),
  pin: text('pin'),
  passcode: text('passcode'),
  cancel_password: text('cancel_password'),
  synced: synced(),
  raw_json: rawJson(),
});

export const roles = sqliteTable('roles', {
  id: id(),
  name: text('name'),
  display_name: text('display_name'),
  description: text('description'),
  is_active: integer('is_active'),
  synced: synced(),
  raw_json: rawJson(),
});

export const paymentMethods = sqliteTable('paymentMethods', {
  id: id(),
  name: text('name'),
  display_name: text('display_name'),
  icon: text('icon'),
  description: text('description'),
  is_active: integer('is_active'),
  synced: synced(),
  raw_json: rawJson(),
});

export const menuItems = sqliteTable('menuItems', {
  id: id(),
  name: text('name'),
  category: text('category'),
  main_category: text('main_category'),
  sub_category: text('sub_category'),
  prep_time_minutes: integer('prep_time_minutes'),
  sku: text('sku'),
  barcode: text('barcode'),
  is_available: integer('is_available'),
  synced: synced(),
  raw_json: rawJson(),
});

export const categories = sqliteTable('categories', {
  id: id(),
  name: text('name'),
  slug: text('slug'),
  icon: text('icon'),
  display_order: integer('display_order'),
  type: text('type'),
  is_active: integer('is_active'),
  synced: synced(),
  raw_json: rawJson(),
  created_at: text('created_at'),
  updated_at: text('updated_at'),
});

export const mainCategories = sqliteTable('mainCategories', {
  id: id(),
  name: text('name'),
  slug: text('slug'),
  display_order: integer('display_order'),
  is_active: integer('is_active'),
  synced: synced(),
  raw_json: rawJson(),
  created_at: text('created_at'),
  updated_at: text('updated_at'),
});

export const menuItemCategories = sqliteTable('menuItemCategories', {
  id: id(),
  menu_item_id: text('menu_item_id'),
  category_id: text('category_id'),
  synced: synced(),
  raw_json: rawJson(),
  created_at: text('created_at'),
});

export const diningTables = sqliteTable('diningTables', {
  id: id(),
  table_number: integer('table_number'),
  status: text('status'),
  synced: synced(),
  raw_json: rawJson(),
});

export const orders = sqliteTable(
  'orders',
  {
    id: id(),
    waiter_id: text('waiter_id'),
    created_by_id: text('created_by_id'),
    organization_id: text('organization_id'),
    status: text('status'),
    synced: synced(),
    created_at: text('created_at'),
    is_printed: integer('is_printed'),
    raw_json: rawJson(),
  },
  (t) => [
    index('orders_synced_idx').on(t.synced),
    index('orders_status_idx').on(t.status),
    index('orders_created_at_idx').on(t.created_at),
    index('orders_is_printed_idx').on(t.is_printed),
  ],
);

// Members of the stored order and payment that SQLite reads out of raw_json itself (virtual
// columns, so they never drift from the record). They are left out of the tables above so that
// whole-row reads and writes never compute or set them; queries name them through these.
export const orderColumns = {
  payment_status: sql<string | null>`"orders"."payment_status"`,
  order_type: sql<string | null>`"orders"."order_type"`,
  total_amount: sql<number | null>`"orders"."total_amount"`,
  order_number: sql<number | null>`"orders"."order_number"`,
  updated_at: sql<string | null>`"orders"."updated_at"`,
  till_code: sql<string | null>`"orders"."till_code"`,
  till_order_number: sql<number | null>`"orders"."till_order_number"`,
  client_order_id: sql<string | null>`"orders"."client_order_id"`,
  // The status the record holds (else the column's), trimmed and lower case.
  status_key: sql<string | null>`"orders"."status_key"`,
  // When the order was placed, epoch ms (NULL for a time SQLite reads otherwise than the script).
  placed_ms: sql<number | null>`"orders"."placed_ms"`,
  // 1 for an order of the orders list: neither a delivery nor an organization's.
  listed: sql<number | null>`"orders"."listed"`,
} satisfies Record<string, SQL>;

export const paymentColumns = {
  amount: sql<number | null>`"payments"."amount"`,
  payment_method: sql<string | null>`"payments"."payment_method"`,
  created_at: sql<string | null>`"payments"."created_at"`,
  // The day's takings (dayTakings.ts): who took it, when it counts (epoch ms), its cents as a
  // sale, the id of its order, when it was written; `*_loose` marks what SQLite cannot read as
  // the script does.
  took_by_type: sql<string | null>`"payments"."took_by_type"`,
  took_by: sql<unknown>`"payments"."took_by"`,
  took_role_type: sql<string | null>`"payments"."took_role_type"`,
  took_role: sql<unknown>`"payments"."took_role"`,
  took_at_ms: sql<number | null>`"payments"."took_at_ms"`,
  took_cents: sql<number>`"payments"."took_cents"`,
  took_order: sql<string | null>`"payments"."took_order"`,
  took_loose: sql<number>`"payments"."took_loose"`,
  written_ms: sql<number | null>`"payments"."written_ms"`,
  written_loose: sql<number>`"payments"."written_loose"`,
  // paid_at, else actual_paid_at, else created_at: the moment the figures count it for.
  counted_at: sql<string | null>`"payments"."counted_at"`,
  // The status trimmed and lower case; the method as a key (courier cash is cash, none is
  // 'unknown'); the cents (amount_cents, else the amount in Birr); the organization trimmed.
  figure_status: sql<string | null>`"payments"."figure_status"`,
  method_key: sql<string | null>`"payments"."method_key"`,
  amount_cents: sql<number | null>`"payments"."amount_cents"`,
  organization_key: sql<string | null>`"payments"."organization_key"`,
  // When the payment counts for the day's figures (paid_at, else actual_paid_at, else created_at), epoch ms.
  counted_ms: sql<number | null>`"payments"."counted_ms"`,
} satisfies Record<string, SQL>;

// The indexes over those members: index: table (columns).
export const READ_OUT_INDEXES = [
  'orders_payment_created_idx: orders (payment_status, created_at)',
  'orders_order_number_idx: orders (order_number)',
  'orders_updated_at_idx: orders (updated_at)',
  'payments_created_at_idx: payments (created_at)',
  'orders_till_number_idx: orders (till_code, till_order_number)',
  'orders_client_order_id_idx: orders (client_order_id)',
  'payments_took_idx: payments (took_at_ms, took_cents, took_order, took_by_type, took_by, took_role_type, took_role)',
  'payments_took_by_idx: payments (took_by_type, took_by, took_role_type, took_role)',
  'payments_took_loose_idx: payments (took_loose)',
  'payments_written_idx: payments (written_ms)',
  'payments_written_loose_idx: payments (written_loose)',
  'payments_figures_idx: payments (counted_at, figure_status, method_key, amount_cents, organization_key, order_id)',
  'orders_figures_idx: orders (created_at, status_key, payment_status)',
  'orders_listed_placed_idx: orders (listed, placed_ms)',
  'payments_counted_ms_idx: payments (counted_ms)',
  'orders_organization_id_idx: orders (organization_id)',
];

export const payments = sqliteTable(
  'payments',
  {
    id: id(),
    order_id: text('order_id'),
    status: text('status'),
    synced: synced(),
    raw_json: rawJson(),
  },
  (t) => [index('payments_synced_idx').on(t.synced), index('payments_order_id_idx').on(t.order_id)],
);

export const itemAdditions = sqliteTable(
  'itemAdditions',
  {
    id: id(),
    order_id: text('order_id'),
    added_by: text('added_by'),
    added_at: text('added_at'),
    printed: integer('printed'),
    synced: synced(),
    raw_json: rawJson(),
  },
  (t) => [
    index('item_additions_order_id_idx').on(t.order_id),
    index('item_additions_printed_idx').on(t.printed),
    index('item_additions_synced_idx').on(t.synced),
  ],
);

export const deliveryOrderDetails = sqliteTable(
  'deliveryOrderDetails',
  {
    id: id(),
    order_id: text('order_id').notNull(),
    status: text('status'),
    synced: synced(),
    raw_json: rawJson(),
  },
  (t) => [
    uniqueIndex('delivery_order_details_order_id_idx').on(t.order_id),
    index('delivery_order_details_synced_idx').on(t.synced),
  ],
);

export const deliveryPayments = sqliteTable(
  'deliveryPayments',
  {
    id: id(),
    order_id: text('order_id').notNull(),
    status: text('status'),
    synced: synced(),
    raw_json: rawJson(),
  },
  (t) => [
    index('delivery_payments_order_id_idx').on(t.order_id),
    index('delivery_payments_synced_idx').on(t.synced),
  ],
);

export const deliveryAddresses = sqliteTable(
  'deliveryAddresses',
  {
    id: id(),
    phone: text('phone').notNull(),
    recipient_name: text('recipient_name'),
    address: text('address').notNull(),
    place_id: text('place_id'),
    place_name: text('place_name'),
    last_used_at: text('last_used_at'),
  },
  (t) => [index('delivery_addresses_phone_idx').on(t.phone)],
);

export const attendance = sqliteTable('attendance', {
  id: id(),
  user_id: text('user_id'),
  date: text('date'),
  clock_in_time: text('clock_in_time'),
  clock_out_time: text('clock_out_time'),
  hours_worked: real('hours_worked'),
  synced: synced(),
  raw_json: rawJson(),
});

export const inventoryItems = sqliteTable('inventoryItems', {
  id: id(),
  name: text('name'),
  unit: text('unit'),
  base_unit: text('base_unit'),
  pieces_per_unit: integer('pieces_per_unit'),
  min_quantity: real('min_quantity'),
  min_quantity_mode: text('min_quantity_mode').default('global'),
  synced: synced(),
  raw_json: rawJson(),
});

export const inventoryStock = sqliteTable('inventoryStock', {
  id: id(),
  inventory_item_id: text('inventory_item_id').notNull(),
  location_id: text('location_id').notNull(),
  quantity: real('quantity').notNull().default(0),
  min_quantity: real('min_quantity').notNull().default(0),
  synced: synced(),
  raw_json: rawJson(),
});

export const stockMovements = sqliteTable('stockMovements', {
  id: id(),
  inventory_item_id: text('inventory_item_id'),
  movement_type: text('movement_type'),
  location: text('location'),
  location_id: text('location_id'),
  order_id: text('order_id'),
  order_item_id: text('order_item_id'),
  quantity_delta: real('quantity_delta'),
  synced: synced(),
  raw_json: rawJson(),
});

export const stockTransfers = sqliteTable('stockTransfers', {
  id: id(),
  from_location: text('from_location'),
  to_location: text('to_location'),
  from_location_id: text('from_location_id'),
  to_location_id: text('to_location_id'),
  status: text('status'),
  synced: synced(),
  raw_json: rawJson(),
});

export const stockTransferItems = sqliteTable('stockTransferItems', {
  id: id(),
  transfer_id: text('transfer_id'),
  inventory_item_id: text('inventory_item_id'),
  quantity: real('quantity'),
  synced: synced(),
  raw_json: rawJson(),
});

export const stockLocations = sqliteTable(
  'stockLocations',
  {
    id: id(),
    name: text('name'),
    slug: text('slug'),
    description: text('description'),
    location_type: text('location_type'),
    is_default: integer('is_default'),
    is_active: integer('is_active'),
    display_order: integer('display_order'),
    linked_main_category_slug: text('linked_main_category_slug'),
    synced: synced(),
    version: integer('version').default(1),
    deleted_at: text('deleted_at'),
    raw_json: rawJson(),
    created_at: text('created_at'),
    updated_at: text('updated_at'),
  },
  (t) => [uniqueIndex('stockLocations_slug_unique').on(t.slug)],
);

export const recipes = sqliteTable('recipes', {
  id: id(),
  menu_item_id: text('menu_item_id'),
  name: text('name'),
  yield_quantity: integer('yield_quantity'),
  deduct_from_location_id: text('deduct_from_location_id'),
  deduct_strategy: text('deduct_strategy'),
  is_active: integer('is_active'),
  synced: synced(),
  raw_json: rawJson(),
  created_at: text('created_at'),
  updated_at: text('updated_at'),
});

export const recipeIngredients = sqliteTable('recipeIngredients', {
  id: id(),
  recipe_id: text('recipe_id'),
  inventory_item_id: text('inventory_item_id'),
  quantity: integer('quantity'),
  waste_factor: text('waste_factor'),
  is_optional: integer('is_optional'),
  notes: text('notes'),
  display_order: integer('display_order'),
  synced: synced(),
  raw_json: rawJson(),
});

export const systemSettings = sqliteTable('systemSettings', {
  key: text('key').primaryKey().notNull(),
  value: text('value').notNull(),
  updated_at: text('updated_at'),
});

export const organizations = sqliteTable('organizations', {
  id: id(),
  name: text('name'),
  contact_name: text('contact_name'),
  phone: text('phone'),
  email: text('email'),
  address: text('address'),
  notes: text('notes'),
  is_active: integer('is_active'),
  synced: synced(),
  version: integer('version').default(1),
  deleted_at: text('deleted_at'),
  raw_json: rawJson(),
  created_at: text('created_at'),
  updated_at: text('updated_at'),
});

export const expenses = sqliteTable(
  'expenses',
  {
    id: id(),
    title: text('title'),
    category: text('category'),
    payment_method: text('payment_method'),
    paid_to: text('paid_to'),
    amount: real('amount'),
    total: real('total'),
    user_id: text('user_id'),
    synced: synced(),
    raw_json: rawJson(),
    created_at: text('created_at'),
    updated_at: text('updated_at'),
  },
  (t) => [index('expenses_synced_idx').on(t.synced)],
);

export const cashierShifts = sqliteTable(
  'cashierShifts',
  {
    id: id(),
    cashier_id: text('cashier_id'),
    status: text('status'),
    opened_at: text('opened_at'),
    synced: synced(),
    raw_json: rawJson(),
  },
  (t) => [
    index('cashier_shifts_cashier_status_idx').on(t.cashier_id, t.status),
    index('cashier_shifts_synced_idx').on(t.synced),
  ],
);

export const staffMeals = sqliteTable(
  'staffMeals',
  {
    id: id(),
    consumer_id: text('consumer_id'),
    status: text('status'),
    eaten_at: text('eaten_at'),
    synced: synced(),
    raw_json: rawJson(),
  },
  (t) => [index('staff_meals_eaten_idx').on(t.eaten_at), index('staff_meals_synced_idx').on(t.synced)],
);

export const deliveryMaterials = sqliteTable(
  'deliveryMaterials',
  {
    id: id(),
    order_id: text('order_id').notNull(),
    status: text('status'),
    synced: synced(),
    raw_json: rawJson(),
  },
  (t) => [index('delivery_materials_order_id_idx').on(t.order_id)],
);

export const deliveryMaterialEvents = sqliteTable(
  'deliveryMaterialEvents',
  {
    id: id(),
    order_id: text('order_id').notNull(),
    material_id: text('material_id').notNull(),
    synced: synced(),
    raw_json: rawJson(),
  },
  (t) => [
    index('delivery_material_events_order_id_idx').on(t.order_id),
    index('delivery_material_events_synced_idx').on(t.synced),
  ],
);

export const deviceEnrollment = sqliteTable('device_enrollment', {
  id: integer('id').primaryKey().notNull(),
  token: text('token').notNull(),
  business_id: text('business_id'),
  branch_id: text('branch_id'),
  device_name: text('device_name'),
  enrolled_at: text('enrolled_at'),
});

// The till's own count of failed sign-in checks; times are epoch milliseconds.
export const signInAttempts = sqliteTable('sign_in_attempts', {
  key: text('key').primaryKey().notNull(),
  failures: integer('failures').notNull().default(0),
  blocked_until: integer('blocked_until').notNull().default(0),
  updated_at: integer('updated_at').notNull(),
});

// Rows the cloud refused (4xx) and why, one per kind and row; `id` is kind + ":" + row id.
export const syncRefusals = sqliteTable('sync_refusals', {
  id: text('id').primaryKey().notNull(),
  kind: text('kind').notNull(),
  row_id: text('row_id').notNull(),
  reason: text('reason'),
  status: integer('status'),
  refused_at: text('refused_at').notNull(),
});

// Tickets that left for their printer; `id` is print key + "|" + ticket, times epoch milliseconds.
export const ticketPrints = sqliteTable('ticket_prints', {
  id: text('id').primaryKey().notNull(),
  print_key: text('print_key').notNull(),
  order_id: text('order_id'),
  ticket: text('ticket').notNull(),
  printer: text('printer'),
  printed_at: integer('printed_at').notNull(),
}, (t) => [index('ticket_prints_print_key_idx').on(t.print_key), index('ticket_prints_order_id_idx').on(t.order_id)]);

// Failed attempts of a print key that has not printed whole yet.
export const printFailures = sqliteTable('print_failures', {
  print_key: text('print_key').primaryKey().notNull(),
  kind: text('kind').notNull(),
  order_id: text('order_id'),
  table_number: text('table_number'),
  attempts: integer('attempts').notNull().default(0),
  error: text('error'),
  updated_at: integer('updated_at').notNull(),
});

// In the order of the schema; the query layer's names (only the enrollment, sign-in attempt, refusal and print
// tables differ).
export const schema = {
  users,
  roles,
  paymentMethods,
  menuItems,
  categories,
  mainCategories,
  menuItemCategories,
  diningTables,
  orders,
  payments,
  itemAdditions,
  deliveryOrderDetails,
  deliveryPayments,
  deliveryAddresses,
  attendance,
  inventoryItems,
  inventoryStock,
  stockMovements,
  stockTransfers,
  stockTransferItems,
  stockLocations,
  recipes,
  recipeIngredients,
  systemSettings,
  organizations,
  expenses,
  cashierShifts,
  staffMeals,
  deliveryMaterials,
  deliveryMaterialEvents,
  deviceEnrollment,
  signInAttempts,
  syncRefusals,
  ticketPrints,
  printFailures,
};

export type Schema = typeof schema;
export type LayerTableName = keyof Schema;
export type LocalTable = Schema[LayerTableName];

// A table given by its query-layer name, its SQL name, or as the table itself.
export type TableRef = LocalTable | LayerTableName | string;

const byName = new Map<string, LocalTable>();
for (const [layerName, table] of Object.entries(schema) as [string, LocalTable][]) {
  byName.set(layerName, table);
  byName.set(getTableName(table), table);
}

export function resolveTable(ref: TableRef): LocalTable {
  if (typeof ref !== 'string') return ref;
  const table = byName.get(ref);
  if (!table) throw new Error(`Unknown local table "${ref}"`);
  return table;
}

export function sqlTableName(ref: TableRef): string {
  return getTableName(resolveTable(ref) as Table);
}

const columnCache = new Map<LocalTable, Set<string>>();

// The SQL column names of a table, in declaration order.
export function columnNames(ref: TableRef): Set<string> {
  const table = resolveTable(ref);
  let names = columnCache.get(table);
  if (!names) {
    names = new Set(Object.values(getTableColumns(table as Table)).map((c) => c.name));
    columnCache.set(table, names);
  }
  return names;
}
