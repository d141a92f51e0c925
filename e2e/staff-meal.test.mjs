// The staff meal screen end to end: the real till in browser mode with devcloud and a capture
// printer over TCP as this till's main printer. A cashier records a meal for a waiter, the
// kitchen ticket comes out at the printer; with the cloud down the next meal is kept on the till
// and its ticket still prints.
import assert from 'node:assert/strict';
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { enrollDevice, goInApp, signIn } from './lib/adminPage.mjs';
import { startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { ARTIFACTS_DIR } from './lib/till.mjs';
import { localRows, watchPrintJobs } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const SHIRO_AMHARIC = 'ሽሮ ተጋቢኖ';

let capture;
let flow;
let page;
let printJobs;

const shot = (name) => saveShot(page, `staff-meal-${name}`, { settle: true });

async function keepTicket(job, name) {
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  await copyFile(job.ticketFile, path.join(ARTIFACTS_DIR, `staff-meal-ticket-${name}.png`));
}

const employee = (name) => page.getByRole('list', { name: 'Employees' }).getByRole('button', { name: new RegExp(`^${name}`) });
const dish = (name) => page.getByRole('list', { name: 'Staff menu' }).getByRole('button', { name: new RegExp(`^${name}`) });
const todayRows = () => page.getByRole('list', { name: 'Staff meals today' }).getByRole('listitem');

async function expectTicket(before, name) {
  await capture.waitForJobs(before + 1);
  const job = await capture.job(before + 1);
  await keepTicket(job, name);
  assert.ok(job.layout.length >= 2, job.layout.join(', '));
  assert.ok(job.layout.slice(0, -1).every((l) => l.startsWith('raster 576x')), job.layout.join(', '));
  assert.equal(job.layout.at(-1), 'partial cut');
  return job;
}

describe('the staff meal screen', () => {
  before(async () => {
    capture = await startCapture({ label: 'staff-meal' });
    flow = await startTillFlow({
      enroll: false,
      prepare: async (cloud) => {
        const office = await startBackOffice(cloud);
        // The owner names a dish in Amharic: the screen and the ticket draw it.
        const r = await cloud.api('PUT', '/menu/items/item-shiro', { token: office.token, body: { user_id: 'user-admin', name: SHIRO_AMHARIC } });
        assert.ok(r.status < 300, JSON.stringify(r.body));
      },
    });
    page = flow.page;
    printJobs = watchPrintJobs(page);
    await enrollDevice(page, flow.till, flow.cloud);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
    await page.evaluate((address) => localStorage.setItem('app_main_printer', address), capture.address);
  });

  after(async () => {
    await flow?.stop();
    await capture?.stop();
  });

  test('a cashier records a meal over the allowance; the ticket reaches the printer', async () => {
    await goInApp(page, '/dashboard/cashier/staff-meal');
    await page.getByRole('heading', { level: 1, name: 'Staff meal' }).waitFor(WAIT);
    await employee('Abebe Kebede').getByText('100.00 Br left today').waitFor(WAIT);
    await page.getByText('None yet today.').waitFor(WAIT);
    await shot('page');

    await employee('Abebe Kebede').click();
    await page.getByText('whole staff menu').waitFor(WAIT);
    await dish('Spiced Tea').click();
    await dish(SHIRO_AMHARIC).click();
    await page.getByRole('button', { name: 'Add one Spiced Tea' }).click();
    // 2 × 25 + 150 = 200 Br: the allowance covers 100, payroll takes 100.
    const split = page.getByLabel('Meal split');
    await split.getByText('200.00 Br').waitFor(WAIT);
    assert.match(await split.innerText(), /Covered by daily allowance\s+−100.00 Br\s+Charged to Abebe Kebede\s+100.00 Br/);
    await shot('basket');

    const before = capture.count();
    await page.getByRole('button', { name: 'Record staff meal' }).click();
    await page.getByText('Staff meal for Abebe Kebede · 100.00 Br to payroll').waitFor(WAIT);
    await todayRows().first().getByText('· #0001').waitFor(WAIT);
    await page.getByText('1 meal · 200.00 Br menu value').waitFor(WAIT);
    await expectTicket(before, 'online');
    const sent = printJobs.jobs.at(-1);
    assert.equal(sent.printer, capture.address);
    await employee('Abebe Kebede').getByText('Allowance used').waitFor(WAIT);
    await page.getByText('Nothing added yet.').waitFor(WAIT);
    await shot('recorded');

    const cloudMeals = await flow.cloud.api('GET', '/staff-meals', { token: (await flow.cloud.enroll('Check')).token });
    const meals = cloudMeals.body?.data?.meals ?? [];
    assert.equal(meals.length, 1);
    assert.equal(meals[0].charged_cents, 10000);
  });

  test('with the cloud down the meal is kept on the till, its ticket prints, and it is listed as not synced', async () => {
    await flow.cloud.fault({ mode: 'down' });
    try {
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByText('Offline — will sync later').waitFor(WAIT);
      await employee('Sara Tadesse').click();
      await dish('Firfir').click();
      const before = capture.count();
      await page.getByRole('button', { name: 'Record staff meal' }).click();
      await page.getByText('Staff meal for Sara Tadesse · free (saved offline)').waitFor(WAIT);
      await todayRows().first().getByText(/· offline · \d\d:\d\d · not synced/).waitFor(WAIT);
      await page.getByText('2 meals · 320.00 Br menu value').waitFor(WAIT);
      await employee('Sara Tadesse').getByText('30.00 Br left today').waitFor(WAIT);
      await expectTicket(before, 'offline');
      const rows = await localRows(flow.till, "SELECT synced FROM staffMeals WHERE consumer_id = 'user-sara'");
      assert.deepEqual(rows.map((r) => r.synced), [0]);
      await page.getByRole('heading', { name: 'Staff meals today' }).scrollIntoViewIfNeeded();
      await shot('offline');
      assert.deepEqual(flow.pageErrors, []);
    } finally {
      await flow.cloud.clearFaults();
    }
  });
});
