// The Z-report panel over a real devcloud: the report the cloud computes from pushed orders and
// payments, the query it is asked with, odd answers, and the failures that keep the range and the
// last report.
import { formatDateTime } from '../../data/dateTime';
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { businessDayEnd, businessDayStart } from '../../data/businessDay';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers } from '../../data/testing/manualTimers';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

const cloud = devcloudPerFile();
const layer = opsLayerPerTest(cloud, 'admin');

// A fixed day, far from midnight in any time zone the tests run in.
const DAY = new Date(2026, 2, 5, 12, 0);
const at = (h: number) => new Date(2026, 2, 5, h, 0).toISOString();
// The picked day is a business day: from its start hour to just before the next day's.
const DAY_FROM = businessDayStart(DAY);
const DAY_TO = businessDayEnd(DAY);

afterEach(() => cleanup());

interface Sale {
  id: string;
  total: number;
  method?: string;
  status?: string;
  category?: string;
  hour?: number;
}

async function push(sales: Sale[]) {
  const token = layer.enrollment.getDeviceToken()!;
  const orders = sales.map((s) => ({
    id: s.id,
    employee_id: 'user-cashier',
    status: s.status ?? 'done',
    payment_status: s.status === 'cancelled' ? 'pending' : 'paid',
    total_amount: s.total,
    created_at: at(s.hour ?? 10),
    items: [{ id: `${s.id}-1`, menu_item_id: `m-${s.category ?? 'food'}`, menu_item_name: 'Item', quantity: 2, unit_price: s.total / 2, subtotal: s.total, main_category: s.category ?? 'food' }],
  }));
  const payments = sales
    .filter((s) => s.method)
    .map((s) => ({ id: `pay-${s.id}`, order_id: s.id, amount: s.total, payment_method: s.method, status: 'paid', created_at: at(s.hour ?? 10) }));
  const res = await cloud.api('POST', '/orders/sync', { token, body: { orders, payments } });
  expect(res.status).toBe(200);
}

async function openPanel(now = DAY) {
  const { ZReportPanel } = await import('./ZReportPanel');
  render(<ZReportPanel now={() => now} />);
  return userEvent.setup();
}

const pickers = () => screen.getAllByRole('button', { name: /^March 5th, 2026$/ });
const generate = () => screen.getByRole('button', { name: 'Generate Report' });

async function generated(user: ReturnType<typeof userEvent.setup>) {
  await user.click(generate());
  await waitFor(() => expect(generate().hasAttribute('disabled')).toBe(false));
}

function tableRows(name: string): string[][] {
  const table = screen.getByRole('table', { name });
  return within(table)
    .getAllByRole('row')
    .slice(1)
    .map((r) => within(r).getAllByRole('cell').map((c) => c.textContent ?? ''));
}

const stat = (title: string) => screen.getByText(title).nextElementSibling?.textContent;

async function zReportQueries() {
  return (await cloud.log()).filter((e) => e.method === 'GET' && e.path === '/api/orders/z-report').map((e) => e.query);
}

