import { afterEach, describe, expect, it } from 'vitest';
import { getTableConfig, type SQLiteTable } from 'drizzle-orm/sqlite-core';
import { freshDataLayer, type FreshDataLayer } from './testing/dataLayer';
import { READ_OUT_INDEXES, schema } from './schema';

// The schema as it must stand after every migration: table: column TYPE [pk] [nn] [default X].
const GOLDEN_TABLES = `
users: id TEXT pk nn | username TEXT | role TEXT | is_active INTEGER | pin TEXT | passcode TEXT | cancel_password TEXT | synced INTEGER | raw_json TEXT nn
roles: id TEXT pk nn | name TEXT | display_name TEXT | description TEXT | is_active INTEGER | synced INTEGER | raw_json TEXT nn
paymentMethods: id TEXT pk nn | name TEXT | display_name TEXT | icon TEXT | description TEXT | is_active INTEGER | synced INTEGER | raw_json TEXT nn
menuItems: id TEXT pk nn | name TEXT | category TEXT | main_category TEXT | sub_category TEXT | prep_time_minutes INTEGER | sku TEXT | barcode TEXT | is_available INTEGER | synced INTEGER | raw_json TEXT nn
categories: id TEXT pk nn | name TEXT | slug TEXT | icon TEXT | display_order INTEGER | type TEXT | is_active INTEGER | synced INTEGER | raw_json TEXT nn | created_at TEXT | updated_at TEXT
mainCategories: id TEXT pk nn | name TEXT | slug TEXT | display_order INTEGER | is_active INTEGER | synced INTEGER | raw_json TEXT nn | created_at TEXT | updated_at TEXT
menuItemCategories: id TEXT pk nn | menu_item_id TEXT | category_id TEXT | synced INTEGER | raw_json TEXT nn | created_at TEXT
diningTables: id TEXT pk nn | table_number INTEGER | status TEXT | synced INTEGER | raw_json TEXT nn
orders: id TEXT pk nn | waiter_id TEXT | created_by_id TEXT | organization_id TEXT | status TEXT | synced INTEGER | created_at TEXT | is_printed INTEGER | raw_json TEXT nn
payments: id TEXT pk nn | order_id TEXT | status TEXT | synced INTEGER | raw_json TEXT nn
itemAdditions: id TEXT pk nn | order_id TEXT | added_by TEXT | added_at TEXT | printed INTEGER | synced INTEGER | raw_json TEXT nn
deliveryOrderDetails: id TEXT pk nn | order_id TEXT nn | status TEXT | synced INTEGER | raw_json TEXT nn
deliveryPayments: id TEXT pk nn | order_id TEXT nn | status TEXT | synced INTEGER | raw_json TEXT nn
deliveryAddresses: id TEXT pk nn | phone TEXT nn | recipient_name TEXT | address TEXT nn | place_id TEXT | place_name TEXT | last_used_at TEXT
attendance: id TEXT pk nn | user_id TEXT | date TEXT | clock_in_time TEXT | clock_out_time TEXT | hours_worked REAL | synced INTEGER | raw_json TEXT nn
inventoryItems: id TEXT pk nn | name TEXT | unit TEXT | base_unit TEXT | pieces_per_unit INTEGER | min_quantity REAL | min_quantity_mode TEXT default 'global' | synced INTEGER | raw_json TEXT nn
inventoryStock: id TEXT pk nn | inventory_item_id TEXT nn | location_id TEXT nn | quantity REAL nn default 0 | min_quantity REAL nn default 0 | synced INTEGER | raw_json TEXT nn
stockMovements: id TEXT pk nn | inventory_item_id TEXT | movement_type TEXT | location TEXT | location_id TEXT | order_id TEXT | order_item_id TEXT | quantity_delta REAL | synced INTEGER | raw_json TEXT nn
stockTransfers: id TEXT pk nn | from_location TEXT | to_location TEXT | from_location_id TEXT | to_location_id TEXT | status TEXT | synced INTEGER | raw_json TEXT nn
stockTransferItems: id TEXT pk nn | transfer_id TEXT | inventory_item_id TEXT | quantity REAL | synced INTEGER | raw_json TEXT nn
stockLocations: id TEXT pk nn | name TEXT | slug TEXT | description TEXT | location_type TEXT | is_default INTEGER | is_active INTEGER | display_order INTEGER | linked_main_category_slug TEXT | synced INTEGER | version INTEGER default 1 | deleted_at TEXT | raw_json TEXT nn | created_at TEXT | updated_at TEXT
recipes: id TEXT pk nn | menu_item_id TEXT | name TEXT | yield_quantity INTEGER | deduct_from_location_id TEXT | deduct_strategy TEXT | is_active INTEGER | synced INTEGER | raw_json TEXT nn | created_at TEXT | updated_at TEXT
recipeIngredients: id TEXT pk nn | recipe_id TEXT | inventory_item_id TEXT | quantity INTEGER | waste_factor TEXT | is_optional INTEGER | notes TEXT | display_order INTEGER | synced INTEGER | raw_json TEXT nn
systemSettings: key TEXT pk nn | value TEXT nn | updated_at TEXT
organizations: id TEXT pk nn | name TEXT | contact_name TEXT | phone TEXT | email TEXT | address TEXT | notes TEXT | is_active INTEGER | synced INTEGER | version INTEGER default 1 | deleted_at TEXT | raw_json TEXT nn | created_at TEXT | updated_at TEXT
expenses: id TEXT pk nn | title TEXT | category TEXT | payment_method TEXT | paid_to TEXT | amount REAL | total REAL | user_id TEXT | synced INTEGER | raw_json TEXT nn | created_at TEXT | updated_at TEXT
cashierShifts: id TEXT pk nn | cashier_id TEXT | status TEXT | opened_at TEXT | synced INTEGER | raw_json TEXT nn
staffMeals: id TEXT pk nn | consumer_id TEXT | status TEXT | eaten_at TEXT | synced INTEGER | raw_json TEXT nn
deliveryMaterials: id TEXT pk nn | order_id TEXT nn | status TEXT | synced INTEGER | raw_json TEXT nn
deliveryMaterialEvents: id TEXT pk nn | order_id TEXT nn | material_id TEXT nn | synced INTEGER | raw_json TEXT nn
device_enrollment: id INTEGER pk nn | token TEXT nn | business_id TEXT | branch_id TEXT | device_name TEXT | enrolled_at TEXT
sign_in_attempts: key TEXT pk nn | failures INTEGER nn default 0 | blocked_until INTEGER nn default 0 | updated_at INTEGER nn
sync_refusals: id TEXT pk nn | kind TEXT nn | row_id TEXT nn | reason TEXT | status INTEGER | refused_at TEXT nn
ticket_prints: id TEXT pk nn | print_key TEXT nn | order_id TEXT | ticket TEXT nn | printer TEXT | printed_at INTEGER nn
print_failures: print_key TEXT pk nn | kind TEXT nn | order_id TEXT | table_number TEXT | attempts INTEGER nn default 0 | error TEXT | updated_at INTEGER nn
`;

