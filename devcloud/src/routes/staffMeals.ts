// Staff meals: the branch's rules, the staff allowed to eat with their allowance, the staff menu,
// and the meals themselves. A meal is keyed by the till's id, so a replay answers the stored meal.
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject } from '../http.ts';
import { branchSettings, businessDayStart, idOf, intOf, listOf, textOf, timeOf } from '../ops.ts';
import type { Router } from '../router.ts';

interface MealRow {
  id: string;
  meal_number: number;
  consumer_id: string;
  status: string;
  eaten_at: string;
  data: string;
}

interface StaffEntry {
  employee_id: string;
  name: string;
  role: string;
  enabled: boolean;
  allowed_item_ids: string[] | null;
  daily_allowance: number;
  max_meals_per_day: number;
  used_today: { meals: number; covered_cents: number };
}

interface Dish {
  id: string;
  name: string;
  price: number;
  category: string | null;
  main_category: string | null;
}

function menu(store: Store, device: Device): Dish[] {
  const rows = store.db.prepare("SELECT data FROM records WHERE kind = 'menu_items' AND business_id = ?").all(device.business_id) as {
    data: string;
  }[];
  return rows
    .map((r) => JSON.parse(r.data))
    .filter((m) => m.is_available !== false)
    .map((m) => ({ id: m.id, name: m.name, price: m.price, category: m.category ?? null, main_category: m.main_category ?? null }));
}

function usage(store: Store, device: Device, now: Date): Map<string, { meals: number; covered_cents: number }> {
  const from = businessDayStart(now).toISOString();
  const rows = store.db
    .prepare("SELECT consumer_id, data FROM staff_meals WHERE branch_id = ? AND status = 'recorded' AND eaten_at >= ?")
    .all(device.branch_id, from) as { consumer_id: string; data: string }[];
  const out = new Map<string, { meals: number; covered_cents: number }>();
  for (const r of rows) {
    const u = out.get(r.consumer_id) ?? { meals: 0, covered_cents: 0 };
    u.meals += 1;
    u.covered_cents += Number(JSON.parse(r.data).covered_cents) || 0;
    out.set(r.consumer_id, u);
  }
  return out;
}

function staff(store: Store, device: Device, now: Date): StaffEntry[] {
  const rows = store.db
    .prepare(
      `SELECT s.data, u.full_name, u.username, u.role, u.is_active FROM staff_meal_staff s
         JOIN users u ON u.id = s.employee_id AND u.business_id = s.business_id
        WHERE s.business_id = ? AND s.branch_id = ?
        ORDER BY u.full_name`,
    )
    .all(device.business_id, device.branch_id) as { data: string; full_name: string | null; username: string; role: string; is_active: number }[];
  const used = usage(store, device, now);
  return rows.map((r) => {
    const s = JSON.parse(r.data);
    return {
      employee_id: s.employee_id,
      name: r.full_name ?? r.username,
      role: r.role,
      enabled: s.enabled !== false && r.is_active === 1,
      allowed_item_ids: Array.isArray(s.allowed_item_ids) ? s.allowed_item_ids : null,
      daily_allowance: Number(s.daily_allowance) || 0,
      max_meals_per_day: Number(s.max_meals_per_day) || 0,
      used_today: used.get(s.employee_id) ?? { meals: 0, covered_cents: 0 },
    };
  });
}

function split(valueCents: number, p: StaffEntry) {
  const limit = p.max_meals_per_day > 0 && p.used_today.meals >= p.max_meals_per_day;
  const remaining = limit ? 0 : Math.max(0, Math.round(p.daily_allowance * 100) - p.used_today.covered_cents);
  const covered = Math.min(valueCents, remaining);
  return { covered_cents: covered, charged_cents: valueCents - covered };
}

function record(row: MealRow): Record<string, unknown> {
  return { ...JSON.parse(row.data), id: row.id, meal_number: row.meal_number, consumer_id: row.consumer_id, status: row.status, eaten_at: row.eaten_at };
}

function byId(store: Store, device: Device, id: string): MealRow | undefined {
  return store.db.prepare('SELECT * FROM staff_meals WHERE id = ? AND business_id = ?').get(id, device.business_id) as MealRow | undefined;
}

interface MealInput {
  id: string;
  person: StaffEntry;
  eaten_at: string;
  items: { menu_item_id: string; name: string; main_category: string | null; quantity: number; unit_price_cents: number; line_total_cents: number }[];
  data: Record<string, unknown>;
}

function mealInput(store: Store, device: Device, body: unknown, now: Date): MealInput {
  if (!isObject(body)) throw new HttpError(400, 'A staff meal is an object');
  if (branchSettings(store, device).staff_meals?.enabled !== true) throw new HttpError(400, "Staff meals aren't turned on for this branch");
  const id = idOf(body.id, 'Meal id');
  const consumerId = idOf(body.consumer_id, 'consumer_id');
  const person = staff(store, device, now).find((p) => p.employee_id === consumerId);
  if (!person || !person.enabled) throw new HttpError(400, 'This person is not allowed staff meals');
  const list = Array.isArray(body.items) ? body.items : null;
  if (!list || list.length === 0 || list.length > 100) throw new HttpError(400, 'A staff meal needs from 1 to 100 items');
  const dishes = new Map(menu(store, device).map((d) => [d.id, d]));
  const allowed = person.allowed_item_ids ? new Set(person.allowed_item_ids) : null;
  const items = list.map((raw) => {
    if (!isObject(raw)) throw new HttpError(400, 'A meal item is an object');
    const dish = dishes.get(idOf(raw.menu_item_id, 'menu_item_id'));
    if (!dish) throw new HttpError(400, 'Unknown menu item');
    if (allowed && !allowed.has(dish.id)) throw new HttpError(400, `${dish.name} is not on ${person.name}'s staff menu`);
    const quantity = intOf(raw.quantity, 'Quantity', 1, 999);
    const unit = Math.round(dish.price * 100);
    return { menu_item_id: dish.id, name: dish.name, main_category: dish.main_category, quantity, unit_price_cents: unit, line_total_cents: unit * quantity };
  });
  const eaten_at = timeOf(body.eaten_at, 'eaten_at', now);
  return {
    id,
    person,
    eaten_at,
    items,
    data: {
      consumer_name: person.name,
      recorded_by: textOf(body.recorded_by, 'recorded_by', 100),
      recorded_by_name: textOf(body.recorded_by_name, 'recorded_by_name', 120),
      shift_id: textOf(body.shift_id, 'shift_id', 100),
    },
  };
}

