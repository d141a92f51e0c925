// The day's money as each screen and paper shows it, read by its labels, and the same figures
// from what the tills' database files and the cloud hold. A reader waits (bounded) until the
// screen shows what it looks for, then reads what the screen shows whatever it is: a figure that
// never comes is a finding, not a hang. Amounts are compared in cents.
import { readFile } from 'node:fs/promises';
import XLSX from 'xlsx';
import { goInApp } from './adminPage.mjs';
import { saveShot } from './browser.mjs';
import { cashierHome } from './cashierShift.mjs';
import { businessDayKey } from './orderHistory.mjs';
import { rail } from './orderEntry.mjs';
import { isLive, orderLabel } from './tillCashier.mjs';
import { until } from './till.mjs';
import { birrOf, centsOfText, methodKey, ORG } from './moneyDay.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
// How long a screen is given to show the figure looked for before what it shows is taken; a
// screen whose figures stay the same for STEADY_MS is taken as it stands sooner.
const SETTLE_MS = 25_000;
const STEADY_MS = Number(process.env.MONEY_STEADY_MS || 5_000);
const SHIFT_BAR_STEADY_MS = 22_000;

const cents = (v) => Math.round(Number(v ?? 0) * 100);
const sum = (list) => list.reduce((s, x) => s + x, 0);

// ---- what the tills and the cloud hold ------------------------------------------------------

/**
 * The stored day against the record: answers {faults, expected, held}. `cloudNow` answers
 * {orders, payments, deliveries} from the cloud's API.
 */