// index: table (columns) [unique]
const GOLDEN_INDEXES = `
orders_synced_idx: orders (synced)
ticket_prints_print_key_idx: ticket_prints (print_key)
ticket_prints_order_id_idx: ticket_prints (order_id)
orders_status_idx: orders (status)
orders_created_at_idx: orders (created_at)
orders_listed_placed_idx: orders (listed, placed_ms)
payments_counted_ms_idx: payments (counted_ms)
orders_organization_id_idx: orders (organization_id)
orders_is_printed_idx: orders (is_printed)
payments_synced_idx: payments (synced)
payments_order_id_idx: payments (order_id)
item_additions_order_id_idx: itemAdditions (order_id)
item_additions_printed_idx: itemAdditions (printed)
item_additions_synced_idx: itemAdditions (synced)
delivery_order_details_order_id_idx: deliveryOrderDetails (order_id) unique
delivery_order_details_synced_idx: deliveryOrderDetails (synced)
delivery_payments_order_id_idx: deliveryPayments (order_id)
delivery_payments_synced_idx: deliveryPayments (synced)
delivery_addresses_phone_idx: deliveryAddresses (phone)
stockLocations_slug_unique: stockLocations (slug) unique
expenses_synced_idx: expenses (synced)
cashier_shifts_cashier_status_idx: cashierShifts (cashier_id, status)
cashier_shifts_synced_idx: cashierShifts (synced)
staff_meals_eaten_idx: staffMeals (eaten_at)
staff_meals_synced_idx: staffMeals (synced)
delivery_materials_order_id_idx: deliveryMaterials (order_id)
delivery_material_events_order_id_idx: deliveryMaterialEvents (order_id)
delivery_material_events_synced_idx: deliveryMaterialEvents (synced)
orders_payment_created_idx: orders (payment_status, created_at)
orders_order_number_idx: orders (order_number)
orders_updated_at_idx: orders (updated_at)
payments_created_at_idx: payments (created_at)
orders_till_number_idx: orders (till_code, till_order_number)
orders_client_order_id_idx: orders (client_order_id)
payments_took_idx: payments (took_at_ms, took_cents, took_order, took_by_type, took_by, took_role_type, took_role)
payments_took_by_idx: payments (took_by_type, took_by, took_role_type, took_role)
payments_took_loose_idx: payments (took_loose)
payments_written_idx: payments (written_ms)
payments_written_loose_idx: payments (written_loose)
payments_figures_idx: payments (counted_at, figure_status, method_key, amount_cents, organization_key, order_id)
orders_figures_idx: orders (created_at, status_key, payment_status)
`;

const lines = (text: string) => text.trim().split('\n').sort();

let layer: FreshDataLayer | undefined;
afterEach(() => {
  layer?.dispose();
  layer = undefined;
});

