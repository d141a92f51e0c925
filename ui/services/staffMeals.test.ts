// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The staff-meal service: the allowance rule, the configuration online and from its stored copy,
// today's meals, recording online, refused, unanswered and offline, and the push.
import { describe, expect, it } from 'vitest';
import { type FaultRule } from '../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';
import type { StaffEntry } from './staffMeals';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

describe('remainingStaffMealAllowance', () => {
  const person = (daily: number, meals: number, covered: number, max = 0): StaffEntry => ({
    employee_id: 'e',
    daily_allowance: daily,
    max_meals_per_day: max,
    used_today: { meals, covered_cents: covered },
  });
  // value, person -> covered, charged, remaining, over the meal limit
  const cases: [string, number, StaffEntry, [number, number, number, boolean]][] = [
    ['inside the allowance', 5000, person(100, 0, 0), [5000, 0, 10000, false]],
    ['100 Br allowance, 80 used, 50 Br meal', 5000, person(100, 1, 8000), [2000, 3000, 2000, false]],
    ['allowance used up', 1250, person(100, 2, 10000), [0, 1250, 0, false]],
    ['used more than the allowance', 1000, person(100, 3, 12000), [0, 1000, 0, false]],
    ['meal limit 2 reached', 3000, person(100, 2, 1000, 2), [0, 3000, 0, true]],
    ['meal limit 2, one meal so far', 3000, person(100, 1, 1000, 2), [3000, 0, 9000, false]],
    ['no limit when 0', 3000, person(100, 9, 1000, 0), [3000, 0, 9000, false]],
    ['fractional allowance', 1250, person(12.5, 0, 0), [1250, 0, 1250, false]],
    ['no allowance', 1250, person(0, 0, 0), [0, 1250, 0, false]],
    ['zero value', 0, person(100, 0, 0), [0, 0, 10000, false]],
  ];
  for (const [name, value, p, [covered, charged, remaining, over]] of cases) {
    it(name, () => {
      expect(t.staffMeals.remainingStaffMealAllowance(value, p)).toEqual({
        covered_cents: covered,
        charged_cents: charged,
        remaining_cents: remaining,
        overMealLimit: over,
      });
    });
  }
  it('without a used_today counts nothing used', () => {
    expect(t.staffMeals.remainingStaffMealAllowance(500, { employee_id: 'e', daily_allowance: 10 })).toMatchObject({ covered_cents: 500 });
  });
});

async function configPerson(id: string) {
  const { config } = await t.staffMeals.staffMealsService.getConfig();
  return config!.staff.find((p) => p.employee_id === id)!;
}

function line(id: string, name: string, priceBirr: number, quantity = 1) {
  const unit = Math.round(priceBirr * 100);
  return { menu_item_id: id, name, main_category: 'Food', quantity, unit_price_cents: unit, line_total_cents: unit * quantity };
}

const recorder = { recordedBy: 'user-cashier', recordedByName: 'Dawit Haile' };

