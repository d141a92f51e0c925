// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The one stored day on the screens themselves: the figures the cashier home, the orders page
// and the payments page render (read by their stable ids) are the cents of the day's figures rule
// over the stored rows.
// The organization order's 555 shows nowhere as sales or cash.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers } from '../../data/testing/manualTimers';
import { printingLayer, type PrintingLayer } from '../../printing/testing/printingLayer';
import type { FreshCloudLayer } from '../../data/testing/cloudLayer';
import { cashierHomeFrame } from '../../cashier/home/testing/homeFrame';
import * as day from './testing/oneStoredDay';

const cloud = devcloudPerFile();
let t: PrintingLayer & FreshCloudLayer;

function signIn(username: string) {
  const u = cloud.demo.users.find((x) => x.username === username)!;
  t.session.setSessionUser({ id: u.id, role: u.role, username: u.username, full_name: u.full_name } as never);
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = (await printingLayer(['Kitchen'], cloud)) as PrintingLayer & FreshCloudLayer;
  t.registry.setMainPrinter('Kitchen');
  (await import('../../data/businessDay')).setDayStartHour(6);
  t.setOnline(false);
  await day.seedDay((table, row) => t.rows.upsertRow(table, row));
  // The screens count "today": the stored day is today.
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(day.DAY);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  t?.dispose();
});

// The rule over every stored row of the day.
async function ruleOfTheDay() {
  const { businessDayEnd, businessDayStart } = await import('../../data/businessDay');
  const { dayFigures } = await import('../../data/dayFigures');
  const [payments, deliveryPayments, orders, expenses] = await Promise.all(['payments', 'deliveryPayments', 'orders', 'expenses'].map((n) => t.rows.readRows(n)));
  return dayFigures({ payments, deliveryPayments, orders, expenses }, { from: businessDayStart(day.DAY), to: businessDayEnd(day.DAY) });
}

// The first amount a figure shows, in cents, whatever its number format.
function centsShown(el: Element | null): number | null {
  const m = /-?\d[\d,]*(?:\.\d+)?/.exec(el?.textContent ?? '');
  return m ? Math.round(Number(m[0].replace(/,/g, '')) * 100) : null;
}

async function renderInApp(page: React.ReactNode) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  return render(
    <MemoryRouter initialEntries={['/dashboard']}>
      <AuthProvider session={auth}>{page}</AuthProvider>
    </MemoryRouter>,
  );
}

describe('one stored day on the screens', () => {
  it("the cashier home's revenue card shows the rule's sales of the day", async () => {
    signIn('cashier');
    const rule = await ruleOfTheDay();
    expect([rule.salesCents, rule.cashCents, rule.organization.cents]).toEqual([day.EXPECTED.sales, day.EXPECTED.cash, day.EXPECTED.organization]);
    const { CashierHome } = await import('../../cashier/home/CashierHome');
    await renderInApp(await cashierHomeFrame(t.queue, manualTimers(Date.now()), <CashierHome />));
    const revenue = () => screen.getByTestId('cashier-revenue').querySelector('[data-figure-value]');
    // Every stored payment of the day was taken by this cashier: "You" is the whole day too.
    await waitFor(() => expect(centsShown(revenue())).toBe(rule.salesCents));
    const caption = /You: (.*)$/.exec(revenue()?.textContent ?? '')?.[1] ?? null;
    expect(centsShown({ textContent: caption } as Element)).toBe(rule.salesCents);
    // Only the cashier's own paid payments of the day (the couriers' included) are counted.
    expect(screen.getByTestId('cashier-payments-count').querySelector('[data-figure-value]')?.textContent).toBe(String(rule.paymentCount));
  });

  // The list pages: their tiles (and the payments page's header) are the rule's figures, the
  // couriers' payments included, while their lists leave deliveries and organization orders out.
  it.each([
    // The day's table and counter orders (o-early belongs to the day before).
    { name: 'orders page', rows: 4, header: null },
    // The till's payments of the day and the open order awaiting payment.
    { name: 'payments page', rows: 6, header: / Birr collected/ },
  ])("the $name's tiles show the rule's sales, cash and each method of the day", async ({ name, rows, header }) => {
    signIn('admin');
    const rule = await ruleOfTheDay();
    const page = name === 'orders page' ? (await import('../orders/OrdersPage')).OrdersPage : (await import('../orders/PaymentsPage')).PaymentsPage;
    const Page = page as () => React.ReactNode;
    const { container } = await renderInApp(<Page />);
    const tile = (key: string) => centsShown(container.querySelector(`button[data-tile="${key}"] [data-figure-value]`));
    await waitFor(() => expect(tile('all')).toBe(rule.salesCents));
    expect(tile('cash')).toBe(rule.cashCents);
    const methods = Object.fromEntries(Object.entries(rule.byMethod).map(([k, m]) => [k, m.cents]));
    expect(methods).toEqual({ cash: day.EXPECTED.cash, telebirr: day.EXPECTED.telebirr });
    for (const [key, cents] of Object.entries(methods)) expect(tile(key)).toBe(cents);
    if (header) expect(centsShown({ textContent: (screen.getByText(header).textContent ?? '').split('·')[1] } as Element)).toBe(rule.salesCents);
    expect(container.querySelectorAll('tbody tr').length).toBe(rows);
  });
});
