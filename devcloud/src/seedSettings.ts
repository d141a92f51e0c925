// Demo settings, delivery lists, roles, organizations, recipes and inventory items, seeded with
// the rest of the demo data (inside its transaction).
import type { Store } from './db.ts';
import { getRecord, putRecord, putSetting } from './records.ts';

const COURIERS = [
  { id: 'courier-yonas', name: 'Yonas Alemu', phone: '+251911000111' },
  { id: 'courier-hana', name: 'Hana Girma', phone: '+251911000222' },
];

const PLACES = [
  { id: 'place-bole', name: 'Bole', address_hint: 'Near Edna Mall' },
  { id: 'place-kazanchis', name: 'Kazanchis', address_hint: 'Behind the UNECA compound' },
  { id: 'place-piassa', name: 'Piassa', address_hint: null },
];

const DELIVERY_METHODS = [
  { id: 'dm-own', name: 'own', display_name: 'Own courier', default_discount_percent: 0, item_discounts: {} },
  {
    id: 'dm-app',
    name: 'delivery_app',
    display_name: 'Delivery app',
    default_discount_percent: 10,
    item_discounts: { 'item-tibs': { type: 'fixed', value: 20 } },
  },
];

const ROLES = [
  { id: 'role-admin', name: 'admin', display_name: 'Administrator', description: 'Runs the back office' },
  { id: 'role-cashier', name: 'cashier', display_name: 'Cashier', description: 'Takes orders and payments' },
  { id: 'role-cafe-waiter', name: 'cafe_waiter', display_name: 'Café waiter', description: 'Serves tables' },
  { id: 'role-waiter', name: 'waiter', display_name: 'Waiter', description: 'Serves tables' },
];

export const DEMO_SETTINGS: Record<string, unknown> = {
  business_day_start_hour: 6,
  force_table_selection: false,
  waiter_logout_after_order: true,
  waiter_logout_delay_minutes: 0,
  allow_low_stock_orders: true,
  enable_cashier_receipt: true,
  allow_cashier_manage_org_orders: true,
  organization_order_allowed_user_ids: ['user-admin', 'user-cashier'],
  print_cancelled_order_tickets: false,
  role_history_lookback: { cashier: 1, cafe_waiter: 1, waiter: 1 },
  customer_bill_config: { enabled: false, copies: 1 },
};

const ORGANIZATIONS = [
  { id: 'org-ministry', name: 'Ministry of Culture', contact_name: 'Almaz Tesfaye', phone: '+251115000100', email: null, address: 'Arat Kilo', notes: null },
  { id: 'org-ethio-tech', name: 'Ethio Tech PLC', contact_name: 'Samuel Worku', phone: '+251116000200', email: 'office@ethiotech.example', address: 'Bole Road', notes: 'Lunch for 20 on Fridays' },
];

const INVENTORY_ITEMS = [
  { id: 'inv-coffee', name: 'Coffee beans', unit: 'kg', base_unit: 'g', pieces_per_unit: 1000, min_quantity: 2 },
  { id: 'inv-milk', name: 'Milk', unit: 'l', base_unit: 'ml', pieces_per_unit: 1000, min_quantity: 5 },
  { id: 'inv-avocado', name: 'Avocado', unit: 'pcs', base_unit: 'pcs', pieces_per_unit: 1, min_quantity: 10 },
  { id: 'inv-box', name: 'Takeaway box', unit: 'pcs', base_unit: 'pcs', pieces_per_unit: 1, min_quantity: 50 },
];

const RECIPES = [
  {
    id: 'recipe-macchiato',
    menu_item_id: 'item-macchiato',
    name: 'Macchiato',
    yield_quantity: 1,
    ingredients: [
      { id: 'ri-macchiato-coffee', inventory_item_id: 'inv-coffee', quantity: 18, display_order: 0 },
      { id: 'ri-macchiato-milk', inventory_item_id: 'inv-milk', quantity: 60, display_order: 1 },
    ],
  },
  {
    id: 'recipe-avocado',
    menu_item_id: 'item-avocado',
    name: 'Avocado Juice',
    yield_quantity: 1,
    ingredients: [{ id: 'ri-avocado', inventory_item_id: 'inv-avocado', quantity: 2, display_order: 0 }],
  },
];

const VERIFICATION: Record<string, { verification_provider: string; verification_config: Record<string, string> }> = {
  'pm-telebirr': { verification_provider: 'telebirr', verification_config: { pay_to: 'Kavrel Demo Café', account_number: '0911000000' } },
  'pm-cbe': { verification_provider: 'cbe', verification_config: { pay_to: 'Kavrel Demo Café', account_number: '1000123456789' } },
};

export function seedSettings(store: Store, businessId: string, branchId: string, at: string): void {
  const put = (kind: string, rec: { id: string } & Record<string, unknown>) =>
    putRecord(store, businessId, branchId, kind, { ...rec, is_active: true, created_at: at, updated_at: at }, at);
  for (const c of COURIERS) put('couriers', c);
  for (const p of PLACES) put('delivery_places', p);
  for (const m of DELIVERY_METHODS) put('delivery_methods', m);
  for (const r of ROLES) put('roles', r);
  for (const o of ORGANIZATIONS) put('organizations', o);
  for (const i of INVENTORY_ITEMS) put('inventory_items', i);
  for (const r of RECIPES) put('recipes', r);
  for (const [key, value] of Object.entries(DEMO_SETTINGS)) putSetting(store, businessId, key, value, at);
  for (const [id, v] of Object.entries(VERIFICATION)) {
    const pm = getRecord(store, businessId, 'payment_methods', id);
    if (pm && pm.verification_provider === undefined) putRecord(store, businessId, branchId, 'payment_methods', { ...pm, ...v }, at);
  }
}