export function storedDay(run, tills, cloudNow) {
  const faults = [];
  const name = (op) => `#${op.n} ${op.kind} on till ${op.till.role}`;
  for (const op of run.ops) if (op.problem) faults.push(`${name(op)}: ${op.problem}`);
  const places = [
    ...tills.map((t) => ({
      where: `till ${t.role}`,
      orderCount: (id) => t.rows('SELECT count(*) AS n FROM orders WHERE id = ?', id)[0].n,
      order: (id) => t.records('orders', 'id = ?', id)[0] ?? null,
      payments: (orderId) => t.records('payments', 'order_id = ?', orderId),
      paymentCount: (id) => t.rows('SELECT count(*) AS n FROM payments WHERE id = ?', id)[0].n,
    })),
    {
      where: 'the cloud',
      orderCount: (id) => cloudNow.orders.filter((o) => o.id === id).length,
      order: (id) => cloudNow.orders.find((o) => o.id === id) ?? null,
      payments: (orderId) => cloudNow.payments.filter((p) => p.order_id === orderId),
      paymentCount: (id) => cloudNow.payments.filter((p) => p.id === id).length,
    },
  ];
  // Payments of table and quick orders (the payments table), courier cash, organization orders.
  const counter = [];
  const courier = [];
  const org = [];
  const paidTwice = [];
  let ordered = 0;
  for (const rec of run.orders.values()) {
    const op = rec.op;
    const counts = places.map((p) => [p, p.orderCount(rec.id)]);
    for (const [p, n] of counts) {
      if (op.outcome === 'done' && n !== 1) faults.push(`${name(op)}: order ${rec.id} placed, stored ${n} times on ${p.where}`);
      if (op.outcome !== 'done' && n > 1) faults.push(`${name(op)}: order ${rec.id} (${op.outcome}) stored ${n} times on ${p.where}`);
    }
    const home = rec.till.records('orders', 'id = ?', rec.id)[0] ?? places.map((p) => p.order(rec.id)).find(Boolean);
    if (!home) continue;
    const total = cents(home.total_amount);
    if (rec.kind === 'organization') {
      org.push({ rec, total, cloud: places.at(-1).order(rec.id) });
      continue;
    }
    if (rec.kind === 'table' || rec.kind === 'quick') ordered += total;
    // Every live payment of the order, wherever it is held, once on each till and in the cloud.
    const byId = new Map();
    for (const p of places) for (const row of p.payments(rec.id).filter(isLive)) if (!byId.has(row.id)) byId.set(row.id, { row, where: p.where });
    for (const [id, { row }] of byId) {
      for (const p of places) {
        const n = p.paymentCount(id);
        const live = p.payments(rec.id).filter((x) => x.id === id && isLive(x)).length;
        if (n !== 1 || live !== 1) faults.push(`order ${rec.id} (${rec.kind} #${op.n}): payment ${id} (${row.payment_method} ${row.amount}) stored ${n} times on ${p.where}${n === 1 && live === 0 ? ', not live there' : ''}`);
      }
    }
    for (const pay of rec.payments) {
      if (pay.outcome === 'refused') for (const id of pay.paymentIds ?? []) faults.push(`${name(pay)}: refused, and its payment ${id} is stored`);
      if (pay.outcome !== 'done') continue;
      if (!pay.paymentIds?.length) continue;
      for (const id of pay.paymentIds) {
        const held = byId.get(id);
        if (!held) {
          faults.push(`${name(pay)}: payment ${id} done, held live nowhere`);
          continue;
        }
        const stored = methodKey(held.row.payment_method ?? held.row.method);
        if (stored !== pay.method) faults.push(`${name(pay)}: taken as ${pay.method}${pay.pickCash === false && pay.method === 'cash' ? ' (the dialog left as it opened)' : ''}, stored as ${stored} (${held.where})`);
        if (pay.reference && String(held.row.reference ?? '') !== pay.reference) faults.push(`${name(pay)}: reference ${pay.reference}, stored ${JSON.stringify(held.row.reference ?? null)}`);
      }
    }
    // Two live payments of one order (two tills took it at once, or cut from each other) are
    // kept, both flagged "Paid twice?" on every till that holds the order, for the owner.
    if (byId.size > 1) {
      const tillPlaces = places.slice(0, tills.length);
      const unflagged = tillPlaces.flatMap((p, i) =>
        p
          .payments(rec.id)
          .filter((x) => isLive(x) && x.duplicate_payment !== true)
          .map((x) => `${x.id} ${x.payment_method} ${x.amount} on ${p.where}`)
          .concat(p.order(rec.id) ? [] : [`order missing on till ${tills[i].role}`]),
      );
      const how = `${rec.payments.map((p) => `${name(p)} ${p.outcome}`).join('; ')}`;
      if (unflagged.length) faults.push(`order ${rec.id} (${rec.kind} #${op.n}) is paid ${byId.size} times and not flagged "Paid twice?": ${unflagged.join('; ')} (${how})`);
      paidTwice.push({ orderId: rec.id, label: orderLabel(home), ids: [...byId.keys()], flagged: !unflagged.length, how });
    }
    // The screens count what is stored: a payment stored by another method than the cashier
    // took it is a fault above, once, not again on every screen.
    for (const { row } of byId.values()) counter.push({ orderId: rec.id, id: row.id, cents: cents(row.amount), method: methodKey(row.payment_method ?? row.method) });
    // Courier cash: once on the till that took it and in the cloud.
    if (rec.kind === 'delivery') {
      const local = rec.till.records('deliveryPayments', 'order_id = ?', rec.id).filter((p) => String(p.status ?? 'paid') === 'paid');
      const inCloud = (cloudNow.deliveries.find((d) => d.id === rec.id)?.delivery_payments ?? []).filter((p) => String(p.status ?? 'paid') === 'paid');
      if (rec.collected?.outcome === 'done' && local.length !== 1) faults.push(`${name(rec.collected)}: courier cash stored ${local.length} times on till ${rec.till.role}`);
      for (const p of local) {
        const n = inCloud.filter((c) => c.id === p.id).length;
        if (n !== 1) faults.push(`order ${rec.id} (delivery): courier payment ${p.id} (${p.method} ${p.amount_cents} cents) stored ${n} times in the cloud`);
        courier.push({ orderId: rec.id, id: p.id, cents: Math.round(Number(p.amount_cents)), method: methodKey(p.method), stored: p.method });
      }
      if (rec.collected?.outcome === 'done' && rec.collected.cents !== null && local.length === 1 && Math.round(Number(local[0].amount_cents)) !== rec.collected.cents)
        faults.push(`${name(rec.collected)}: the cashier received ${birrOf(rec.collected.cents)} Birr, stored ${birrOf(Number(local[0].amount_cents))}`);
    }
  }
  const byMethod = (list) => {
    const out = {};
    for (const x of list) out[x.method] = (out[x.method] ?? 0) + x.cents;
    return out;
  };
  const cashExpenses = sum(run.expenses.filter((e) => e.outcome === 'done').map((e) => e.cents));
  const all = byMethod([...counter, ...courier]);
  const expected = {
    sales: sum(counter.map((x) => x.cents)) + sum(courier.map((x) => x.cents)),
    methods: all,
    cash: all.cash ?? 0,
    netCash: (all.cash ?? 0) - cashExpenses,
    counter: { sales: sum(counter.map((x) => x.cents)), methods: byMethod(counter), ordered },
    courier: sum(courier.map((x) => x.cents)),
    cashExpenses,
    org,
    payments: counter.length,
    paidTwice,
  };
  return { faults, expected, held: { counter, courier, org, paidTwice } };
}

