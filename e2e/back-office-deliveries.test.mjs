// The back office's deliveries board end to end: the real till in browser mode with a private
// devcloud (its demo couriers, places and ware cupboard) holding two delivery orders the branch
// took, which the till pulls. A cashier sends one out with a courier and 2 plates, marks it
// delivered, collects the money and takes back 1 plate with 1 lost; everything reaches the cloud.
// A cashier cannot cancel; an administrator cancels (the question accepted) and restores. With
// the cloud down the same walk runs on the other order from the till's own database, and once
// the cloud is back each write reaches it once.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn, signOut } from './lib/adminPage.mjs';
import { MENU, startBackOfficeFlow } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { cashierHome } from './lib/cashierShift.mjs';
import { COURIERS, delivery, deliveryOrder, deliveryWrites, localDelivery, PLACES, seedCloudDeliveries } from './lib/deliveries.mjs';
import { until } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
const SMALL = { width: 1024, height: 700 };
const LARGE = { width: 1440, height: 900 };

// Two orders of the branch's delivery entry, numbered #1 and #2 by the cloud.
const UP = deliveryOrder({
  recipient: 'Almaz Bekele',
  phone: '+251911223344',
  place: PLACES.bole,
  address: 'Edna Mall, 3rd floor',
  lines: [[MENU.tibs, 1]],
  notes: 'Extra awaze',
});
const DOWN = deliveryOrder({
  recipient: 'Selam Tesfaye',
  phone: '+251922334455',
  place: PLACES.kazanchis,
  address: 'UNECA gate 2',
  lines: [
    [MENU.shiro, 1],
    [MENU.macchiato, 2],
  ],
});

let flow;
let cloud;
let page;
let office;

async function shot(name) {
  await saveShot(page, `back-office-deliveries-${name}`, { settle: true });
}

async function shots(name) {
  for (const [size, viewport] of [
    ['1024', SMALL],
    ['1440', LARGE],
  ]) {
    await page.setViewportSize(viewport);
    await shot(`${name}-${size}`);
  }
}

const list = () => page.locator('[aria-label="Delivery orders"]');
// The detail pane: the board's other pane, beside the list.
const panel = () => list().locator('xpath=following-sibling::*[1]');
const card = (recipient) => list().getByRole('button', { name: new RegExp(recipient) });

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

async function openBoard() {
  await goInApp(page, '/dashboard/deliveries');
  await list().getByText(/need you/).waitFor(LONG);
}