describe('the Z-report panel', () => {
  it("opened after midnight, before the day's start hour, reports the business day still open", async () => {
    await push([{ id: 'late-1', total: 80, method: 'cash', hour: 23 }]);
    const user = await openPanel(new Date(2026, 2, 6, 2, 0));
    expect(pickers()).toHaveLength(2);
    await generated(user);
    expect((await zReportQueries()).at(-1)).toMatchObject({ start_date: DAY_FROM.toISOString(), end_date: DAY_TO.toISOString() });
  });

  it('shows the cloud’s figures for today in Birr, the percentages to a tenth, and the voided orders', async () => {
    await push([
      { id: 'o-cash', total: 100, method: 'cash', category: 'food' },
      { id: 'o-tele', total: 100, method: 'telebirr', category: 'drinks' },
      { id: 'o-cbe', total: 1234.5, method: 'cbe', category: 'food', hour: 11 },
      { id: 'o-void', total: 55, status: 'cancelled' },
      { id: 'o-yesterday', total: 999, method: 'cash', hour: -20 },
    ]);
    const user = await openPanel();
    expect(screen.getByRole('heading', { name: 'Z-Report' })).toBeTruthy();
    expect(pickers().map((b) => b.textContent)).toEqual(['March 5th, 2026', 'March 5th, 2026']);
    expect(screen.queryByRole('button', { name: 'Print Report' })).toBeNull();
    await generated(user);

    expect(await zReportQueries()).toEqual([{ start_date: DAY_FROM.toISOString(), end_date: DAY_TO.toISOString() }]);
    expect([stat('Total Orders'), stat('Gross Sales'), stat('Refunds'), stat('Net Sales')]).toEqual(['3', '1,434.50 Birr', '0.00 Birr', '1,434.50 Birr']);
    // Nothing refunded is no alarm.
    expect(screen.getByTestId('zreport-refunds').querySelector('[data-figure-value]')!.className).not.toContain('text-destructive');
    expect(tableRows('Payment Breakdown')).toEqual([
      ['Cash', '1', '100.00 Birr', '7.0%'],
      ['Telebirr', '1', '100.00 Birr', '7.0%'],
      ['CBE Birr', '1', '1,234.50 Birr', '86.1%'],
    ]);
    expect(tableRows('Employee Activity')).toEqual([['Dawit Haile', '3', '1,434.50 Birr']]);
    expect(tableRows('Category Breakdown')).toEqual([
      ['Food', '4', '1,334.50 Birr'],
      ['Drinks', '2', '100.00 Birr'],
    ]);
    const [voided] = tableRows('Voided Transactions');
    expect(voided.slice(0, 3)).toEqual([expect.stringMatching(/^#\d+$/), 'Dawit Haile', '55.00 Birr']);
    expect(voided[3]).toBe(formatDateTime(at(10)));
    expect(screen.getByText(/^Period: /).textContent).toBe(`Period: ${formatDateTime(DAY_FROM)} - ${formatDateTime(DAY_TO)}`);
    expect(screen.getByText(/^Generated: /).textContent).not.toContain('—');
    expect(screen.getByRole('button', { name: 'Print Report' })).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/\$|USD/);
  });

  it('writes a percentage of 33.333 as 33.3% and shows no voided card without voided orders', async () => {
    await push([
      { id: 'a', total: 10, method: 'cash' },
      { id: 'b', total: 10, method: 'telebirr' },
      { id: 'c', total: 10, method: 'card' },
    ]);
    const user = await openPanel();
    await generated(user);
    expect(tableRows('Payment Breakdown').map((r) => r[3])).toEqual(['33.3%', '33.3%', '33.3%']);
    expect(screen.getByText('Category Breakdown')).toBeTruthy();
    expect(screen.queryByText('Voided Transactions')).toBeNull();
  });

  it('sends only end_date when the start date is cleared', async () => {
    const user = await openPanel();
    await user.click(pickers()[0]);
    // Picking the chosen day again clears it.
    await user.click(screen.getByRole('button', { name: /March 5th, 2026.*selected/ }));
    await user.keyboard('{Escape}');
    expect(screen.getByText('Pick start date')).toBeTruthy();
    await generated(user);
    expect(await zReportQueries()).toEqual([{ end_date: DAY_TO.toISOString() }]);
  });

  it.each([
    ['a report without lists', { summary: { total_orders: 'many', gross_sales: null, refunds: 'NaN', net_sales: {} } }],
    ['lists of junk', { summary: [], payment_breakdown: 'cash', employee_activity: [null, 3], category_breakdown: {}, voided_transactions: 'none' }],
  ])('%s shows zeros, empty tables and no voided card', async (_name, zReport) => {
    await cloud.fault({ path: '/api/orders/z-report', status: 200, body: { status: 'success', data: { zReport } } });
    const user = await openPanel();
    await generated(user);
    expect([stat('Total Orders'), stat('Gross Sales'), stat('Refunds'), stat('Net Sales')]).toEqual(['0', '0.00 Birr', '0.00 Birr', '0.00 Birr']);
    for (const t of ['Payment Breakdown', 'Employee Activity', 'Category Breakdown']) expect(tableRows(t)).toEqual([['Nothing in this period']]);
    expect(screen.queryByText('Voided Transactions')).toBeNull();
    expect(screen.getByText(/^Period: /).textContent).toBe('Period: — - —');
  });

  it.each([
    ['the cloud is down', () => cloud.fault({ path: '/api/orders/z-report', mode: 'down' }), 'Z-report requires online connection to backend'],
    ['the till is offline', async () => layer.setOnline(false), 'Z-report requires online connection to backend'],
    ['the cloud refuses', () => cloud.fault({ path: '/api/orders/z-report', status: 403, body: { status: 'error', message: 'Reports are for owners' } }), 'Reports are for owners'],
    ['the cloud fails without a word', () => cloud.fault({ path: '/api/orders/z-report', status: 500, body: '<html>oops</html>' }), 'Failed to generate Z-report'],
    ['the answer holds no report', () => cloud.fault({ path: '/api/orders/z-report', status: 200, body: { status: 'success', data: {} } }), 'Failed to generate Z-report'],
  ])('when %s it says why, keeps the date range and the last report', async (_name, arrange, message) => {
    await push([{ id: 'o-1', total: 80, method: 'cash' }]);
    const user = await openPanel();
    await generated(user);
    expect(stat('Gross Sales')).toBe('80.00 Birr');

    await arrange();
    await generated(user);
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(stat('Gross Sales')).toBe('80.00 Birr');
    expect(pickers()).toHaveLength(2);

    // Retrying once the cloud is back clears the error.
    layer.setOnline(undefined);
    await cloud.clearFaults();
    await generated(user);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('reads "Generating..." and is disabled while the cloud works', async () => {
    await cloud.fault({ path: '/api/orders/z-report', mode: 'hold' });
    const user = await openPanel();
    await user.click(generate());
    const busy = screen.getByRole('button', { name: 'Generating...' });
    expect(busy.hasAttribute('disabled')).toBe(true);
    await waitFor(async () => expect(await cloud.held()).toBe(1));
    await cloud.release();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Generate Report' })).toBeTruthy());
    expect(stat('Total Orders')).toBe('0');
  });
});

describe('printing the Z-report', () => {
  it.each([
    [{ kind: 'printer', printer: 'Counter' }, { ok: true, text: 'Z-report printed on Counter.' }],
    [{ kind: 'dialog', printer: null, printerFailure: null }, { ok: true, text: 'Z-report sent to the print dialog.' }],
    [{ kind: 'dialog', printer: 'Counter', printerFailure: 'paper out' }, { ok: false, text: 'The Z-report did not print on Counter (paper out); it went to the print dialog instead.' }],
    [{ kind: 'failed', printer: 'Counter', reason: 'paper out' }, { ok: false, text: 'The Z-report was not printed on Counter: paper out.' }],
    [{ kind: 'failed', printer: null, reason: 'this screen cannot open a print page' }, { ok: false, text: 'The Z-report was not printed: this screen cannot open a print page.' }],
  ] as const)('%j tells the cashier %j', async (result, notice) => {
    const { zReportPrintNotice } = await import('./ZReportPanel');
    expect(zReportPrintNotice(result)).toEqual(notice);
  });

  it('"Print Report" says where the report went once it is done', async () => {
    const { notify } = await import('../../data/notify');
    const said: string[] = [];
    vi.spyOn(notify, 'success').mockImplementation((m) => void said.push(`ok: ${m}`));
    vi.spyOn(notify, 'error').mockImplementation((m) => void said.push(`error: ${m}`));
    const { setHtmlPrintTimers } = await import('../../printing/reportPrinting');
    const timers = manualTimers();
    setHtmlPrintTimers(timers);
    const printed: string[] = [];
    const append = document.body.appendChild.bind(document.body);
    vi.spyOn(document.body, 'appendChild').mockImplementation(<T extends Node>(node: T): T => {
      const out = append(node);
      if (node instanceof HTMLIFrameElement) {
        (node.contentWindow as Window).print = () => void printed.push(node.contentDocument?.title ?? '');
        queueMicrotask(() => timers.advance(3_000));
        setTimeout(() => timers.advance(2_000), 0);
      }
      return out;
    });
    await push([{ id: 'o-print', total: 50, method: 'cash' }]);
    const user = await openPanel();
    await generated(user);
    // The report's faces are not served here; the page prints with the fallback fonts.
    vi.stubGlobal('fetch', async () => new Response(null, { status: 404 }));
    await user.click(screen.getByRole('button', { name: 'Print Report' }));
    await waitFor(() => expect(said).toEqual(['ok: Z-report sent to the print dialog.']));
    expect(printed).toEqual(['Z-Report']);
    expect(screen.getByRole('button', { name: 'Print Report' }).hasAttribute('disabled')).toBe(false);
    setHtmlPrintTimers(null);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
});