// Rows waiting for the cloud on a till: [{table, id}] over every table with a `synced` column.
export function unsyncedRows(t) {
  const tables = t.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) != 'sqlite_' AND substr(name, 1, 2) != '__'").map((r) => r.name);
  const out = [];
  for (const table of tables) {
    const cols = t.rows(`PRAGMA table_info(${JSON.stringify(table)})`).map((c) => c.name);
    if (!cols.includes('synced')) continue;
    for (const r of t.rows(`SELECT ${cols.includes('id') ? 'id' : 'rowid AS id'} FROM ${JSON.stringify(table)} WHERE synced = 0`)) out.push({ table, id: String(r.id) });
  }
  return out;
}

// ---- readers --------------------------------------------------------------------------------

// Polls `read` until `good(value)`, until the value has not changed for STEADY_MS, or until the
// time is up; answers the last value read.
async function readUntil(read, good, { ms = SETTLE_MS, steady = STEADY_MS } = {}) {
  let last = null;
  let seen = '';
  let since = Date.now();
  await until(
    async () => {
      last = await read().catch((e) => ({ error: String(e?.message ?? e).split('\n')[0] }));
      const now = JSON.stringify(last);
      if (now !== seen) [seen, since] = [now, Date.now()];
      return good(last) || Date.now() - since >= steady;
    },
    'the figures',
    ms,
  ).catch(() => undefined);
  return last;
}

// A figure of a stat card: the value under its title, inside `scope`.
async function statCents(scope, title) {
  const value = scope.getByText(title, { exact: true }).first().locator('xpath=following-sibling::*[1]');
  if (!(await value.count())) return null;
  return centsOfText(await value.innerText({ timeout: 2_000 }));
}

const same = (want) => (got) => got && !got.error && Object.entries(want).every(([k, v]) => v === undefined || sameValue(got[k], v));
function sameValue(a, b) {
  if (b && typeof b === 'object') return a && typeof a === 'object' && Object.keys({ ...a, ...b }).every((k) => (a[k] ?? 0) === (b[k] ?? 0));
  return a === b;
}

async function shot(page, name) {
  await saveShot(page, name, { settle: true, fullPage: true }).catch(() => undefined);
}

export async function goHome(page) {
  await rail(page).getByTitle('Dashboard', { exact: true }).click(WAIT);
  await cashierHome(page).waitFor(WAIT);
}

// The cashier home as a cashier coming to it sees it: opened afresh, so it reads its figures now
// (an open home reads them again only when a sync cycle ends).
async function freshHome(page) {
  await goInApp(page, '/dashboard/cashier/shift');
  await page.getByRole('heading', { name: 'Shift Report' }).first().waitFor(WAIT);
  await goHome(page);
}

/** Cashier home: "Today's revenue". */
export async function readCashierHome(page, want, shotName) {
  await freshHome(page);
  const got = await readUntil(async () => ({ sales: await statCents(page.locator('main'), "Today's revenue") }), same({ sales: want.sales }));
  await shot(page, shotName);
  return got;
}

/**
 * The cashier home's recent payments: for each order of `orders` ({orderId, label, ids}), how many
 * of its payments are listed and how many carry "Paid twice?".
 */
export async function readPaidTwice(page, orders, shotName) {
  await freshHome(page);
  const list = page.getByRole('region', { name: 'Recent payments' });
  await list.waitFor(WAIT);
  const read = async () => {
    const rows = await list.getByRole('listitem').evaluateAll((lis) => lis.map((li) => li.querySelector('button')?.innerText ?? ''));
    const out = {};
    for (const o of orders) {
      const mine = rows.filter((r) => r.trim() === o.label || r.trim().startsWith(`${o.label}\n`) || r.trim().startsWith(`${o.label} `));
      out[o.orderId] = { listed: mine.length, flagged: mine.filter((r) => r.includes('Paid twice?')).length };
    }
    return out;
  };
  const got = await readUntil(read, (v) => v && !v.error && orders.every((o) => v[o.orderId]?.flagged === o.ids.length));
  await shot(page, shotName);
  return got;
}