describe('configuration', () => {
  it('online: the cloud\'s rules, staff and menu, stored for offline use', async () => {
    const res = await t.staffMeals.staffMealsService.getConfig();
    expect(res.offline).toBe(false);
    expect(res.config!.settings).toEqual({ enabled: true, over_allowance: 'payroll' });
    expect(res.config!.staff.map((p) => [p.employee_id, p.daily_allowance, p.max_meals_per_day, p.used_today])).toEqual([
      ['user-abebe', 100, 2, { meals: 0, covered_cents: 0 }],
      ['user-sara', 150, 0, { meals: 0, covered_cents: 0 }],
    ]);
    expect(res.config!.menu.length).toBe(8);
    const stored = t.bridge.connection().prepare("SELECT value FROM systemSettings WHERE key = 'staff_meal_config_cache'").get() as { value: string };
    expect(JSON.parse(stored.value).config.staff).toHaveLength(2);
  });

  it('offline: the stored copy with the meals this till recorded since; none without a copy', async () => {
    t.setOnline(false);
    expect(await t.staffMeals.staffMealsService.getConfig()).toEqual({ config: null, offline: true });
    t.setOnline(true);
    const abebe = await configPerson('user-abebe');
    await t.staffMeals.staffMealsService.record({ person: abebe, lines: [line('item-tibs', 'Beef Tibs', 280)], ...recorder });
    t.setOnline(false);
    const offlineAbebe = (await t.staffMeals.staffMealsService.getConfig()).config!.staff.find((p) => p.employee_id === 'user-abebe')!;
    expect(offlineAbebe.used_today).toEqual({ meals: 1, covered_cents: 10000 });
    const meal = await t.staffMeals.staffMealsService.record({ person: offlineAbebe, lines: [line('item-shiro', 'Shiro Tegabino', 150)], ...recorder });
    expect(meal).toMatchObject({ synced: 0, covered_cents: 0, charged_cents: 15000, payroll_status: 'pending' });
    const res = await t.staffMeals.staffMealsService.getConfig();
    expect(res.offline).toBe(true);
    expect(res.config!.staff.find((p) => p.employee_id === 'user-abebe')!.used_today).toEqual({ meals: 2, covered_cents: 10000 });
    expect(t.staffMeals.remainingStaffMealAllowance(100, res.config!.staff[0])).toMatchObject({ overMealLimit: true, charged_cents: 100 });
  });

  it('offline, a meal stamped in the very millisecond the copy was saved still counts', async () => {
    const { setServiceClock } = await import('./serviceKit');
    const at = new Date();
    setServiceClock(() => at);
    try {
      const abebe = await configPerson('user-abebe');
      await t.staffMeals.staffMealsService.record({ person: abebe, lines: [line('item-tibs', 'Beef Tibs', 280)], ...recorder });
      t.setOnline(false);
      const offlineAbebe = (await t.staffMeals.staffMealsService.getConfig()).config!.staff.find((p) => p.employee_id === 'user-abebe')!;
      expect(offlineAbebe.used_today).toEqual({ meals: 1, covered_cents: 10000 });
    } finally {
      setServiceClock(null);
    }
  });

  // Online, the cloud's counts miss what this till has not pushed yet; a meal the cloud already
  // has (its answer was lost) counts once.
  const onlineCases: [string, () => Promise<void>, { meals: number; covered_cents: number }][] = [
    ['kept here after no answer', () => cloud.fault({ mode: 'down', method: 'POST', path: '/api/staff-meals' }).then(() => undefined), { meals: 1, covered_cents: 12000 }],
    ['its answer lost after the cloud kept it', async () => t.loseNextAnswer('/staff-meals'), { meals: 1, covered_cents: 12000 }],
    ['its answer a 502 after the cloud kept it', async () => t.loseNextAnswer('/staff-meals', 502), { meals: 1, covered_cents: 12000 }],
    ['recorded with the cloud', async () => undefined, { meals: 1, covered_cents: 12000 }],
  ];
  for (const [name, before, usage] of onlineCases) {
    it(`online: a meal ${name} counts once in the allowance`, async () => {
      const sara = await configPerson('user-sara');
      await before();
      await t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-firfir', 'Firfir', 120)], ...recorder });
      await cloud.clearFaults();
      expect((await configPerson('user-sara')).used_today).toEqual(usage);
      // The copy kept for offline use holds the cloud's own counts; offline adds the meal once too.
      t.setOnline(false);
      expect((await configPerson('user-sara')).used_today).toEqual(usage);
    });
  }

  it("online: an unpushed meal counts when the cloud's list of the day cannot be read", async () => {
    const sara = await configPerson('user-sara');
    await cloud.fault({ mode: 'down', method: 'POST', path: '/api/staff-meals' });
    await t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-firfir', 'Firfir', 120)], ...recorder });
    await cloud.clearFaults();
    await cloud.fault({ method: 'GET', path: '/api/staff-meals', status: 500, body: { status: 'error' } });
    expect((await configPerson('user-sara')).used_today).toEqual({ meals: 1, covered_cents: 12000 });
  });

  it('a copy from an earlier business day starts the counts at zero', async () => {
    await t.staffMeals.staffMealsService.getConfig();
    const conn = t.bridge.connection();
    const row = conn.prepare("SELECT value FROM systemSettings WHERE key = 'staff_meal_config_cache'").get() as { value: string };
    const stored = JSON.parse(row.value);
    stored.business_day = '2020-01-01';
    stored.saved_at = '2020-01-01T08:00:00.000Z';
    stored.config.staff[0].used_today = { meals: 2, covered_cents: 9000 };
    conn.prepare("UPDATE systemSettings SET value = ? WHERE key = 'staff_meal_config_cache'").run(JSON.stringify(stored));
    t.setOnline(false);
    const { config } = await t.staffMeals.staffMealsService.getConfig();
    expect(config!.staff[0].used_today).toEqual({ meals: 0, covered_cents: 0 });
  });
});

