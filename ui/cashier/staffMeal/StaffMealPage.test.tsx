// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The staff meal screen over real SQLite and a devcloud: the allowance a person has left, what a
// meal costs them, the branch that refuses meals over the allowance, odd rules from the cloud,
// offline recording and the cloud's refusals.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

let toasts: string[];
let printed: Record<string, any>[];

beforeEach(async () => {
  const { notify } = await import('../../data/notify');
  toasts = [];
  printed = [];
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
});
afterEach(() => cleanup());

async function openPage(printTicket: (meal: Record<string, any>) => Promise<unknown> = async (m) => void printed.push(m)) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const { StaffMealPage } = await import('./StaffMealPage');
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  render(
    <MemoryRouter initialEntries={['/dashboard/cashier/staff-meal']}>
      <AuthProvider session={auth}>
        <StaffMealPage printTicket={printTicket} />
      </AuthProvider>
    </MemoryRouter>,
  );
  await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
}

const employee = (name: string) => within(screen.getByRole('list', { name: 'Employees' })).getByRole('button', { name: new RegExp(`^${name}`) });
const dish = (name: string) => within(screen.getByRole('list', { name: 'Staff menu' })).getByRole('button', { name: new RegExp(`^${name}`) }) as HTMLButtonElement;
const tiles = () => within(screen.getByRole('list', { name: 'Staff menu' })).getAllByRole('button') as HTMLButtonElement[];
const recordButton = () => screen.getByRole('button', { name: /^(Record staff meal|Recording\.\.\.)$/ }) as HTMLButtonElement;
const split = () => screen.getByLabelText('Meal split').textContent;
const todayList = () => within(screen.getByRole('list', { name: 'Staff meals today' })).getAllByRole('listitem').map((li) => li.textContent);

function line(id: string, name: string, priceBirr: number, quantity = 1) {
  const unit = Math.round(priceBirr * 100);
  return { menu_item_id: id, name, main_category: 'Drinks', quantity, unit_price_cents: unit, line_total_cents: unit * quantity };
}

async function person(id: string) {
  const { config } = await t.staffMeals.staffMealsService.getConfig();
  return config!.staff.find((p) => p.employee_id === id)!;
}

// Abebe: 100.00 Br a day, at most two meals; eats 80.00 Br of coffee first.
async function abebeHadCoffee() {
  const abebe = await person('user-abebe');
  await t.staffMeals.staffMealsService.record({
    person: abebe,
    lines: [line('item-macchiato', 'Macchiato', 45), line('item-espresso', 'Espresso', 35)],
    recordedBy: 'user-cashier',
    recordedByName: 'cashier',
  });
}