/** The shift status bar: its "Sales". */
export async function readShiftBar(page, want, shotName) {
  await goHome(page);
  const bar = page.getByRole('region', { name: 'Shift' });
  const got = await readUntil(async () => {
    const text = await bar.innerText({ timeout: 2_000 });
    const m = text.match(/Sales\s+([^\n]*?(?:ETB|Birr))/);
    return { sales: m ? centsOfText(m[1]) : null };
    // The bar shows the cloud's summary of the shift, fetched again every 20 s.
  }, same({ sales: want.sales }), { steady: SHIFT_BAR_STEADY_MS });
  await shot(page, shotName);
  return got;
}

/**
 * The shift report: Sales, Cash sales (the couriers' cash included), the delivery payments' line, Net cash
 * (the till's and the couriers' cash less cash expenses) and the till's methods besides cash.
 */
export async function readShiftReport(page, want, shotName) {
  await goInApp(page, '/dashboard/cashier/shift');
  await page.getByRole('heading', { name: 'Shift Report' }).first().waitFor(WAIT);
  const main = page.locator('main');
  const read = async () => {
    const rows = await page.getByLabel('Shift figures').locator('div').evaluateAll((divs) => divs.map((d) => [d.querySelector('dt')?.textContent ?? '', d.querySelector('dd')?.textContent ?? '']));
    const methods = {};
    let delivery = null;
    for (const [label, value] of rows) {
      const m = label.match(/^(.*) \((\d+)\)$/);
      if (!m) continue;
      if (m[1] === 'Delivery payments') delivery = centsOfText(value);
      else if (m[1] !== 'Expenses') methods[methodKey(m[1])] = (methods[methodKey(m[1])] ?? 0) + centsOfText(value);
    }
    return {
      sales: await statCents(main, 'Sales'),
      cash: await statCents(main, 'Cash sales'),
      netCash: await statCents(main, 'Net cash'),
      methods: nonCash(methods),
      courier: delivery,
    };
  };
  const got = await readUntil(read, same({ sales: want.sales, cash: want.cash, courier: want.courier, netCash: want.netCash }));
  await shot(page, shotName);
  return got;
}

export const nonCash = (methods) => Object.fromEntries(Object.entries(methods).filter(([k]) => k !== 'cash'));

/** Admin home: "Today's sales". */
export async function readAdminHome(page, want, shotName) {
  await goInApp(page, '/dashboard');
  const figures = page.getByTestId('home-figures');
  await figures.waitFor(LONG);
  const got = await readUntil(async () => ({ sales: await statCents(figures, "Today's sales") }), same({ sales: want.sales }));
  await shot(page, shotName);
  return got;
}

// Rows of a table (cells trimmed).
const tableRows = async (table) => (await table.locator('tbody tr').allInnerTexts()).map((r) => r.split('\t').map((c) => c.trim()));

function methodsOfRows(rows, amountAt) {
  const out = {};
  for (const r of rows) {
    const c = centsOfText(r[amountAt]);
    if (c === null) continue;
    out[methodKey(r[0])] = (out[methodKey(r[0])] ?? 0) + c;
  }
  return out;
}