describe('local schema', () => {
  it('a migrated database holds exactly the tables, columns and indexes of the schema', async () => {
    layer = await freshDataLayer();
    await layer.db.getDb();
    const conn = layer.bridge.connection();
    const tables = (conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'").all() as { name: string }[])
      .map((r) => r.name)
      .filter((n) => n !== '__drizzle_migrations');
    const describeTable = (name: string) => {
      const cols = conn.prepare('SELECT * FROM pragma_table_info(?) ORDER BY cid').all(name) as {
        name: string;
        type: string;
        notnull: number;
        dflt_value: string | null;
        pk: number;
      }[];
      const parts = cols.map(
        (c) =>
          `${c.name} ${c.type.toUpperCase()}${c.pk ? ' pk' : ''}${c.notnull ? ' nn' : ''}` +
          (c.dflt_value !== null ? ` default ${c.dflt_value}` : ''),
      );
      return `${name}: ${parts.join(' | ')}`;
    };
    expect(tables).toHaveLength(35);
    expect(tables.map(describeTable).sort()).toEqual(lines(GOLDEN_TABLES));

    const indexes = conn
      .prepare("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")
      .all() as { name: string; tbl_name: string }[];
    const described = indexes.map(({ name, tbl_name }) => {
      const cols = (conn.prepare('SELECT name FROM pragma_index_info(?) ORDER BY seqno').all(name) as { name: string }[]).map((c) => c.name);
      const unique = (conn.prepare('SELECT "unique" AS u FROM pragma_index_list(?) WHERE name = ?').get(tbl_name, name) as { u: number }).u;
      return `${name}: ${tbl_name} (${cols.join(', ')})${unique ? ' unique' : ''}`;
    });
    expect(described.sort()).toEqual(lines(GOLDEN_INDEXES));
    expect(tables.some((t) => t === '__drizzle_migrations')).toBe(false);
    expect(conn.prepare("SELECT count(*) AS n FROM sqlite_master WHERE name = '__drizzle_migrations'").get()).toEqual({ n: 1 });
  });

  it('the query layer knows the same tables, columns and indexes', () => {
    const describe = (t: SQLiteTable) => {
      const c = getTableConfig(t);
      const cols = c.columns.map((col) => {
        const dflt = col.hasDefault && col.default !== undefined ? ` default ${typeof col.default === 'string' ? `'${col.default}'` : String(col.default)}` : '';
        return `${col.name} ${col.getSQLType().toUpperCase()}${col.primary ? ' pk' : ''}${col.notNull ? ' nn' : ''}${dflt}`;
      });
      return `${c.name}: ${cols.join(' | ')}`;
    };
    const tables = Object.values(schema) as SQLiteTable[];
    expect(tables.map(describe).sort()).toEqual(lines(GOLDEN_TABLES));
    const indexes = tables.flatMap((t) => {
      const c = getTableConfig(t);
      return c.indexes.map(
        (i) =>
          `${i.config.name}: ${c.name} (${i.config.columns.map((x) => (x as { name: string }).name).join(', ')})${i.config.unique ? ' unique' : ''}`,
      );
    });
    expect([...indexes, ...READ_OUT_INDEXES].sort()).toEqual(lines(GOLDEN_INDEXES));
    expect(Object.keys(schema)).toContain('deviceEnrollment');
  });

  it('enforces uniqueness and fills the declared defaults', async () => {
    layer = await freshDataLayer();
    const db = await layer.db.getDb();
    const { deliveryOrderDetails, stockLocations, inventoryStock, organizations, recipeIngredients } = schema;
    await db.insert(deliveryOrderDetails).values({ id: 'd1', order_id: 'o1', raw_json: '{}' });
    await expect(db.insert(deliveryOrderDetails).values({ id: 'd2', order_id: 'o1', raw_json: '{}' })).rejects.toMatch(/UNIQUE/);
    await db.insert(stockLocations).values({ id: 's1', slug: 'bar', raw_json: '{}' });
    await expect(db.insert(stockLocations).values({ id: 's2', slug: 'bar', raw_json: '{}' })).rejects.toMatch(/UNIQUE/);

    await db.insert(inventoryStock).values({ id: 'i1', inventory_item_id: 'x', location_id: 'l', raw_json: '{}' });
    await db.insert(organizations).values({ id: 'org1', raw_json: '{}' });
    await db.insert(recipeIngredients).values({ id: 'r1', quantity: 0.5, raw_json: '{}' });
    const conn = layer.bridge.connection();
    expect(conn.prepare('SELECT quantity, min_quantity FROM inventoryStock').get()).toEqual({ quantity: 0, min_quantity: 0 });
    expect(conn.prepare('SELECT version FROM organizations').get()).toEqual({ version: 1 });
    expect(conn.prepare('SELECT quantity FROM recipeIngredients').get()).toEqual({ quantity: 0.5 });
    // The same defaults hold for statements that leave the column out altogether.
    conn.prepare("INSERT INTO inventoryItems (id, raw_json) VALUES ('ii', '{}')").run();
    expect(conn.prepare('SELECT min_quantity_mode FROM inventoryItems').get()).toEqual({ min_quantity_mode: 'global' });
  });
});