describe('the allowance', () => {
  it('100.00 Br allowance, 80 used, a 50.00 Br meal: 20 covered, 30 charged; then the meal limit charges it all', async () => {
    await abebeHadCoffee();
    await openPage();
    expect(employee('Abebe Kebede').textContent).toContain('20.00 Br left today');
    expect(employee('Sara Tadesse').textContent).toContain('150.00 Br left today');
    expect(screen.getByText('Pick who is eating first — their staff menu decides which items can be added.')).toBeTruthy();
    expect(dish('Spiced Tea').disabled).toBe(true);

    fireEvent.click(employee('Abebe Kebede'));
    expect(screen.getByText('Staff menu for Abebe Kebede').parentElement!.textContent).toBe('Staff menu for Abebe Kebede · whole staff menu');
    expect(screen.getByText('Set by the owner')).toBeTruthy();
    fireEvent.click(dish('Spiced Tea'));
    fireEvent.click(screen.getByRole('button', { name: 'Add one Spiced Tea' }));
    expect(dish('Spiced Tea').textContent).toContain('In meal: 2');
    expect(split()).toBe(
      'Menu value50.00 BrCovered by daily allowance−20.00 BrCharged to Abebe Kebede30.00 BrDeducted from salary on the next payroll run. Nothing is collected at the till.',
    );

    fireEvent.click(recordButton());
    await waitFor(() => expect(toasts).toEqual(['ok: Staff meal for Abebe Kebede · 30.00 Br to payroll']));
    await waitFor(() => expect(todayList()).toHaveLength(2));
    expect(printed).toHaveLength(1);
    expect(printed[0]).toMatchObject({ meal_number: 2, value_cents: 5000, covered_cents: 2000, charged_cents: 3000, recorded_by: 'user-cashier', recorded_by_name: 'cashier' });
    expect(screen.getByText('Nothing added yet.')).toBeTruthy();
    expect(screen.getByText('2 meals · 130.00 Br menu value')).toBeTruthy();
    expect(todayList()[0]).toMatch(/^Abebe Kebede · #0002 · \d\d:\d\d2 × Spiced Tea50.00 Br value30.00 Br to payroll$/);
    expect(todayList()[1]).toMatch(/^Abebe Kebede · #0001 · \d\d:\d\d1 × Macchiato, 1 × Espresso80.00 Br valueFree$/);

    expect(employee('Abebe Kebede').textContent).toContain('Meal limit reached');
    fireEvent.click(employee('Abebe Kebede'));
    fireEvent.click(dish('Spiced Tea'));
    expect(split()).toContain('Covered by daily allowance−0.00 BrCharged to Abebe Kebede25.00 Br');
  });

  it('choosing another person empties the basket; their staff menu blocks the rest, listed last', async () => {
    await openPage();
    fireEvent.click(employee('Abebe Kebede'));
    fireEvent.click(dish('Beef Tibs'));
    expect(screen.queryByText('Nothing added yet.')).toBeNull();
    fireEvent.click(employee('Sara Tadesse'));
    expect(screen.getByText('Nothing added yet.')).toBeTruthy();
    expect(screen.getByText('Staff menu for Sara Tadesse').parentElement!.textContent).toBe('Staff menu for Sara Tadesse · 3 of 8 items allowed');
    const names = tiles().map((b) => [b.textContent, b.disabled]);
    expect(names.slice(0, 3)).toEqual([
      ['Spiced Tea25.00 Br', false],
      ['Firfir120.00 Br', false],
      ['Shiro Tegabino150.00 Br', false],
    ]);
    expect(names.slice(3).every(([n, off]) => String(n).endsWith('Not on staff menu') && off)).toBe(true);

    fireEvent.change(screen.getByRole('textbox', { name: 'Search staff menu' }), { target: { value: '  SHIRO ' } });
    expect(tiles().map((b) => b.textContent)).toEqual(['Shiro Tegabino150.00 Br']);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search staff menu' }), { target: { value: 'pizza' } });
    expect(screen.getByText('No items.')).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Search employees' }), { target: { value: 'sara' } });
    expect(within(screen.getByRole('list', { name: 'Employees' })).getAllByRole('button')).toHaveLength(1);
  });
});

// Rules as an owner might have left them, and as a cloud might garble them.
const ODD_CONFIG = {
  settings: { enabled: 'true', over_allowance: 'block' },
  staff: [
    { employee_id: 'e-abebe', name: 'Abebe Kebede', role: 'waiter', enabled: true, daily_allowance: '100', max_meals_per_day: 0, used_today: { meals: 1, covered_cents: 8000 } },
    { employee_id: 'e-sara', name: 'Sara <script>x</script>', role: 'cook', enabled: true, daily_allowance: 150 },
    { employee_id: 'e-hana', name: 'Hana', enabled: true, daily_allowance: 50, allowed_item_ids: [] },
    { employee_id: 'e-off', name: 'Off Duty', enabled: false, daily_allowance: 50 },
    { name: 'No id', enabled: true },
    'junk',
  ],
  menu: [
    { id: 'd-tea', name: 'Spiced Tea', price: 25, category: 'Hot Drinks', main_category: 'Drinks' },
    { id: 'd-kolo', name: 'Kolo', price: '12.5', category: 'Snacks' },
    { id: 'd-cake', name: '<b>Cake</b>', price: 'free!', category: null },
    { name: 'no id', price: 10 },
    7,
  ],
};

async function serveConfig(config: unknown) {
  await cloud.fault({ method: 'GET', path: '/api/staff-meals/config', status: 200, body: { status: 'success', data: config } });
}

describe('the branch and its rules', () => {
  it('with over_allowance "block" a meal over the allowance cannot be recorded; 12.50 Br reads 12.50 Br', async () => {
    await serveConfig(ODD_CONFIG);
    await openPage();
    fireEvent.click(employee('Abebe Kebede'));
    fireEvent.click(dish('Spiced Tea'));
    expect(recordButton().disabled).toBe(true);
    expect(split()).toContain("Charged to Abebe Kebede5.00 BrOver today's allowance — this branch doesn't allow that.");
    fireEvent.click(screen.getByRole('button', { name: 'Remove one Spiced Tea' }));
    expect(screen.getByText('Nothing added yet.')).toBeTruthy();
    expect(recordButton().disabled).toBe(true);
    expect(dish('Kolo').textContent).toBe('Kolo12.50 Br');
    fireEvent.click(dish('Kolo'));
    expect(split()).toContain('Menu value12.50 BrCovered by daily allowance−12.50 Br');
    expect(recordButton().disabled).toBe(false);
  });

  it('odd rules never break the screen: missing usage, prices as text or junk, names with markup', async () => {
    await serveConfig(ODD_CONFIG);
    await openPage();
    const rows = within(screen.getByRole('list', { name: 'Employees' })).getAllByRole('button').map((b) => b.textContent);
    expect(rows).toEqual(['Abebe KebedeWaiter20.00 Br left today', 'Sara <script>x</script>Cook150.00 Br left today', 'Hana50.00 Br left today']);
    expect(screen.getAllByRole('button', { pressed: false }).map((b) => b.textContent).filter((x) => ['All', 'Hot Drinks', 'Other', 'Snacks'].includes(x!))).toEqual([
      'Hot Drinks',
      'Other',
      'Snacks',
    ]);
    expect(dish('<b>Cake</b>').textContent).toBe('<b>Cake</b>0.00 Br');
    fireEvent.click(screen.getByRole('button', { name: 'Snacks' }));
    expect(tiles().map((b) => b.textContent)).toEqual(['Kolo12.50 Br']);
    fireEvent.click(screen.getByRole('button', { name: 'All' }));

    fireEvent.click(employee('Hana'));
    expect(screen.getByText('Staff menu for Hana').parentElement!.textContent).toBe(
      'Staff menu for Hana · no items allowed — ask the owner to update their staff menu',
    );
    expect(tiles().every((b) => b.disabled && b.textContent!.endsWith('Not on staff menu'))).toBe(true);
  });

  it.each([
    ['without stored rules, offline', null, 'Staff meal rules have not been downloaded yet. Connect to the internet once and open this screen again.'],
    ['turned off for the branch', { ...ODD_CONFIG, settings: { enabled: false } }, "Staff meals aren't turned on for this branch. The owner can turn them on in the web admin under Staff Meals › Settings."],
    ['an empty staff menu and no staff', { settings: { enabled: true }, staff: [], menu: [] }, 'The staff menu is empty — the owner adds dishes in the web admin.'],
  ])('%s: the screen says so', async (_, config, message) => {
    if (config === null) t.setOnline(false);
    else await serveConfig(config);
    await openPage();
    expect(screen.getByText(message)).toBeTruthy();
    if (config && config.settings.enabled) {
      expect(screen.getByText('No employees allowed staff meals.')).toBeTruthy();
      expect(screen.getByText('None yet today.')).toBeTruthy();
    }
  });

  it('a failed load says "Could not load staff meals"', async () => {
    const { services } = await import('../../data/serviceRegistry');
    vi.spyOn(services.staffMeals, 'listToday').mockRejectedValueOnce(new Error('disk gone'));
    await openPage();
    expect(toasts).toEqual(['error: Could not load staff meals']);
  });
});

describe('recording', () => {
  it('offline: the stored rules with this till\'s unsynced meals, the meal saved offline and listed as not synced', async () => {
    await abebeHadCoffee();
    t.setOnline(false);
    const abebe = await person('user-abebe');
    await t.staffMeals.staffMealsService.record({ person: abebe, lines: [line('item-tea', 'Spiced Tea', 25)], recordedBy: 'user-cashier', recordedByName: 'cashier' });
    await openPage();
    expect(screen.getByText('Offline — will sync later')).toBeTruthy();
    expect(employee('Abebe Kebede').textContent).toContain('Meal limit reached');
    fireEvent.click(employee('Sara Tadesse'));
    fireEvent.click(dish('Firfir'));
    fireEvent.click(recordButton());
    await waitFor(() => expect(toasts).toEqual(['ok: Staff meal for Sara Tadesse · free (saved offline)']));
    await waitFor(() => expect(todayList()).toHaveLength(3));
    expect(todayList()[0]).toMatch(/^Sara Tadesse · offline · \d\d:\d\d · not synced1 × Firfir120.00 Br valueFree$/);
    expect(employee('Sara Tadesse').textContent).toContain('30.00 Br left today');
    expect(printed[0]).toMatchObject({ meal_number: null, synced: 0 });
    expect(t.local('staffMeals', 'synced = 0')).toHaveLength(2);
    expect(t.cloudRows('SELECT id FROM staff_meals')).toHaveLength(1);
  });

  it('a cloud refusal shows the cloud\'s message, stores nothing and keeps the basket', async () => {
    await cloud.fault({ method: 'POST', path: '/api/staff-meals', status: 400, body: { status: 'error', message: 'Staff meals are paused for stock-taking' } });
    await openPage();
    fireEvent.click(employee('Sara Tadesse'));
    fireEvent.click(dish('Shiro Tegabino'));
    fireEvent.click(recordButton());
    await waitFor(() => expect(toasts).toEqual(['error: Staff meals are paused for stock-taking']));
    expect(recordButton().textContent).toBe('Record staff meal');
    expect(dish('Shiro Tegabino').textContent).toContain('In meal: 1');
    expect(t.local('staffMeals')).toEqual([]);
    expect(t.cloudRows('SELECT id FROM staff_meals')).toEqual([]);
    expect(printed).toEqual([]);
  });

  it('a meal the till cannot store says so in plain words and keeps the basket', async () => {
    await openPage();
    t.setOnline(false);
    t.bridge.connection().exec("CREATE TRIGGER no_room BEFORE INSERT ON staffMeals BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    fireEvent.click(employee('Sara Tadesse'));
    fireEvent.click(dish('Firfir'));
    fireEvent.click(recordButton());
    await waitFor(() => expect(toasts).toEqual(['error: Could not record the meal']));
    expect(recordButton().disabled).toBe(false);
    expect(dish('Firfir').textContent).toContain('In meal: 1');
    expect(printed).toEqual([]);
  });

  it('a ticket that does not print leaves the meal recorded and says so', async () => {
    await openPage(async () => {
      throw new Error('paper out');
    });
    fireEvent.click(employee('Sara Tadesse'));
    fireEvent.click(dish('Spiced Tea'));
    fireEvent.click(recordButton());
    await waitFor(() => expect(toasts).toEqual(['ok: Staff meal for Sara Tadesse · free', 'error: Meal recorded, but the ticket did not print']));
    expect(t.cloudRows('SELECT id FROM staff_meals')).toHaveLength(1);
  });
});