/** The reports page, today: Sales, by payment method; and its workbook. */
export async function readReports(page, want, shotName) {
  await goInApp(page, '/dashboard/reports');
  await page.getByRole('heading', { level: 1, name: 'Reports' }).waitFor(WAIT);
  await page.getByRole('group', { name: 'Quick ranges' }).getByRole('button', { name: 'Today', exact: true }).click(WAIT);
  const figures = page.getByTestId('sales-figures');
  await figures.waitFor(LONG);
  const screen = await readUntil(async () => {
    const methods = methodsOfRows(await tableRows(page.getByRole('table', { name: 'Sales by payment method' })), 2);
    return { sales: await statCents(figures, 'Sales'), cash: methods.cash ?? 0, methods: nonCash(methods) };
  }, same({ sales: want.sales, cash: want.cash }));
  await shot(page, shotName);
  const [download] = await Promise.all([page.waitForEvent('download', WAIT), page.getByRole('button', { name: 'Export to Excel' }).click(WAIT)]);
  const book = XLSX.read(await readFile(await download.path()), { type: 'buffer' });
  const byDay = XLSX.utils.sheet_to_json(book.Sheets['Sales by day'] ?? {}, { header: 1 });
  const head = byDay[0] ?? [];
  const today = byDay.find((r) => r[0] === businessDayKey(0)) ?? [];
  const cell = (i) => (i >= 0 && typeof today[i] === 'number' ? Math.round(today[i] * 100) : today[i] === undefined ? null : centsOfText(String(today[i])));
  const dayMethods = {};
  head.forEach((h, i) => {
    const m = String(h).match(/^(.*) \(Birr\)$/);
    if (m && m[1] !== 'Sales') dayMethods[methodKey(m[1])] = (dayMethods[methodKey(m[1])] ?? 0) + (cell(i) ?? 0);
  });
  const byMethodRows = XLSX.utils.sheet_to_json(book.Sheets['By payment method'] ?? {}, { header: 1 }).slice(1);
  const sheetMethods = {};
  for (const r of byMethodRows) sheetMethods[methodKey(r[0])] = (sheetMethods[methodKey(r[0])] ?? 0) + Math.round(Number(r[2] ?? 0) * 100);
  const workbook = {
    sales: cell(head.indexOf('Sales (Birr)')),
    cash: dayMethods.cash ?? 0,
    methods: nonCash(dayMethods),
    sheet: { cash: sheetMethods.cash ?? 0, methods: nonCash(sheetMethods) },
    file: download.suggestedFilename(),
  };
  return { screen, workbook, workbookByMethod: { sales: null, cash: workbook.sheet.cash, methods: workbook.sheet.methods } };
}

/**
 * The Z-report on the reports page: generated, read, printed to the station's printer. The
 * printed paper is read from what the ticket's drawing wrote on it (each text drawn on the
 * ticket's canvas, in order), beside the raster job the printer received.
 */
export async function readZReport(page, printer, want, shotName) {
  await page.getByRole('heading', { level: 1, name: 'Z-Report' }).or(page.getByRole('heading', { name: 'Z-Report' })).first().waitFor(WAIT);
  const read = async () => {
    const summary = page.getByText('Summary', { exact: true });
    if (!(await summary.count())) return { error: 'no report' };
    const main = page.locator('main');
    const methods = methodsOfRows(await tableRows(page.getByRole('table', { name: 'Payment Breakdown' })), 2);
    return { sales: await statCents(main, 'Gross Sales'), net: await statCents(main, 'Net Sales'), cash: methods.cash ?? 0, methods: nonCash(methods) };
  };
  const screen = await readUntil(async () => {
    await page.getByRole('button', { name: 'Generate Report' }).click({ timeout: 5_000 });
    await page.getByRole('button', { name: 'Generate Report' }).waitFor({ timeout: 10_000 });
    return read();
  }, same({ sales: want.sales, cash: want.cash }));
  await page.getByRole('table', { name: 'Payment Breakdown' }).scrollIntoViewIfNeeded().catch(() => undefined);
  await shot(page, shotName);

  await page.evaluate(() => {
    window.__drawn = [];
    for (const proto of [CanvasRenderingContext2D.prototype, globalThis.OffscreenCanvasRenderingContext2D?.prototype].filter(Boolean)) {
      if (proto.__spied) continue;
      const fill = proto.fillText;
      proto.fillText = function (text, x, y, ...rest) {
        window.__drawn?.push({ text: String(text), x, y });
        return fill.call(this, text, x, y, ...rest);
      };
      proto.__spied = true;
    }
  });
  const before = printer.printed().length;
  await page.getByRole('button', { name: 'Print Report' }).click(WAIT);
  let job = null;
  try {
    const [j] = (await printer.waitForPrinted(before + 1, 60_000)).slice(before);
    job = await printer.job(j.n);
  } catch (e) {
    return { screen, printed: { error: `no print job at the station's printer: ${String(e.message).split('\n')[0]}` } };
  }
  const drawn = await page.evaluate(() => window.__drawn ?? []);
  // Cells of one row are drawn one after another at the same height.
  const rows = [];
  for (const d of drawn) {
    const last = rows.at(-1);
    if (last && last.y === d.y) last.cells.push(d.text);
    else rows.push({ y: d.y, cells: [d.text] });
  }
  const texts = rows.map((r) => r.cells);
  const pair = (label) => centsOfText(texts.find((c) => c[0] === label)?.[1]);
  const from = texts.findIndex((c) => c[0] === 'PAYMENT BREAKDOWN');
  const to = texts.findIndex((c) => c[0] === 'EMPLOYEE ACTIVITY');
  const methodRows = from >= 0 ? texts.slice(from + 1, to > from ? to : undefined).filter((c) => c.length === 3) : [];
  const methods = methodsOfRows(methodRows, 2);
  return {
    screen,
    printed: {
      sales: pair('Gross Sales:'),
      net: pair('Net Sales:'),
      cash: methods.cash ?? 0,
      methods: nonCash(methods),
      raster: job.layout.filter((l) => l.startsWith('raster')).length,
      cut: job.layout.at(-1),
      ticket: job.ticketFile,
      lines: texts.map((c) => c.join(' | ')),
    },
  };
}