function insert(store: Store, device: Device, m: MealInput, amounts: { covered_cents: number; charged_cents: number }): MealRow {
  const value = m.items.reduce((a, i) => a + i.line_total_cents, 0);
  const next = store.db.prepare('SELECT coalesce(max(meal_number), 0) + 1 AS n FROM staff_meals WHERE branch_id = ?').get(device.branch_id) as {
    n: number;
  };
  const data = {
    ...m.data,
    items: m.items,
    value_cents: value,
    covered_cents: amounts.covered_cents,
    charged_cents: amounts.charged_cents,
    payroll_status: amounts.charged_cents > 0 ? 'pending' : 'none',
  };
  store.db
    .prepare(
      `INSERT INTO staff_meals (id, business_id, branch_id, meal_number, consumer_id, status, eaten_at, data)
       VALUES (?, ?, ?, ?, ?, 'recorded', ?, ?)`,
    )
    .run(m.id, device.business_id, device.branch_id, next.n, m.person.employee_id, m.eaten_at, JSON.stringify(data));
  return byId(store, device, m.id)!;
}

function cents(v: unknown, label: string): number {
  return intOf(v, label, 0, 100_000_000);
}

export function registerStaffMeals(router: Router): void {
  router.get('/api/staff-meals/config', ({ store, device, now }) => {
    const settings = branchSettings(store, device).staff_meals ?? {};
    const config = {
      settings: { enabled: settings.enabled === true, over_allowance: settings.over_allowance ?? 'payroll' },
      staff: staff(store, device, now()),
      menu: menu(store, device),
    };
    return { body: { status: 'success', data: config } };
  });

  router.get('/api/staff-meals', ({ store, device, query, now }) => {
    const raw = query.get('date_from');
    const from = raw && Number.isFinite(Date.parse(raw)) ? new Date(Date.parse(raw)).toISOString() : businessDayStart(now()).toISOString();
    const rows = store.db
      .prepare('SELECT * FROM staff_meals WHERE branch_id = ? AND eaten_at >= ? ORDER BY eaten_at DESC')
      .all(device.branch_id, from) as MealRow[];
    const meals = rows.map(record);
    return { body: { status: 'success', data: { meals }, meals } };
  });

  router.post('/api/staff-meals', ({ store, device, body, now }) =>
    store.tx(() => {
      const id = isObject(body) && typeof body.id === 'string' ? body.id.trim() : '';
      const same = id ? byId(store, device, id) : undefined;
      if (same) {
        const meal = record(same);
        return { status: 200, body: { status: 'success', message: 'Meal already recorded', data: { meal }, meal } };
      }
      const m = mealInput(store, device, body, now());
      const value = m.items.reduce((a, i) => a + i.line_total_cents, 0);
      const amounts = split(value, m.person);
      if (amounts.charged_cents > 0 && branchSettings(store, device).staff_meals?.over_allowance === 'block') {
        throw new HttpError(400, "Over today's allowance — this branch doesn't allow that.");
      }
      const meal = record(insert(store, device, m, amounts));
      return { status: 201, body: { status: 'success', message: 'Meal recorded', data: { meal }, meal } };
    }),
  );

  // Meals recorded at a till without the cloud: the till's split stands (it is what the cashier
  // and the eater saw), as long as it adds up.
  router.post('/api/staff-meals/sync', ({ store, device, body, now }) => {
    const list = listOf(body, 'meals', 200);
    const accepted: string[] = [];
    const meals: Record<string, unknown>[] = [];
    const rejected: { id: unknown; message: string }[] = [];
    for (const item of list) {
      try {
        store.tx(() => {
          const id = isObject(item) && typeof item.id === 'string' ? item.id.trim() : '';
          const same = id ? byId(store, device, id) : undefined;
          if (same) {
            accepted.push(same.id);
            meals.push(record(same));
            return;
          }
          const m = mealInput(store, device, item, now());
          const o = item as Record<string, unknown>;
          const value = m.items.reduce((a, i) => a + i.line_total_cents, 0);
          const covered = cents(o.covered_cents, 'covered_cents');
          const charged = cents(o.charged_cents, 'charged_cents');
          if (covered + charged !== value) throw new HttpError(400, 'The allowance split does not add up to the meal value');
          const row = insert(store, device, m, { covered_cents: covered, charged_cents: charged });
          accepted.push(row.id);
          meals.push(record(row));
        });
      } catch (e) {
        if (!(e instanceof HttpError)) throw e;
        rejected.push({ id: isObject(item) ? item.id ?? null : null, message: e.message });
      }
    }
    const data = { accepted_ids: accepted, rejected, meals };
    return { body: { status: 'success', data, ...data } };
  });
}
