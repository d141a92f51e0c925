// Demo data of the shift, staff-meal, delivery-ware and stock-location areas: shifts are in use,
// the two staff members eat with a daily allowance, and the branch lends plates and bowls from
// its ware cupboard.
import type { Db } from './db.ts';

export const OPS_DEMO = {
  locations: [
    { id: 'loc-main', name: 'Main store', slug: 'main-store', location_type: 'store', is_default: true, display_order: 1 },
    { id: 'loc-ware', name: 'Delivery ware', slug: 'delivery-ware', location_type: 'delivery_ware', is_default: false, display_order: 2 },
  ],
  ware: [
    { inventory_item_id: 'inv-plate', name: 'Plate', on_shelf: 40 },
    { inventory_item_id: 'inv-bowl', name: 'Bowl', on_shelf: 25 },
    { inventory_item_id: 'inv-tray', name: 'Tray', on_shelf: 2 },
  ],
  // Staff allowed staff meals: daily allowance in Birr, 0 meals = no limit.
  staff: [
    { employee_id: 'user-abebe', daily_allowance: 100, max_meals_per_day: 2, allowed_item_ids: null },
    { employee_id: 'user-sara', daily_allowance: 150, max_meals_per_day: 0, allowed_item_ids: ['item-firfir', 'item-shiro', 'item-tea'] },
  ],
  settings: {
    cashier_shifts_enabled: true,
    staff_meals: { enabled: true, over_allowance: 'payroll' },
    delivery_materials: { location_id: 'loc-ware', overdue_hours: 24 },
  },
};

export function seedOps(db: Db, businessId: string, branchId: string, at: string): void {
  db.prepare('INSERT INTO ops_settings (branch_id, business_id, data) VALUES (?, ?, ?)').run(branchId, businessId, JSON.stringify(OPS_DEMO.settings));
  const staff = db.prepare('INSERT INTO staff_meal_staff (employee_id, business_id, branch_id, data) VALUES (?, ?, ?, ?)');
  for (const s of OPS_DEMO.staff) staff.run(s.employee_id, businessId, branchId, JSON.stringify({ ...s, enabled: true }));
  const loc = db.prepare('INSERT INTO stock_locations (id, business_id, slug, data, updated_at) VALUES (?, ?, ?, ?, ?)');
  for (const l of OPS_DEMO.locations) {
    loc.run(l.id, businessId, l.slug, JSON.stringify({ ...l, description: null, is_active: true, created_at: at, updated_at: at }), at);
  }
  const ware = db.prepare('INSERT INTO delivery_ware (branch_id, inventory_item_id, business_id, name, on_shelf) VALUES (?, ?, ?, ?, ?)');
  for (const w of OPS_DEMO.ware) ware.run(branchId, w.inventory_item_id, businessId, w.name, w.on_shelf);
}