// The tiles of the orders or payments page: label -> {count, cents}.
async function tiles(page) {
  return page.locator('main button[aria-pressed]').evaluateAll((buttons) =>
    buttons.map((b) => {
      const spans = [...b.querySelectorAll(':scope > span')].map((s) => s.textContent ?? '');
      return { label: b.querySelector(':scope > span .truncate')?.textContent ?? spans[0] ?? '', count: spans[1] ?? '', amount: spans[2] ?? '' };
    }),
  );
}

function tileFigures(list, allLabel, unpaidLabel) {
  const out = { methods: {} };
  for (const t of list) {
    const c = centsOfText(t.amount);
    if (t.label === allLabel) out.all = c;
    else if (t.label === unpaidLabel) out.unpaid = c;
    else if (c) out.methods[methodKey(t.label)] = (out.methods[methodKey(t.label)] ?? 0) + c;
  }
  out.cash = out.methods.cash ?? 0;
  out.methods = nonCash(out.methods);
  return out;
}

/** The orders page, today: "… Birr ordered" and the method tiles. */
export async function readOrdersPage(page, want, shotName) {
  await goInApp(page, '/dashboard/orders');
  await page.getByRole('heading', { level: 1, name: 'Orders' }).waitFor(WAIT);
  const got = await readUntil(async () => {
    const header = await page.getByText(/ Birr ordered · Today$/).first().innerText({ timeout: 2_000 });
    const t = tileFigures(await tiles(page), 'All orders', 'Not paid');
    return { ordered: centsOfText(header.split('·')[1]), sales: sum([t.cash, ...Object.values(t.methods)]), cash: t.cash, methods: t.methods, unpaid: t.unpaid };
  }, same({ ordered: want.ordered, cash: want.cash }));
  await shot(page, shotName);
  return got;
}

/** The payments page, today: "… Birr collected" and the method tiles. */
export async function readPaymentsPage(page, want, shotName) {
  await goInApp(page, '/dashboard/payments');
  await page.getByRole('heading', { level: 1, name: 'Payments' }).waitFor(WAIT);
  const got = await readUntil(async () => {
    const header = await page.getByText(/ Birr collected/).first().innerText({ timeout: 2_000 });
    const t = tileFigures(await tiles(page), 'All payments', 'Awaiting payment');
    return { sales: centsOfText(header.split('·')[1]), cash: t.cash, methods: t.methods, unpaid: t.unpaid };
  }, same({ sales: want.sales, cash: want.cash }));
  await shot(page, shotName);
  return got;
}

/**
 * The organization's page as its statement: each of the day's orders with its total and whether
 * it is charged, and the credit balance of the organizations list. Confirms first every order the
 * owner has not confirmed yet (`confirm`), as the owner closing the day would; answers what was
 * confirmed too.
 */