async function choose(combobox, option) {
  await combobox.click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

async function cloudDelivery(orderId) {
  const r = await cloud.api('GET', '/orders/deliveries', { token: office.token });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  const order = r.body.data.orders.find((o) => o.id === orderId);
  const m = await cloud.api('GET', `/delivery-materials/orders/${encodeURIComponent(orderId)}`, { token: office.token });
  return { ...order, materials: m.body.data.materials };
}

// Out with the courier and 2 plates, arrived, paid, 1 plate back and 1 lost: the panel's walk.
async function walk({ recipient, courier, owed }) {
  await card(recipient).click();
  const p = panel();
  await p.getByText('Next step · send it out').waitFor(WAIT);
  await choose(p.getByRole('combobox', { name: 'Courier' }), `${courier.name} · ${courier.phone}`);
  await p.getByRole('button', { name: 'Add plates or bowls' }).click();
  const search = page.getByRole('textbox', { name: 'Search delivery ware' });
  await search.fill('plate');
  await search.press('Enter');
  await p.getByRole('button', { name: 'One more Plate' }).click();
  await p.getByText('2 Plate', { exact: true }).first().waitFor(WAIT);
  await p.getByText(`${courier.name} takes`).first().waitFor(WAIT);
  await shots(`${recipient.split(' ')[0].toLowerCase()}-dispatch`);
  await p.getByRole('button', { name: `Send out with ${courier.name}` }).click();
  await toast(`Sent out with ${courier.name}`);

  await p.getByText(`Out with ${courier.name} — has it arrived?`).waitFor(WAIT);
  await p.getByRole('button', { name: 'Mark delivered' }).click();
  await toast('Marked delivered');

  await p.getByText('Next step · collect the money').waitFor(WAIT);
  await p.getByRole('button', { name: `Cash from ${courier.name}` }).waitFor(WAIT);
  await p.getByRole('button', { name: `I received ${owed.toFixed(2)} Birr` }).click();
  await toast('Payment recorded');

  await p.getByText('Next step · bring the plates back').waitFor(WAIT);
  await p.getByText(`2 items still with the customer · went with ${courier.name}`).waitFor(WAIT);
  await p.getByRole('button', { name: 'Fewer Plate back' }).click();
  await p.getByRole('button', { name: 'More Plate lost' }).click();
  await p.getByLabel('1 logged as lost · note (optional)').fill('broken on the way');
  await p.getByText('Nothing will be left out after this.').waitFor(WAIT);
  await shots(`${recipient.split(' ')[0].toLowerCase()}-return`);
  await p.getByRole('button', { name: 'Save return' }).click();
  await toast('All materials back');
  await p.getByText('All done').waitFor(WAIT);
}

// An administrator cancels the shown order, the browser's question accepted, and restores it.
async function cancelAndRestore(recipient, label) {
  await card(recipient).click();
  const p = panel();
  const asked = new Promise((resolve) => {
    page.once('dialog', async (d) => {
      const message = d.message();
      await d.accept();
      resolve(message);
    });
  });
  await p.getByRole('button', { name: 'Cancel delivery' }).click();
  assert.equal(await asked, `Cancel delivery ${label}?`);
  await toast('Delivery cancelled');
  await p.getByText('This delivery was cancelled').waitFor(WAIT);
  await shots(`${recipient.split(' ')[0].toLowerCase()}-cancelled`);
  await p.getByRole('button', { name: 'Restore delivery' }).click();
  await toast('Delivery restored');
  await p.getByText('This delivery was cancelled').waitFor({ state: 'detached', ...WAIT });
}

describe('the deliveries board', () => {
  before(async () => {
    ({ flow, office } = await startBackOfficeFlow({
      viewport: LARGE,
      seed: async (c, o) => {
        const numbered = await seedCloudDeliveries(c, o.token, [delivery(UP), delivery(DOWN)]);
        assert.deepEqual(
          numbered.map((n) => n.order_number),
          [1, 2],
        );
      },
    }));
    ({ cloud, page } = flow);
  });

  after(async () => {
    await flow?.stop();
  });

  test('a cashier sends an order out with a courier and 2 plates, collects it and takes the plates back', async () => {
    await signIn(page, 'cashier', 'cashier123');
    await cashierHome(page).waitFor(LONG);
    await openBoard();
    await card('Almaz Bekele').waitFor(LONG);
    await card('Selam Tesfaye').waitFor(WAIT);
    await list().getByText('2 need you').waitFor(WAIT);
    await list().getByText('520.00 Birr').waitFor(WAIT);
    await card('Almaz Bekele').getByText('Needs a courier · Unpaid').waitFor(WAIT);
    await shots('board');

    await walk({ recipient: 'Almaz Bekele', courier: COURIERS.yonas, owed: 280 });
    // Back and paid, it leaves Needs you for Finished; a cashier is offered no cancelling.
    await list().getByText('1 need you').waitFor(WAIT);
    await list().getByText('FINISHED · 1').waitFor(WAIT);
    assert.equal(await panel().getByRole('button', { name: 'Cancel delivery' }).count(), 0);
    await card('Selam Tesfaye').click();
    await panel().getByText('Next step · send it out').waitFor(WAIT);
    assert.equal(await panel().getByRole('button', { name: 'Cancel delivery' }).count(), 0);
    await shots('cashier-done');

    const stored = await until(async () => {
      const d = await cloudDelivery(UP.id);
      const line = d.materials[0];
      return d.delivery?.status === 'delivered' && d.delivery_payments.length === 1 && line?.qty_lost === 1 ? d : null;
    }, 'the walk in the cloud', 60_000);
    assert.equal(stored.delivery.courier_name, COURIERS.yonas.name);
    assert.equal(stored.delivery.courier_phone, COURIERS.yonas.phone);
    assert.equal(stored.delivery_payments[0].amount_cents, 28000);
    // Cash a courier brought back is cash; the courier is kept beside it.
    assert.equal(stored.delivery_payments[0].method, 'cash');
    assert.equal(stored.delivery_payments[0].courier_name, COURIERS.yonas.name);
    assert.deepEqual(
      stored.materials.map((m) => [m.item_name, m.qty_sent, m.qty_returned, m.qty_lost, m.qty_out]),
      [['Plate', 2, 1, 1, 0]],
    );
  });

  test('an administrator cancels a delivery, the question accepted, and restores it', async () => {
    await signOut(page, 'Dawit Haile');
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
    await openBoard();
    await cancelAndRestore('Selam Tesfaye', '#2');
    const d = await until(async () => {
      const x = await cloudDelivery(DOWN.id);
      return x.delivery?.status === 'pending' ? x : null;
    }, 'the restored delivery in the cloud');
    assert.equal(d.delivery.delivered_at, null);
  });

  test('with the cloud down the walk runs from the local database, and each write reaches the cloud once it is back', async () => {
    const since = await cloud.lastSeq();
    await cloud.fault({ mode: 'down' });
    try {
      await page.evaluate(() => window.dispatchEvent(new Event('offline')));
      await page.waitForFunction(() => window.isSyncOnline === false, null, LONG);
      await goInApp(page, '/dashboard');
      await openBoard();
      await walk({ recipient: 'Selam Tesfaye', courier: COURIERS.hana, owed: 240 });
      await cancelAndRestore('Selam Tesfaye', '#2');
      await shots('offline');
      const local = await localDelivery(flow.till, DOWN.id);
      assert.equal(local.details.synced, 0);
      assert.equal(local.details.courier_name, COURIERS.hana.name);
      assert.deepEqual(
        local.payments.map((p) => [p.amount_cents, p.method, p.courier_name, p.synced]),
        [[24000, 'cash', COURIERS.hana.name, 0]],
      );
      assert.deepEqual(local.events.map((e) => [e.kind, e.quantity, e.synced]).sort(), [
        ['lost', 1, 0],
        ['returned', 1, 0],
        ['sent', 2, 0],
      ]);
    } finally {
      await cloud.clearFaults();
    }
    await page.waitForFunction(() => window.isSyncOnline !== false, null, LONG);

    const writes = await until(async () => {
      const w = await deliveryWrites(cloud, [DOWN.id], since);
      return w.details.length >= 1 && w.payments.length >= 1 && w.events.length >= 3 ? w : null;
    }, 'the offline writes in the cloud', 90_000);
    // Later syncs find nothing more to send.
    const local = await until(async () => {
      const l = await localDelivery(flow.till, DOWN.id);
      return l.details.synced === 1 && l.payments.every((p) => p.synced === 1) && l.events.every((e) => e.synced === 1) ? l : null;
    }, 'the local rows marked synced', 60_000);
    assert.equal(local.events.length, 3);
    const again = await deliveryWrites(cloud, [DOWN.id], since);
    assert.equal(again.details.length, 1, 'the delivery details once');
    assert.equal(again.payments.length, 1, 'the payment once');
    assert.equal(new Set(again.events.map((e) => e.id)).size, again.events.length, 'each material event once');
    assert.equal(again.events.length, 3);
    assert.equal(writes.details[0].body.courier_name, COURIERS.hana.name);
    assert.equal(writes.details[0].body.status, 'pending');

    const stored = await cloudDelivery(DOWN.id);
    assert.equal(stored.delivery.status, 'pending');
    assert.deepEqual(
      stored.delivery_payments.map((p) => p.amount_cents),
      [24000],
    );
    assert.deepEqual(
      stored.materials.map((m) => [m.qty_sent, m.qty_returned, m.qty_lost]),
      [[2, 1, 1]],
    );
    assert.deepEqual(flow.pageErrors, []);
  });
});
