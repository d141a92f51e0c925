// A cashier's day end to end, once on a wide till screen and once on a small one, side by side,
// each with its own till in browser mode, devcloud and capture printer (routed as the station's
// printer). The cashier accepts the shift; enters a table order for a waiter (its tickets print)
// and adds items to it from the home (an "ITEMS ADDED" ticket); a quick take-away order; a delivery
// for a returning customer under a discounting delivery method; settles a waiter's tab, one order
// by Telebirr with a reference and one in cash; closes the shift with an order left, which the
// next shift takes over; an administrator prints the day's Z-report. Then the same kind of day with
// the cloud gone: orders, an addition and payments are kept on the till and reach the cloud once
// each when it is back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { signIn, signOut } from './lib/adminPage.mjs';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { acceptShift, cashierHome, passShiftGate, startScreen } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { bestMatch, drawnDots } from './lib/glyphs.mjs';
import {
  addItem,
  addItemsHeading,
  cartLine,
  cartPanel,
  chooseTable,
  chooseTakeAway,
  menuTile,
  openOrderEntryFor,
  openSelectWaiter,
  orderEntryHeading,
  rail,
} from './lib/orderEntry.mjs';
import { decodePng, pageDots } from './lib/png.mjs';
import { until } from './lib/till.mjs';
import { orderLabel } from './lib/tillCashier.mjs';
import { localRows } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 120_000 };
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 600 },
];
const CASHIER = { username: 'cashier', password: 'cashier123', name: 'Dawit Haile' };
const ADMIN = { username: 'admin', password: 'admin123', name: 'Selam Bekele' };
// devcloud's demo delivery partner: 10 % off every item, Beef Tibs 20 Birr off instead.
const METHOD = { id: 'dm-app', name: 'Delivery app' };
const CUSTOMER = { phone: '0911223344', name: 'Hanna Tesfaye', address: 'Near Edna Mall, 3rd floor', place: 'Bole' };
// The ticket renderer's fonts: a banner's, a report's bold lines'.
const BANNER_FONT = "bold 32px 'Noto Sans Ethiopic', 'Abyssinica SIL', sans-serif";
const REPORT_HEADING_FONT = "bold 28px 'Noto Sans Ethiopic', 'Abyssinica SIL', sans-serif";

describe("a cashier's day", { concurrency: SIZES.length }, () => {
  for (const size of SIZES) describe(`on a ${size.width}×${size.height} screen`, { concurrency: 1 }, () => day(size));
});