export async function readOrganization(page, { confirm = false, shotName }) {
  const confirmed = [];
  await goInApp(page, `/dashboard/organizations/${encodeURIComponent(ORG.id)}`);
  await page.getByRole('heading', { level: 1, name: ORG.name }).waitFor(WAIT);
  const table = page.getByRole('table');
  await table.getByText(/Loading/).waitFor({ state: 'detached', ...LONG }).catch(() => undefined);
  if (confirm) {
    // Each waiting order once: one the cloud will not confirm stays as it is.
    const tried = new Set();
    for (;;) {
      const waiting = table.getByRole('row').filter({ has: page.getByRole('button', { name: 'Confirm', exact: true }) });
      const labels = (await waiting.evaluateAll((trs) => trs.map((tr) => tr.querySelector('td')?.innerText.split('\n')[0] ?? ''))).filter((l) => !tried.has(l));
      if (!labels.length) break;
      const label = labels[0];
      tried.add(label);
      const row = waiting.filter({ has: page.getByText(label, { exact: true }) }).first();
      await row.getByRole('button', { name: 'Confirm', exact: true }).click(WAIT);
      const dialog = page.getByRole('dialog', { name: 'Confirm Organization Order' });
      await dialog.getByRole('button', { name: 'Confirm', exact: true }).click(WAIT);
      const answer = await page.getByRole('status').filter({ hasText: /Payment confirmed|Failed|refused/i }).first().innerText({ timeout: 30_000 }).catch(() => 'no answer');
      confirmed.push({ label, answer });
      await dialog.waitFor({ state: 'detached', timeout: 10_000 }).catch(() => page.keyboard.press('Escape'));
    }
  }
  const rows = await table.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => {
      const cells = [...tr.querySelectorAll('td')].map((td) => td.innerText.trim());
      return { label: (cells[0] ?? '').split('\n')[0], id: ((cells[0] ?? '').split('\n')[1] ?? '').replace(/^#/, ''), status: cells[2], payment: cells[3], total: cells[4], created: cells[5], action: cells[6] };
    }),
  );
  await shot(page, shotName);
  await goInApp(page, '/dashboard/organizations');
  const orgRow = page.getByRole('row').filter({ has: page.getByRole('cell', { name: ORG.name, exact: true }) });
  await orgRow.waitFor(LONG).catch(() => undefined);
  const badge = await orgRow.getByRole('cell').nth(3).innerText({ timeout: 5_000 }).catch(() => '');
  const shown = centsOfText(badge);
  const balance = shown !== null && /overdrawn/i.test(badge) ? -shown : shown;
  return { confirmed, rows: rows.map((r) => ({ ...r, cents: centsOfText(r.total) })), balance };
}

// ---- side by side ---------------------------------------------------------------------------

const COLUMNS = ['sales', 'cash', 'courier', 'netCash', 'ordered', 'orgCredit'];
const KEYS = { 'net cash': 'netCash', 'org credit': 'orgCredit' };

/**
 * Holds each reading against what it should show; answers {faults, table}: the table has one row
 * per screen (expected first), with cash, each method and the sales in Birr.
 */
export function compareFigures(readings) {
  const methodNames = [...new Set(readings.flatMap((r) => [...Object.keys(r.want.methods ?? {}), ...Object.keys(r.got?.methods ?? {})]))].filter((m) => m !== 'cash').sort();
  const header = ['screen', 'sales', 'cash', ...methodNames, 'courier', 'net cash', 'ordered', 'org credit'];
  const lines = [header];
  const faults = [];
  for (const r of readings) {
    const cell = (source, key) => {
      key = KEYS[key] ?? key;
      if (methodNames.includes(key)) return source?.methods ? birrOf(source.methods[key] ?? 0) : '';
      const v = source?.[key];
      return v === undefined ? '' : birrOf(v);
    };
    const shown = r.got?.error ? [`${r.screen}: ${r.got.error}`] : [r.screen, ...header.slice(1).map((k) => cell(r.got, k))];
    const wanted = [
      '  expected',
      ...header.slice(1).map((k) => {
        if (methodNames.includes(k)) return r.got?.methods ? cell(r.want, k) : '';
        return r.got?.[KEYS[k] ?? k] !== undefined ? cell(r.want, k) : '';
      }),
    ];
    lines.push(shown, wanted);
    if (r.got?.error) {
      faults.push(`${r.screen}: unreadable (${r.got.error})`);
      continue;
    }
    for (const key of COLUMNS) {
      if (r.got?.[key] === undefined || r.want[key] === undefined) continue;
      if (r.got[key] !== r.want[key]) faults.push(`${r.screen}: ${key} ${birrOf(r.got[key])}, expected ${birrOf(r.want[key])}`);
    }
    if (r.got?.methods && r.want.methods) {
      for (const m of methodNames) {
        const g = r.got.methods[m] ?? 0;
        const w = r.want.methods[m] ?? 0;
        if (g !== w) faults.push(`${r.screen}: ${m} ${birrOf(g)}, expected ${birrOf(w)}`);
      }
    }
  }
  const widths = header.map((_, i) => Math.max(...lines.map((l) => String(l[i] ?? '').length)));
  const table = lines.map((l) => (l.length === 1 ? l[0] : l.map((c, i) => (i === 0 ? String(c).padEnd(widths[0]) : String(c ?? '').padStart(widths[i]))).join(' | '))).join('\n');
  return { faults, table };
}