describe('recording a meal', () => {
  it('online: the cloud numbers it and splits it; this till stores it synced', async () => {
    t.shifts.setActiveShiftId('shift-9');
    const abebe = await configPerson('user-abebe');
    const meal = await t.staffMeals.staffMealsService.record({
      person: abebe,
      lines: [line('item-tibs', 'Beef Tibs', 280), line('item-tea', 'Spiced Tea', 25, 2)],
      ...recorder,
    });
    expect(meal).toMatchObject({
      meal_number: 1,
      consumer_id: 'user-abebe',
      consumer_name: 'Abebe Kebede',
      shift_id: 'shift-9',
      status: 'recorded',
      value_cents: 33000,
      covered_cents: 10000,
      charged_cents: 23000,
      payroll_status: 'pending',
      synced: 1,
    });
    expect(t.cloudRows('SELECT id, meal_number FROM staff_meals')).toEqual([{ id: meal.id, meal_number: 1 }]);
    expect((await configPerson('user-abebe')).used_today).toEqual({ meals: 1, covered_cents: 10000 });
  });

  it('shows the cloud\'s refusal and stores nothing', async () => {
    const sara = await configPerson('user-sara');
    const cases: [FaultRule | null, () => Promise<unknown>, string][] = [
      [null, () => t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-tibs', 'Beef Tibs', 280)], ...recorder }), "Beef Tibs is not on Sara Tadesse's staff menu"],
      [
        { method: 'POST', path: '/api/staff-meals', status: 422, body: { status: 'error' } },
        () => t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-tea', 'Spiced Tea', 25)], ...recorder }),
        'Could not record the meal',
      ],
      [
        { method: 'POST', path: '/api/staff-meals', status: 409, body: { status: 'error', message: 'The menu changed' } },
        () => t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-tea', 'Spiced Tea', 25)], ...recorder }),
        'The menu changed',
      ],
    ];
    for (const [fault, run, message] of cases) {
      if (fault) await cloud.fault(fault);
      await expect(run()).rejects.toThrow(message);
      await cloud.clearFaults();
    }
    expect(t.local('staffMeals')).toEqual([]);
  });

  it('refuses bad input before anything is sent', async () => {
    const sara = await configPerson('user-sara');
    const bad: [unknown, string][] = [
      [{ person: null, lines: [line('item-tea', 'Tea', 1)] }, 'Pick who is eating first.'],
      [{ person: sara, lines: [] }, 'Add at least one dish to the meal.'],
      [{ person: sara, lines: [{ ...line('item-tea', 'Tea', 1), quantity: 0 }] }, 'The quantity of Tea must be a whole number from 1 to 999.'],
      [{ person: sara, lines: [{ ...line('item-tea', 'Tea', 1), quantity: 1.5 }] }, 'The quantity of Tea must be a whole number from 1 to 999.'],
      [{ person: sara, lines: [{ name: 'Tea', quantity: 1 }] }, 'Every dish of the meal needs its menu item.'],
    ];
    await cloud.clearLog();
    for (const [input, message] of bad) {
      await expect(t.staffMeals.staffMealsService.record(input as never)).rejects.toThrow(message);
    }
    expect((await cloud.log()).filter((e) => e.method === 'POST')).toEqual([]);
  });

  it('keeps the meal here when no answer comes, and a lost answer never makes two meals', async () => {
    const sara = await configPerson('user-sara');
    await cloud.fault({ mode: 'down', method: 'POST', path: '/api/staff-meals' });
    const dropped = await t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-firfir', 'Firfir', 120)], ...recorder });
    expect(dropped).toMatchObject({ synced: 0, meal_number: null, covered_cents: 12000, charged_cents: 0 });
    await cloud.clearFaults();

    t.loseNextAnswer('/staff-meals');
    const lost = await t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-tea', 'Spiced Tea', 25)], ...recorder });
    expect(lost).toMatchObject({ synced: 0 });
    expect(t.cloudRows('SELECT id FROM staff_meals')).toEqual([{ id: lost.id }]);

    expect(await t.staffMeals.countUnsyncedStaffMeals()).toBe(2);
    expect(await t.staffMeals.pushUnsyncedStaffMeals()).toBe(2);
    expect(t.cloudRows('SELECT id, meal_number FROM staff_meals ORDER BY meal_number')).toEqual([
      { id: lost.id, meal_number: 1 },
      { id: dropped.id, meal_number: 2 },
    ]);
    expect(t.local('staffMeals', 'synced = 1').map((m) => m.meal_number).sort()).toEqual([1, 2]);
  });

  // An answer that does not say whether the cloud kept the meal: it stays pending here and the push
  // records it once, whether or not the cloud had it already.
  const unsure: [string, 'before' | 'after', number][] = [
    ['500 before recording', 'before', 500],
    ['503 before recording', 'before', 503],
    ['408 before recording', 'before', 408],
    ['429 before recording', 'before', 429],
    ['502 after recording', 'after', 502],
    ['500 after recording', 'after', 500],
  ];
  for (const [name, when, status] of unsure) {
    it(`keeps the meal pending on a ${name} and the push records it once`, async () => {
      const sara = await configPerson('user-sara');
      if (when === 'before') await cloud.fault({ method: 'POST', path: '/api/staff-meals', status, body: { status: 'error', message: 'Busy' }, times: 1 });
      else t.loseNextAnswer('/staff-meals', status);
      const meal = await t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-tea', 'Spiced Tea', 25)], ...recorder });
      await cloud.clearFaults();
      expect(meal).toMatchObject({ synced: 0, value_cents: 2500, covered_cents: 2500, charged_cents: 0 });
      expect(t.cloudRows('SELECT id FROM staff_meals')).toEqual(when === 'after' ? [{ id: meal.id }] : []);
      expect(await t.staffMeals.pushUnsyncedStaffMeals()).toBe(1);
      expect(await t.staffMeals.pushUnsyncedStaffMeals()).toBe(0);
      expect(t.cloudRows('SELECT id, meal_number FROM staff_meals')).toEqual([{ id: meal.id, meal_number: 1 }]);
      expect(t.local('staffMeals').map((m) => [m.id, m.synced])).toEqual([[meal.id, 1]]);
    });
  }

  it('offline: stored with the split; the push sends it and a refused one stays unsynced', async () => {
    const abebe = await configPerson('user-abebe');
    t.setOnline(false);
    const meal = await t.staffMeals.staffMealsService.record({ person: abebe, lines: [line('item-tibs', 'Beef Tibs', 280), line('item-tea', 'Spiced Tea', 25)], ...recorder });
    expect(meal).toMatchObject({ synced: 0, value_cents: 30500, covered_cents: 10000, charged_cents: 20500, payroll_status: 'pending' });
    await t.rows.upsertRow('staffMeals', { ...meal, id: 'bad-meal', consumer_id: 'user-admin', synced: 0 });
    t.setOnline(true);
    expect(await t.staffMeals.pushUnsyncedStaffMeals()).toBe(1);
    expect(t.local('staffMeals', 'synced = 0').map((m) => m.id)).toEqual(['bad-meal']);
    expect(console.warn).toHaveBeenCalledWith('[sync] Staff meal push rejected; kept unsynced', expect.anything());
    expect(t.cloudRows('SELECT id FROM staff_meals')).toEqual([{ id: meal.id }]);
    expect(await t.staffMeals.pushStaffMeals([])).toBe(0);
  });
});

describe('today\'s meals', () => {
  it('stores the cloud\'s meals of the day, keeps an unsynced copy, newest first', async () => {
    const sara = await configPerson('user-sara');
    const first = await t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-tea', 'Spiced Tea', 25)], ...recorder });
    // Recorded by another till: only the cloud has it.
    t.bridge.connection().prepare('DELETE FROM staffMeals').run();
    t.setOnline(false);
    const offline = await t.staffMeals.staffMealsService.record({ person: sara, lines: [line('item-firfir', 'Firfir', 120)], ...recorder });
    await t.rows.upsertRow('staffMeals', { id: 'old', consumer_id: 'user-sara', status: 'recorded', eaten_at: '2020-01-01T10:00:00.000Z', synced: 1 });
    expect((await t.staffMeals.staffMealsService.listToday()).map((m) => m.id)).toEqual([offline.id]);
    t.setOnline(true);
    const list = await t.staffMeals.staffMealsService.listToday();
    expect(list.map((m) => [m.id, m.synced])).toEqual([
      [offline.id, 0],
      [first.id, 1],
    ]);
    const changed = list.find((m) => m.id === first.id)!;
    await t.rows.upsertRow('staffMeals', { ...changed, consumer_name: 'Changed here', synced: 0 });
    const again = await t.staffMeals.staffMealsService.listToday();
    expect(again.find((m) => m.id === first.id)).toMatchObject({ consumer_name: 'Changed here', synced: 0 });
  });
});