function day(viewport) {
  const tag = `${viewport.width}x${viewport.height}`;
  let capture;
  let flow;
  let cloud;
  let office;
  let till;
  let page;
  // The day's orders as the till stored them, by name.
  const orders = {};
  // The ids of the item additions the cashier made.
  const additions = [];
  // Yesterday's delivery to the returning customer, as the cloud stored it.
  let earlier;

  const shot = (name) => saveShot(page, `cashier-day-${tag}-${name}`, { settle: true });
  const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);

  // ---- the till's rows ------------------------------------------------------------------------

  async function localOrders() {
    const rows = await localRows(till, 'SELECT raw_json, is_printed FROM orders', []);
    return rows.map((r) => ({ ...JSON.parse(r.raw_json), is_printed: r.is_printed }));
  }

  // The one order the till stored since `known` (the ids it had), made since `since`: an older
  // order the cloud sends meanwhile (yesterday's delivery) is not the cashier's.
  async function newLocalOrder(known, since = Date.now() - 60_000) {
    const fresh = await until(async () => {
      const list = (await localOrders()).filter((o) => !known.has(o.id) && !(Date.parse(o.created_at) < since));
      return list.length > 0 ? list : null;
    }, 'the new order on the till');
    assert.equal(fresh.length, 1, `one new order: ${fresh.map((o) => `${o.id} (${o.created_at}, ${JSON.stringify(lines(o))})`).join(', ')}`);
    return fresh[0];
  }

  const knownOrderIds = async () => new Set((await localOrders()).map((o) => o.id));

  async function printedFlag(orderId) {
    const rows = await localRows(till, 'SELECT is_printed FROM orders WHERE id = ?', [orderId]);
    return rows[0]?.is_printed ?? null;
  }

  // Waits until the order is marked printed with more jobs at the printer than `before`; each job
  // is raster tickets ending in a cut.
  async function expectTickets(order, before) {
    await capture.waitForPrinted(before + 1, 60_000);
    await until(async () => (await printedFlag(order.id)) === 1, `order #${order.order_number} marked printed`, 60_000);
    const jobs = [];
    for (const { n } of capture.printed().slice(before)) {
      const job = await capture.job(n);
      assert.ok(job.layout.some((l) => l.startsWith('raster 576x')), `job ${n}: ${job.layout.join(', ')}`);
      assert.equal(job.layout.at(-1), 'partial cut', `job ${n} ends with a cut`);
      jobs.push(job);
    }
    return jobs;
  }

  // How far the top of a job's first ticket is from `text` drawn in the page in the renderer's
  // `font` (0: the same dots); `inverted`: white on black, as a banner prints.
  async function textDistance(job, text, font, inverted = false) {
    const first = pageDots(decodePng(job.rasters[0]));
    const rows = Math.min(first.height, 160);
    const top = first.dots.slice(0, first.width * rows);
    const band = { width: first.width, height: rows, dots: inverted ? top.map((d) => 1 - d) : top };
    return bestMatch(band, await drawnDots(page, text, font, 'center')).share;
  }

  const bannerDistance = (job, text) => textDistance(job, text, BANNER_FONT, true);

  // Waits for an addition of the order to be marked printed with its "ITEMS ADDED" ticket.
  async function expectAdditionTicket(order, before) {
    const addition = await until(async () => {
      const rows = await localRows(till, 'SELECT id, printed FROM itemAdditions WHERE order_id = ?', [order.id]);
      return rows.find((r) => !additions.includes(r.id) && r.printed === 1);
    }, `the addition to order #${order.order_number} printed`, 60_000);
    additions.push(addition.id);
    const jobs = (await capture.waitForPrinted(before + 1, 60_000)).slice(before);
    const distances = [];
    for (const { n } of jobs) distances.push(await bannerDistance(await capture.job(n), 'ITEMS ADDED'));
    assert.ok(Math.min(...distances) <= 0.05, `an "ITEMS ADDED" ticket among jobs ${jobs.map((j) => j.n)}: ${distances}`);
  }

  // ---- the home -------------------------------------------------------------------------------

  // An order taken while the cloud is out of reach shows the till's own number (A-1), as the till
  // is enrolled with a till code; the others the cloud's.
  const orderCard = (order) =>
    page.getByRole('region', { name: 'Ready for payment' }).getByRole('listitem', { name: `Order ${orderLabel(order)}`, exact: true });
  const paymentRow = (order) =>
    page.getByRole('region', { name: 'Recent payments' }).getByRole('button').filter({ hasText: new RegExp(`${orderLabel(order)}(?!\\d)`) });

  async function goHome() {
    await rail(page).getByTitle('Dashboard', { exact: true }).click();
    await cashierHome(page).waitFor(WAIT);
  }

  async function payOnHome(order, { method = 'Cash', reference } = {}) {
    await orderCard(order).getByRole('button', { name: 'Confirm', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: method }).click();
    if (reference) await dialog.locator('#payment-reference').fill(reference);
    await dialog.getByRole('button', { name: /^Confirm .*Birr$/ }).click();
    await toast('Payment confirmed successfully!');
    await orderCard(order).waitFor({ state: 'detached', ...WAIT });
    await paymentRow(order).waitFor(WAIT);
  }

  // Places the cart's order and answers it as the till stored it, back on the home.
  async function placeOrder(button = 'Place Order', message = 'Order created successfully!') {
    const known = await knownOrderIds();
    await cartPanel(page).getByRole('button', { name: button, exact: true }).click();
    await toast(message);
    return newLocalOrder(known);
  }

  // ---- the cloud ------------------------------------------------------------------------------

  async function cloudList(route, member) {
    const r = await cloud.api('GET', route, { token: office.token });
    assert.equal(r.status, 200, `${route}: ${JSON.stringify(r.body)}`);
    return r.body.data[member];
  }

  const groupBy = (rows, key) => {
    const out = new Map();
    for (const r of rows) out.set(r[key], [...(out.get(r[key]) ?? []), r]);
    return out;
  };

  const lines = (order) =>
    Object.fromEntries(
      (order.items ?? []).filter((i) => i.status !== 'cancelled').map((i) => [i.menu_item_name, Number(i.quantity)]),
    );

  before(async () => {
    capture = await startCapture({ label: `station-${tag}` });
    flow = await startTillFlow({
      viewport,
      realtime: true,
      prepare: async (c) => {
        office = await startBackOffice(c);
        await office.setRouting({ food: { printer: capture.address }, drinks: { printer: capture.address } });
        // Yesterday's delivery to the customer, so their phone is known.
        const yesterday = new Date(Date.now() - 86_400_000).toISOString();
        earlier = await office.putOrder({
          ...newOrder({ items: [orderLine(MENU.shiro, 1)] }),
          type: 'delivery',
          table_number: null,
          waiter_id: null,
          employee_id: null,
          status: 'completed',
          payment_status: 'paid',
          delivery_method_id: METHOD.id,
          order_type_label: METHOD.name,
          delivery_address: CUSTOMER.address,
          delivery_place_id: 'place-bole',
          delivery_place_name: CUSTOMER.place,
          recipient_name: CUSTOMER.name,
          recipient_phone: CUSTOMER.phone,
          created_at: yesterday,
          updated_at: yesterday,
        });
      },
    });
    ({ cloud, till, page } = flow);
    // The premises: the method discounts and the phone has an address on record.
    const method = (await cloudList('/settings/delivery-methods', 'delivery_methods')).find((m) => m.id === METHOD.id);
    assert.equal(method.default_discount_percent, 10);
    const known = await cloudList(`/orders/delivery-addresses?phone=${CUSTOMER.phone}`, 'addresses');
    assert.deepEqual(known.map((a) => a.address), [CUSTOMER.address]);
  });

  after(async () => {
    await flow?.stop();
    await capture?.stop();
  });

  test('the cashier signs in and accepts the first shift of the day', async () => {
    await signIn(page, CASHIER.username, CASHIER.password);
    await startScreen(page).waitFor(WAIT);
    await shot('shift-start');
    await acceptShift(page, { note: 'Float counted' });
    await cashierHome(page).waitFor(WAIT);
    await page.getByText(/Shift #0001 open/).first().waitFor(WAIT);
    await page.getByText('Online', { exact: true }).first().waitFor(WAIT);
    await until(async () => (await cloud.realtime()).sockets.length >= 1, 'the page on the realtime channel');
    await shot('home-empty');
  });

  test('"Add Order" for a waiter: a table order is placed and its kitchen tickets print', async () => {
    await openSelectWaiter(page);
    await shot('select-waiter');
    await openOrderEntryFor(page, 'Abebe Kebede');
    await page.getByText('Abebe Kebede').first().waitFor(WAIT);
    await chooseTable(page, 3);
    await addItem(page, 'Macchiato', 2);
    await addItem(page, 'Beef Tibs');
    // The tile shows what is in the cart.
    assert.match(await menuTile(page, 'Macchiato').innerText(), /2\s*in cart/);
    await cartPanel(page).getByText('370.00 Birr').first().waitFor(WAIT);
    await shot('table-order');

    const before = capture.printed().length;
    const order = await placeOrder();
    await cashierHome(page).waitFor(WAIT);
    orders.table = order;
    assert.equal(order.waiter_id, 'user-abebe');
    assert.equal(String(order.table_number), '3');
    assert.equal(Number(order.total_amount), 370);
    assert.deepEqual(lines(order), { Macchiato: 2, 'Beef Tibs': 1 });
    await orderCard(order).waitFor(WAIT);
    // A new order's tickets carry no "ITEMS ADDED" banner.
    for (const job of await expectTickets(order, before)) assert.ok((await bannerDistance(job, 'ITEMS ADDED')) >= 0.2, `job ${job.n}`);
    await shot('home-table-order');
  });

  test('items are added to the order from the home and print as "ITEMS ADDED"', async () => {
    await orderCard(orders.table).getByRole('button', { name: 'Add items' }).click();
    await addItemsHeading(page).waitFor(WAIT);
    await page.getByText(`Adding items to Order #${orders.table.order_number} • Table 3`).waitFor(WAIT);
    // No destination to choose when adding.
    assert.equal(await page.getByRole('button', { name: 'Take Away', exact: true }).count(), 0);
    await addItem(page, 'Shiro Tegabino');
    await shot('add-items');
    const before = capture.printed().length;
    await cartPanel(page).getByRole('button', { name: 'Place Order', exact: true }).click();
    await toast('Items added to order successfully!');
    await cashierHome(page).waitFor(WAIT);
    await expectAdditionTicket(orders.table, before);
    await orderCard(orders.table).getByText(/Shiro Tegabino/).waitFor(WAIT);
  });

  test('a quick take-away order for a waiter picked in the header', async () => {
    await rail(page).getByTitle('Quick Order (Beta)', { exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Quick Order' }).waitFor(WAIT);
    const warning = page.getByText(/^Pick a waiter from the header, or tap Delivery in the cart/);
    await warning.waitFor(WAIT);
    await addItem(page, 'Avocado Juice');
    await chooseTakeAway(page);
    await page.getByRole('button', { name: /Select waiter/ }).click();
    await page.getByRole('dialog').getByRole('button').filter({ hasText: 'Abebe Kebede' }).click();
    await warning.waitFor({ state: 'detached', ...WAIT });
    await shot('quick-order');

    const before = capture.printed().length;
    const order = await placeOrder('Place Order', 'Order placed! Select a waiter to start the next one.');
    orders.takeaway = order;
    assert.equal(order.waiter_id, 'user-abebe');
    assert.equal(order.is_takeaway, true);
    assert.equal(order.order_type_label, 'Take Away');
    // The page stays for the next order, with no waiter chosen.
    await page.getByRole('button', { name: /Select waiter/ }).waitFor(WAIT);
    await warning.waitFor(WAIT);
    await cartPanel(page).getByText('Your cart is empty').waitFor(WAIT);
    await expectTickets(order, before);
  });

  test('a delivery for a returning customer under a discounting method', async () => {
    await openSelectWaiter(page);
    await page.getByRole('button', { name: /Start Delivery Order/ }).click();
    await orderEntryHeading(page).waitFor(WAIT);
    const form = cartPanel(page).getByLabel('Delivery details');
    await form.getByRole('combobox', { name: 'Delivery method' }).click();
    await page.getByRole('option', { name: new RegExp(`^${METHOD.name}`) }).click();
    // 10 % off 45 Birr, rounded to whole Birr; the menu price struck through.
    const tile = menuTile(page, 'Macchiato');
    await tile.getByText('41.00 Birr').waitFor(WAIT);
    assert.equal(await tile.locator('s').innerText(), '45.00 Birr');
    await addItem(page, 'Macchiato', 2);
    await addItem(page, 'Beef Tibs');

    await form.getByRole('textbox', { name: 'Customer phone' }).fill(CUSTOMER.phone);
    await form.getByText('Returning', { exact: true }).waitFor(WAIT);
    await until(async () => (await form.getByRole('textbox', { name: 'Customer name' }).inputValue()) === CUSTOMER.name, 'the name filled in');
    await form.getByRole('combobox', { name: 'Saved address' }).getByText(CUSTOMER.address).waitFor(WAIT);
    // 41 × 2 + (280 − 20) against 370 at menu prices.
    await cartPanel(page).getByText(`${METHOD.name} discount`).waitFor(WAIT);
    await cartPanel(page).getByText('- 28.00 Birr').waitFor(WAIT);
    await cartPanel(page).getByText('342.00 Birr').first().waitFor(WAIT);
    await shot('delivery-form');
    await form.getByRole('button', { name: 'Done — back to the order' }).click();
    await form.getByText(`${CUSTOMER.name} · ${CUSTOMER.phone}`).waitFor(WAIT);
    // The address the customer had the last time, with its place.
    await form.getByText(`${CUSTOMER.place} — ${CUSTOMER.address}`).waitFor(WAIT);
    await shot('delivery-summary');

    const before = capture.printed().length;
    const order = await placeOrder(`Send delivery for ${CUSTOMER.name}`);
    await cashierHome(page).waitFor(WAIT);
    orders.delivery = order;
    assert.equal(order.delivery_method_id, METHOD.id);
    assert.equal(order.recipient_phone, CUSTOMER.phone);
    assert.equal(order.delivery_address, CUSTOMER.address);
    assert.equal(Number(order.total_amount), 342);
    const macchiato = order.items.find((i) => i.menu_item_name === 'Macchiato');
    assert.deepEqual([macchiato.unit_price, macchiato.list_unit_price], [41, 45]);
    await expectTickets(order, before);
  });

  test("a waiter's tab is settled: one order by Telebirr with a reference, one in cash", async () => {
    // A waiter's order from her phone, left for the next shift.
    const placed = await cloud.placeOrder(newOrder({ table: 8, waiter: 'user-sara', items: [orderLine(MENU.avocado, 1), orderLine(MENU.shiro, 1)] }));
    assert.equal(placed.delivered, 1, 'the till hears the new order');
    orders.left = placed.order;

    await rail(page).getByTitle('Waiter Tabs', { exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Waiter Tabs' }).waitFor(WAIT);
    // 520 + 90 for Abebe, 240 for Sara; the delivery is not a waiter's.
    await page.getByText(/850.00 Birr open across 2 waiters\./).waitFor(WAIT);
    await page.getByRole('list', { name: 'Waiters' }).getByRole('button', { name: /Abebe Kebede/ }).click();
    const open = page.getByRole('region', { name: 'Open orders' });
    const card = (order) => open.getByRole('article', { name: new RegExp(`#${order.order_number}$`) });
    await card(orders.table).waitFor(WAIT);
    await card(orders.takeaway).waitFor(WAIT);
    await shot('tabs-waiter');

    await card(orders.table).getByRole('button', { name: 'Settle 520.00 Birr' }).click();
    let dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: 'Telebirr' }).click();
    await dialog.locator('#payment-reference').fill('CE12ABC3D4');
    await shot('tabs-telebirr');
    await dialog.getByRole('button', { name: 'Confirm 520.00 Birr' }).click();
    await toast('Payment confirmed');
    await card(orders.table).waitFor({ state: 'detached', ...WAIT });

    await card(orders.takeaway).getByRole('button', { name: 'Settle 90.00 Birr' }).click();
    dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: 'Cash' }).click();
    await dialog.getByRole('button', { name: 'Confirm 90.00 Birr' }).click();
    await toast('Payment confirmed');
    await open.getByText('Nothing open — every order from this waiter is settled.').waitFor(WAIT);
    await page.getByText(/240.00 Birr open across 1 waiter\./).waitFor(WAIT);
    await shot('tabs-settled');

    const byOrder = await until(async () => {
      const all = groupBy(await cloudList('/payments/history?limit=500', 'payments'), 'order_id');
      return [orders.table, orders.takeaway].every((o) => all.get(o.id)?.every((p) => p.status === 'paid')) ? all : null;
    }, 'the two payments in the cloud');
    assert.deepEqual(byOrder.get(orders.table.id).map((p) => [p.payment_method, p.reference, p.amount]), [['telebirr', 'CE12ABC3D4', 520]]);
    assert.deepEqual(byOrder.get(orders.takeaway.id).map((p) => [p.payment_method, p.amount]), [['cash', 90]]);
  });

  test('the shift closes with an order left and the next shift takes it over', async () => {
    await goHome();
    await page.getByRole('region', { name: 'Shift' }).getByRole('button', { name: 'End shift' }).click();
    const closeButton = page.getByRole('button', { name: 'Close shift', exact: true });
    await closeButton.waitFor(WAIT);
    await page.locator('#shift-close-note').fill('Table 8 still eating');
    await shot('shift-report');
    await closeButton.click();
    const confirm = page.getByRole('dialog', { name: 'Close shift #0001?' });
    await confirm.getByRole('button', { name: 'Close shift', exact: true }).click();
    await confirm.waitFor({ state: 'detached', ...WAIT });
    await page.getByText('Left for the next shift').waitFor(WAIT);

    await page.getByRole('button', { name: 'Back to the till' }).click();
    await startScreen(page).waitFor(WAIT);
    await page.getByText(/Taking over from .*\(shift #0001, closed/).waitFor(WAIT);
    // Sara's table order; the delivery is not the cashier's to collect.
    await page.getByText(/1 pending order · 240.00 ETB/).waitFor(WAIT);
    await page.getByText(new RegExp(`#${orders.left.order_number}(?!\\d)`)).first().waitFor(WAIT);
    await shot('shift-handover');
    await acceptShift(page);
    await cashierHome(page).waitFor(WAIT);
    await page.getByText(/Shift #0002 open/).first().waitFor(WAIT);
    await orderCard(orders.left).waitFor(WAIT);
  });

  test("an administrator prints the day's Z-report at the station's printer", async () => {
    await signOut(page, CASHIER.name);
    await signIn(page, ADMIN.username, ADMIN.password);
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
    await page.getByRole('complementary', { name: 'Main navigation' }).getByRole('link', { name: 'Reports', exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Z-Report' }).waitFor(WAIT);
    await page.getByRole('button', { name: 'Generate Report' }).click();
    await page.getByText('Summary', { exact: true }).waitFor(WAIT);
    // Two orders paid so far today: 520 by Telebirr and 90 in cash.
    const payments = page.getByRole('table', { name: 'Payment Breakdown' });
    await payments.getByText('Telebirr').waitFor(WAIT);
    const rows = await payments.locator('tbody tr').allInnerTexts();
    assert.ok(rows.some((r) => /^Telebirr\t1\t520\.00 Birr/.test(r)), rows.join(' | '));
    assert.ok(rows.some((r) => /^Cash\t1\t90\.00 Birr/.test(r)), rows.join(' | '));
    await shot('z-report');
    const before = capture.printed().length;
    await page.getByRole('button', { name: 'Print Report' }).click();
    const [job] = (await capture.waitForPrinted(before + 1, 60_000)).slice(before);
    const printed = await capture.job(job.n);
    assert.ok(printed.layout.some((l) => l.startsWith('raster 576x')), printed.layout.join(', '));
    const heading = await textDistance(printed, 'Z-REPORT', REPORT_HEADING_FONT);
    assert.ok(heading <= 0.05, `the Z-REPORT heading: ${(heading * 100).toFixed(1)} % of its dots differ`);
    await signOut(page, ADMIN.name);
  });

  test('with the cloud gone the day goes on at the till, and everything reaches the cloud once when it is back', async () => {
    await signIn(page, CASHIER.username, CASHIER.password);
    await passShiftGate(page);
    await cloud.fault({ mode: 'down' });
    try {
      await page.getByText('Offline mode').waitFor(LONG);
      await openOrderEntryFor(page, 'Sara Tadesse');
      await page.getByText('OFFLINE MODE', { exact: true }).waitFor(WAIT);
      await chooseTable(page, 6);
      await addItem(page, 'Macchiato');
      await addItem(page, 'Espresso');
      await shot('offline-order');
      let before = capture.printed().length;
      const order = await placeOrder();
      orders.offline = order;
      await cashierHome(page).waitFor(WAIT);
      await orderCard(order).waitFor(WAIT);
      await expectTickets(order, before);

      await orderCard(order).getByRole('button', { name: 'Add items' }).click();
      await addItemsHeading(page).waitFor(WAIT);
      await addItem(page, 'Spiced Tea');
      before = capture.printed().length;
      await cartPanel(page).getByRole('button', { name: 'Place Order', exact: true }).click();
      await toast('Items added to order successfully!');
      await cashierHome(page).waitFor(WAIT);
      await expectAdditionTicket(order, before);

      await payOnHome(orders.left);
      await payOnHome(order, { method: 'Telebirr', reference: 'CE98XYZ7K1' });
      await page.getByText(/\d+ unsynced/).first().waitFor(WAIT);
      await shot('offline-paid');
    } finally {
      await cloud.clearFaults();
    }
    await page.getByText('Online', { exact: true }).first().waitFor(LONG);
    // Nothing is pressed: what waited goes out with the automatic push.
    await page.getByText(/\d+ unsynced/).first().waitFor({ state: 'detached', ...LONG });

    // Every order once, with its lines as the till took them (each addition applied once).
    const day = [orders.table, orders.takeaway, orders.delivery, orders.left, orders.offline];
    const stored = await until(async () => {
      const all = groupBy(await cloudList('/orders?limit=500', 'orders'), 'id');
      return day.every((o) => all.has(o.id)) ? all : null;
    }, 'every order in the cloud', 120_000);
    for (const o of day) assert.equal(stored.get(o.id).length, 1, `order #${o.order_number}: once in the cloud`);
    // Nor under another id: the cloud holds the day's orders and yesterday's delivery, nothing else.
    assert.deepEqual([...stored.keys()].sort(), [...day.map((o) => o.id), earlier.id].sort());
    assert.deepEqual(lines(stored.get(orders.table.id)[0]), { Macchiato: 2, 'Beef Tibs': 1, 'Shiro Tegabino': 1 });
    assert.deepEqual(lines(stored.get(orders.offline.id)[0]), { Macchiato: 1, Espresso: 1, 'Spiced Tea': 1 });
    const delivered = (await cloudList('/orders/deliveries', 'orders')).filter((o) => o.id === orders.delivery.id);
    assert.equal(delivered.length, 1, 'the delivery once on the board');
    assert.deepEqual([delivered[0].delivery.recipient_phone, delivered[0].delivery.address], [CUSTOMER.phone, CUSTOMER.address]);

    const added = groupBy(await cloudList('/orders/item-additions', 'itemAdditions'), 'id');
    assert.equal(additions.length, 2);
    for (const id of additions) assert.equal(added.get(id)?.length, 1, `addition ${id}: once in the cloud`);

    const paid = [orders.table, orders.takeaway, orders.left, orders.offline];
    const byOrder = await until(async () => {
      const all = groupBy(await cloudList('/payments/history?limit=500', 'payments'), 'order_id');
      return paid.every((o) => all.has(o.id)) ? all : null;
    }, 'every payment in the cloud', 120_000);
    for (const o of paid) assert.equal(byOrder.get(o.id).length, 1, `order #${o.order_number}: one payment in the cloud`);
    assert.equal(byOrder.get(orders.offline.id)[0].reference, 'CE98XYZ7K1');
    await shot('back-online');
    assert.deepEqual(flow.pageErrors, []);
  });
}
