// "Sync now" on the cashier's home tells the truth: the real till in browser mode with devcloud.
// An expense the cloud refuses is listed with the cloud's reason and counted as not sent; with the
// cloud down a run names every kind of change it could not send instead of calling itself a
// success; once the cashier keeps the refused expense here and the cloud is back, the next run
// sends the rest and says so.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { acceptShift, cashierHome } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { until } from './lib/till.mjs';
import { LOCAL_DB, localRows, tillCall } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const REFUSAL = 'Expenses of this month are already closed';

let flow;
let cloud;
let till;
let page;

const shot = (name) => saveShot(page, `sync-truth-${name}`, { settle: true });

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

// A row written on this till that has not reached the cloud (as a screen leaves it).
async function writeLocal(table, columns, entity) {
  const names = ['id', ...Object.keys(columns), 'synced', 'raw_json'];
  const values = [entity.id, ...Object.values(columns), 0, JSON.stringify({ ...entity, synced: 0 })];
  await tillCall(till, 'plugin:sql|load', { db: LOCAL_DB });
  await tillCall(till, 'plugin:sql|execute', {
    db: LOCAL_DB,
    query: `INSERT INTO "${table}" (${names.map((n) => `"${n}"`).join(', ')}) VALUES (${names.map(() => '?').join(', ')})`,
    values,
  });
}

// Clicks the header's "Sync now", waiting out a background run that holds it back.
async function syncNow(expected) {
  await until(
    async () => {
      const button = page.getByRole('button', { name: /^Sync now/ });
      if (!(await button.isEnabled().catch(() => false))) return null;
      await button.click();
      try {
        await toast(expected);
        return true;
      } catch {
        return null;
      }
    },
    `the toast "${expected}"`,
    120_000,
  );
}

function refusedList() {
  return page.getByRole('region', { name: 'Refused by the cloud' });
}

describe('the truth of "Sync now"', () => {
  before(async () => {
    flow = await startTillFlow({});
    ({ cloud, till, page } = flow);
  });

  after(async () => {
    await flow?.stop();
  });

  test('a cashier signs in and lands on the home', async () => {
    await signIn(page, 'cashier', 'cashier123');
    await acceptShift(page);
    await cashierHome(page).waitFor(WAIT);
    await page.getByText('Online', { exact: true }).first().waitFor(WAIT);
  });

  const expenseId = randomUUID();
  const paymentId = randomUUID();

  test('an expense the cloud refuses is counted as not sent and listed with the reason', async () => {
    const at = new Date().toISOString();
    await writeLocal('expenses', { title: 'Milk', total: 30, created_at: at }, { id: expenseId, title: 'Milk', total: 30, category: 'supplies', created_at: at, updated_at: at });
    await cloud.fault({ mode: 'status', method: 'POST', path: '/api/expenses', status: 422, body: { status: 'error', message: REFUSAL } });
    await syncNow('Sync incomplete. 1 change not sent: 1 expense. 1 change was refused by the cloud: see "Refused by the cloud".');
    await refusedList().waitFor(WAIT);
    await refusedList().getByText('Expense (Milk)').waitFor(WAIT);
    await refusedList().getByText(`The cloud said: “${REFUSAL}” (422)`).waitFor(WAIT);
    await refusedList().getByRole('button', { name: 'Send again' }).waitFor(WAIT);
    await refusedList().getByRole('button', { name: 'Keep here only' }).waitFor(WAIT);
    assert.equal(await page.getByText('Synchronization completed successfully!').count(), 0);
    await shot('refused');
  });

  test('with the cloud down the run names what it could not send', async () => {
    await writeLocal(
      'payments',
      { order_id: 'o-offline', status: 'paid' },
      { id: paymentId, order_id: 'o-offline', amount: 45, payment_method: 'cash', status: 'paid', paid_at: new Date().toISOString() },
    );
    await cloud.clearFaults();
    await cloud.fault({ mode: 'down', method: '*' });
    try {
      await syncNow('The cloud could not be reached. 2 changes not sent: 1 payment, 1 expense. 1 change was refused by the cloud: see "Refused by the cloud".');
      assert.equal(await page.getByText('Synchronization completed successfully!').count(), 0);
      await shot('cloud-down');
    } finally {
      await cloud.clearFaults();
    }
  });

  test('kept here, the refused expense leaves the list; with the cloud back the rest is sent and the run says so', async () => {
    await page.getByText('Online', { exact: true }).first().waitFor({ timeout: 120_000 });
    await refusedList().getByRole('button', { name: 'Keep here only' }).click();
    await toast('Expense (Milk) stays on this till only.');
    await refusedList().waitFor({ state: 'detached', ...WAIT });
    await syncNow('Synchronization completed successfully!');
    const [expense] = await localRows(till, 'SELECT synced, raw_json FROM expenses WHERE id = ?', [expenseId]);
    assert.equal(expense.synced, 1);
    assert.equal(JSON.parse(expense.raw_json).sync_kept_local, true);
    const [payment] = await localRows(till, 'SELECT synced FROM payments WHERE id = ?', [paymentId]);
    assert.equal(payment.synced, 1);
    await shot('sent');
  });
});
