// Expenses and items sold end to end, against the real till in browser mode and a private
// devcloud: an administrator adds, edits and deletes expenses (items, and one amount with a title),
// which reach the cloud with what was bought once pushes go through; a cashier records their own,
// never sees the administrator's, edits and deletes one; and the cashier's items sold in the open
// shift against today's, from orders another till of the branch took.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { randomUUID } from 'node:crypto';
import { after, before, test } from 'node:test';
import XLSX from 'xlsx';
import { goInApp, signIn, signOut } from './lib/adminPage.mjs';
import { MENU, orderLine, startBackOfficeFlow } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { businessDayKey } from './lib/orderHistory.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 120_000 };

let flow;
let cloud;
let page;
let office;

const shot = async (name) => {
  for (const [w, h] of [
    [1024, 600],
    [1280, 800],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await saveShot(page, `back-office-expenses-${name}-${w}x${h}`, { settle: true });
  }
  await page.setViewportSize({ width: 1024, height: 600 });
};

const userOf = (username) => cloud.demo.users.find((u) => u.username === username);
const dialog = () => page.getByRole('dialog');
const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
const line = (item, qty, category) => ({ ...orderLine(item, qty), main_category: category });

async function signInAs(username) {
  for (const u of ['cashier', 'admin']) {
    if ((await page.getByRole('button', { name: `${userOf(u).full_name} menu` }).count()) > 0) await signOut(page, userOf(u).full_name);
  }
  await signIn(page, username, userOf(username).password);
  if (username === 'cashier') await passShiftGate(page);
  else await page.getByRole('button', { name: `${userOf(username).full_name} menu` }).waitFor(LONG);
}

async function pickOption(name, option, scope = page) {
  await scope.getByRole('combobox', { name }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

const cloudExpenses = async () => (await cloud.api('GET', '/expenses', { token: office.token })).body.data.expenses;

before(async () => {
  ({ flow, office } = await startBackOfficeFlow({
    seed: async (c, branch) => {
      cloud = c;
      const current = await c.api('GET', '/shifts/current?cashier_id=user-cashier', { token: branch.token });
      const shift = current.body.data.shift;
      assert.ok(shift?.id, JSON.stringify(current.body));
      const at = new Date(Date.now() - 60_000).toISOString();
      const order = (items, extra) => ({
        id: randomUUID(),
        type: 'dine_in',
        table_number: 4,
        waiter_id: 'user-sara',
        employee_id: 'user-sara',
        cashier_id: 'user-cashier',
        items,
        total_amount: items.reduce((s, i) => s + (i.status === 'cancelled' ? 0 : i.subtotal), 0),
        created_at: at,
        updated_at: at,
        ...extra,
      });
      const cancelled = { ...line(MENU.avocado, 1, 'Drinks'), status: 'cancelled' };
      await branch.putOrder(order([line(MENU.macchiato, 2, 'Drinks'), line(MENU.tibs, 1, 'Food')], { shift_id: shift.id, status: 'completed', payment_status: 'paid' }));
      await branch.putOrder(order([line(MENU.macchiato, 1, 'Drinks'), cancelled], { shift_id: shift.id, status: 'pending', payment_status: 'pending' }));
      // Today, but taken in an earlier shift of the day.
      await branch.putOrder(order([line(MENU.shiro, 3, 'Food')], { shift_id: randomUUID(), status: 'completed', payment_status: 'paid' }));
    },
  }));
  ({ page } = flow);
});

after(() => flow?.stop());

test('an administrator adds, edits and deletes expenses; the cloud gets what was bought', async () => {
  await signInAs('admin');
  // Pushes fail while the expenses are worked on, so each stays unsent and deletable.
  await cloud.fault({ mode: 'status', status: 503, method: 'POST', path: '/api/expenses' });
  try {
    await goInApp(page, '/dashboard/expenses');
    await page.getByRole('heading', { level: 1, name: 'Expenses' }).waitFor(LONG);
    await page.getByText('No expense on this till matches these filters.').waitFor(LONG);

    await page.getByRole('button', { name: 'Add expense' }).click();
    await dialog().getByRole('heading', { name: 'Add Expense' }).waitFor(WAIT);
    await pickOption('Category', 'Supplies', dialog());
    await dialog().getByPlaceholder('Item purchased').fill('Printer paper');
    await dialog().getByRole('textbox', { name: 'Cost for Printer paper' }).fill('350');
    await dialog().getByRole('button', { name: 'Add Row' }).click();
    await dialog().getByRole('textbox', { name: 'Cost for item' }).fill('20');
    await dialog().getByRole('button', { name: 'Save' }).click();
    await dialog().getByRole('alert').filter({ hasText: 'Say what was bought for the cost of 20' }).waitFor(WAIT);
    await dialog().getByPlaceholder('Item purchased').nth(1).fill('Pens');
    await dialog().getByRole('button', { name: 'Save' }).click();
    await toast('Expense added');
    const list = page.getByRole('region', { name: 'Expenses list' });
    await list.getByText('Printer paper, Pens').waitFor(WAIT);
    await list.getByText('370.00 Birr').waitFor(WAIT);

    await page.getByRole('button', { name: 'Add expense' }).click();
    await dialog().getByRole('tab', { name: 'One amount' }).click();
    await pickOption('Category', 'Maintenance', dialog());
    await dialog().getByLabel('Title').fill('Generator repair');
    await dialog().getByLabel('Amount (Birr)').fill('1200');
    await dialog().getByLabel('Paid to').fill('Kebede Garage');
    await dialog().getByRole('button', { name: 'Save' }).click();
    await toast('Expense added');
    await list.getByText('Generator repair').waitFor(WAIT);

    await list.getByRole('button', { name: 'Edit Printer paper, Pens' }).click();
    await dialog().getByRole('textbox', { name: 'Cost for Printer paper' }).fill('400');
    await dialog().getByRole('button', { name: 'Save' }).click();
    await toast('Expense updated');
    await list.getByText('420.00 Birr').waitFor(WAIT);
    const byCategory = page.getByRole('region', { name: 'Totals by category' });
    await byCategory.getByRole('list').getByText('Maintenance').waitFor(WAIT);
    await page.getByText('1,620.00 Birr').first().waitFor(WAIT);
    await shot('admin');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export' }).click()]);
    const today = businessDayKey(0);
    assert.equal(download.suggestedFilename(), `Expenses ${today}.xlsx`);
    const book = XLSX.read(await readFile(await download.path()), { type: 'buffer' });
    assert.deepEqual(book.SheetNames, ['Expenses', 'By category']);
    const rows = XLSX.utils.sheet_to_json(book.Sheets.Expenses, { header: 1 });
    const paper = rows.find((r) => r[4] === 'Printer paper (400), Pens (20)');
    assert.deepEqual(paper, [today, 'Selam Bekele', 'Supplies', 'Cash', 'Printer paper (400), Pens (20)', '', '', 420]);
    assert.equal(book.Sheets.Expenses.H2.t, 'n');

    // All time reaches past what the till keeps of sent expenses: the page says so.
    await pickOption('Show expenses of', 'All time');
    await page.getByText('This till keeps sent expenses for about 7 days', { exact: false }).waitFor(WAIT);
    await list.getByText('Generator repair').waitFor(WAIT);
    await pickOption('Show expenses of', 'Today');
    await page.getByText('This till keeps sent expenses', { exact: false }).waitFor({ state: 'detached', ...WAIT });

    await page.getByRole('button', { name: 'Add expense' }).click();
    await dialog().getByPlaceholder('Item purchased').fill('Wrong entry');
    await dialog().getByRole('textbox', { name: 'Cost for Wrong entry' }).fill('5');
    await dialog().getByRole('button', { name: 'Save' }).click();
    await list.getByText('Wrong entry').waitFor(WAIT);
    await list.getByRole('button', { name: 'Delete Wrong entry' }).click();
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await toast('Expense deleted');
    await list.getByText('Wrong entry').waitFor({ state: 'detached', ...WAIT });
  } finally {
    await cloud.clearFaults();
  }

  // The next sync cycle sends both, with their items.
  let stored = [];
  const deadline = Date.now() + LONG.timeout;
  while (Date.now() < deadline && stored.length < 2) {
    stored = await cloudExpenses();
    if (stored.length < 2) await new Promise((r) => setTimeout(r, 500));
  }
  const byText = Object.fromEntries(stored.map((e) => [e.category, e]));
  assert.deepEqual(Object.keys(byText).sort(), ['maintenance', 'supplies']);
  assert.equal(byText.supplies.description, 'Printer paper (400), Pens (20)');
  assert.equal(byText.supplies.amount, 420);
  assert.match(byText.maintenance.description, /Generator repair — Paid to: Kebede Garage/);
  assert.equal(byText.maintenance.amount, 1200);
  const sentRow = page.getByRole('region', { name: 'Expenses list' }).getByRole('row').filter({ hasText: 'Generator repair' });
  await sentRow.getByText('Sent', { exact: true }).waitFor(LONG);
  for (const action of ['Edit', 'Delete']) assert.equal(await page.getByRole('button', { name: `${action} Generator repair` }).isDisabled(), true);
});

test('a cashier records, edits and deletes their own expenses and never sees the others', async () => {
  await signInAs('cashier');
  await cloud.fault({ mode: 'status', status: 503, method: 'POST', path: '/api/expenses' });
  try {
    await goInApp(page, '/dashboard/cashier/expenses');
    const entry = page.getByRole('region', { name: 'New expense' });
    await entry.waitFor(LONG);
    await page.getByText('None of your expenses match these filters.').waitFor(LONG);
    assert.equal(await page.getByText('Generator repair').count(), 0);

    await entry.getByPlaceholder('Item purchased').fill('Bread');
    await entry.getByRole('button', { name: 'Save Expense' }).click();
    await entry.getByRole('alert').filter({ hasText: 'Enter the cost of Bread' }).waitFor(WAIT);
    await entry.getByRole('textbox', { name: 'Cost for Bread' }).fill('60');
    await entry.getByRole('button', { name: 'Add Row' }).click();
    await entry.getByPlaceholder('Item purchased').nth(1).fill('Charcoal');
    await entry.getByRole('textbox', { name: 'Cost for Charcoal' }).fill('140');
    await entry.getByText('Total: 200.00 Birr').waitFor(WAIT);
    await pickOption('Paid with', 'Cash', entry);
    await entry.getByLabel('Note').fill('Morning market');
    await entry.getByRole('button', { name: 'Save Expense' }).click();
    await toast('Expense recorded');
    const mine = page.getByRole('list', { name: 'Expenses' });
    await mine.getByText('Bread, Charcoal').waitFor(WAIT);

    await entry.getByPlaceholder('Item purchased').fill('Ice');
    await entry.getByRole('textbox', { name: 'Cost for Ice' }).fill('15');
    await entry.getByRole('button', { name: 'Save Expense' }).click();
    await mine.getByText('Ice', { exact: true }).waitFor(WAIT);

    await mine.getByRole('button', { name: 'Edit Bread, Charcoal' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit Expense Entry' });
    await edit.getByRole('textbox', { name: 'Cost for Charcoal' }).fill('-1');
    await edit.getByRole('button', { name: 'Save' }).click();
    await edit.getByRole('alert').filter({ hasText: 'Cost for Charcoal must be a number of 0 or more' }).waitFor(WAIT);
    await edit.getByRole('textbox', { name: 'Cost for Charcoal' }).fill('150');
    await edit.getByRole('button', { name: 'Save' }).click();
    await toast('Expense updated');
    await mine.getByText('210.00 Birr').waitFor(WAIT);
    await shot('cashier');

    await mine.getByRole('button', { name: 'Delete Ice' }).click();
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await toast('Expense deleted');
    await mine.getByText('Ice', { exact: true }).waitFor({ state: 'detached', ...WAIT });
    await page.getByText('1 shown').waitFor(WAIT);
  } finally {
    await cloud.clearFaults();
  }
});

test("a cashier's items sold: the open shift's orders, then today's", async () => {
  await signInAs('cashier');
  await goInApp(page, '/dashboard/cashier/items-sold');
  await page.getByRole('heading', { level: 1, name: 'Items Sold' }).waitFor(LONG);
  const drinks = page.getByRole('region', { name: 'Drinks' });
  const cells = async (region, name) => region.getByRole('row').filter({ hasText: name }).getByRole('cell').allInnerTexts();
  await drinks.getByText('Macchiato').waitFor(LONG);
  assert.deepEqual(await cells(drinks, 'Macchiato'), ['Macchiato', '2', '1', '135.00 Birr']);
  assert.equal(await drinks.getByText('Avocado Juice').count(), 0);
  const food = page.getByRole('region', { name: 'Food' });
  assert.deepEqual(await cells(food, 'Beef Tibs'), ['Beef Tibs', '1', '0', '280.00 Birr']);
  assert.equal(await food.getByText('Shiro Tegabino').count(), 0);
  await shot('items-sold-shift');

  await pickOption('Items sold in', 'Today');
  await food.getByText('Shiro Tegabino').waitFor(LONG);
  assert.deepEqual(await cells(food, 'Shiro Tegabino'), ['Shiro Tegabino', '3', '0', '450.00 Birr']);
  await shot('items-sold-today');
  assert.deepEqual(flow.pageErrors, []);
});
