// @vitest-environment-options {"url": "http://127.0.0.1:47861/"}
// The organization order screens over real SQLite and a devcloud. Entry: typed quantities, the
// administrator's override (a negative one refused, blanks ignored), what a new order carries,
// adding to an order that no longer waits, a retried addition applied once, where leaving goes, the
// picker's active test, and the allow-list on both screens. One organization's page: details and orders, the state of the orders that no
// longer wait (a cancelled one is not "Paid"), search, an unknown id's fallbacks, and the owner's
// confirmation with each of its outcome texts.
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { Row } from './orgRules';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');
let toasts: string[];

const services = () => t.registry.services;

beforeEach(async () => {
  await t.registry.initServices();
  toasts = [];
  vi.spyOn(t.notify.notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(t.notify.notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
  await services().menu.getCafeMenu(true);
  await services().organizations.getAll();
});
afterEach(async () => {
  cleanup();
  const common = await import('../../services/orderCommon');
  await common.settleBackgroundWork();
});

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

async function show(path: string, state?: unknown) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { CreateOrgOrder } = await import('./CreateOrgOrder');
  const { PlaceOrgOrder } = await import('./PlaceOrgOrder');
  const session = t.authSession.createAuthSession(() => ({}) as never);
  render(
    <MemoryRouter initialEntries={['/start', { pathname: path, state }]} initialIndex={1}>
      <AuthProvider session={session}>
        <Routes>
          <Route path="/dashboard/organizations/place-order" element={<PlaceOrgOrder />} />
          <Route path="/dashboard/organizations/:id/create-order" element={<CreateOrgOrder />} />
          <Route path="/dashboard/organizations/:id/orders/:orderId/add-items" element={<CreateOrgOrder />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </AuthProvider>
    </MemoryRouter>,
  );
}

const where = () => screen.getByTestId('where').textContent;
const cart = () => within(screen.getByRole('complementary', { name: 'Cart' }));
const more = (name: string, times = 1) => {
  for (let i = 0; i < times; i++) fireEvent.click(screen.getAllByRole('button', { name: `More ${name}` })[0]);
};
const field = (name: string) => screen.getAllByRole('textbox', { name: `${name} quantity` })[0] as HTMLInputElement;
const footerValue = (label: string) => cart().getByText(label).nextElementSibling?.textContent;

async function orgOrder(id: string, extra: Row = {}): Promise<Row> {
  const o = {
    id,
    organization_id: 'org-ministry',
    org_order_number: 7,
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    total_amount: 45,
    created_by_id: 'user-cashier',
    items: [{ id: `${id}-1`, menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 1, unit_price: 45, subtotal: 45 }],
    created_at: new Date().toISOString(),
    synced: 1,
    ...extra,
  };
  await t.rows.upsertRow('orders', o);
  return o;
}

describe('a new organization order', () => {
  it('typed quantities keep their digits, stop at 9999, and an empty field removes the line', async () => {
    await show('/dashboard/organizations/org-ministry/create-order');
    await screen.findByRole('button', { name: 'More Macchiato' });
    expect(screen.getByRole('heading', { name: 'Ministry of Culture' })).toBeTruthy();
    fireEvent.change(field('Macchiato'), { target: { value: '12a3' } });
    expect(field('Macchiato').value).toBe('123');
    expect(cart().getByText('123× Macchiato')).toBeTruthy();
    fireEvent.change(field('Macchiato'), { target: { value: '100000' } });
    expect(field('Macchiato').value).toBe('9999');
    expect(cart().getByText(/Order · 1 item, 9999 units/)).toBeTruthy();
    fireEvent.change(field('Macchiato'), { target: { value: '' } });
    expect(cart().getByText('No items yet — set quantities on the cards.')).toBeTruthy();
    expect(cart().getByRole('button', { name: 'Create order' })).toHaveProperty('disabled', true);
  });

  it("an administrator's override of 1500 on 1800 of items creates a custom-priced order on the account", async () => {
    await show('/dashboard/organizations/org-ministry/create-order');
    await screen.findByRole('button', { name: 'More Macchiato' });
    fireEvent.change(field('Macchiato'), { target: { value: '40' } });
    const override = screen.getByLabelText(/Override total/) as HTMLInputElement;
    expect(override.placeholder).toBe('1800');
    // Blanks are no override.
    fireEvent.change(override, { target: { value: '   ' } });
    expect(footerValue('Total on account')).toBe('1,800.00 Birr');
    expect(cart().queryByText('Items subtotal')).toBeNull();
    fireEvent.change(override, { target: { value: '1500' } });
    expect(footerValue('Items subtotal')).toBe('1,800.00 Birr');
    expect(footerValue('Total on account (custom)')).toBe('1,500.00 Birr');
    fireEvent.change(screen.getByLabelText('Customer name'), { target: { value: '  Hirut  ' } });
    fireEvent.change(screen.getByLabelText('Notes / department'), { target: { value: 'Finance' } });
    await act(async () => fireEvent.click(cart().getByRole('button', { name: 'Create order' })));
    await waitFor(() => expect(toasts).toContain('ok: Organization order created'));
    expect(where()).toBe('/dashboard/organizations/org-ministry');
    const [stored] = t.local('orders', 'organization_id = ?', 'org-ministry');
    expect(stored).toMatchObject({
      total_amount: 1500,
      is_price_override: true,
      type: 'cafe',
      employee_id: 'user-admin',
      created_by_id: 'user-admin',
      placed_by_name: 'Selam Bekele',
      order_type_label: 'Org: Ministry of Culture',
      org_order_number: 1,
      synced: expect.any(Number),
    });
    expect(stored.meta).toMatchObject({ org_customer_name: 'Hirut', org_customer_notes: 'Finance' });
    expect(stored.meta.org_customer_phone).toBeUndefined();
    expect(stored.items).toEqual([expect.objectContaining({ menu_item_id: 'item-macchiato', quantity: 40, unit_price: 45, subtotal: 1800, main_category: 'Drinks', item_type: 'Drinks' })]);
    expect(Number(sessionStorage.getItem('orgOrders:refreshSoon'))).toBeGreaterThan(0);
  });

  it('a negative override is refused and nothing is created', async () => {
    const create = vi.spyOn(services().orders, 'create');
    await show('/dashboard/organizations/org-ministry/create-order');
    await screen.findByRole('button', { name: 'More Macchiato' });
    more('Macchiato', 2);
    fireEvent.change(screen.getByLabelText(/Override total/), { target: { value: '-5' } });
    expect(screen.getByText("The override total can't be below 0.")).toBeTruthy();
    expect(footerValue('Total on account')).toBe('90.00 Birr');
    const button = cart().getByRole('button', { name: 'Create order' });
    expect(button).toHaveProperty('disabled', true);
    await act(async () => fireEvent.click(button));
    expect(create).not.toHaveBeenCalled();
    expect(t.local('orders', 'organization_id = ?', 'org-ministry')).toHaveLength(0);
  });

  it('a cashier on the allow-list goes to the board after creating, with his own name on the order', async () => {
    const settings = await import('../../services/settings');
    await settings.writeSetting('organization_order_allowed_user_ids', ['user-admin', 'user-cashier']);
    t.signIn('cashier');
    await show('/dashboard/organizations/org-ministry/create-order');
    await screen.findByRole('button', { name: 'More Spiced Tea' });
    expect(screen.queryByLabelText(/Override total/)).toBeNull();
    more('Spiced Tea');
    await act(async () => fireEvent.click(cart().getByRole('button', { name: 'Create order' })));
    await waitFor(() => expect(where()).toBe('/dashboard/organizations/orders'));
    expect(t.local('orders', 'organization_id = ?', 'org-ministry')[0]).toMatchObject({ placed_by_name: 'Dawit Haile', is_price_override: false, total_amount: 25 });
  });
});

describe('adding items', () => {
  it('is blocked on an order that is done', async () => {
    const o = await orgOrder('org-o-done', { status: 'done' });
    await show('/dashboard/organizations/org-ministry/orders/org-o-done/add-items', { order: o });
    await screen.findByRole('button', { name: 'More Macchiato' });
    await waitFor(() => expect(screen.getByText("This order is already confirmed or closed — items can't be added any more.")).toBeTruthy());
    more('Macchiato');
    expect(cart().getByRole('button', { name: 'Add 1 item to ORG-7' })).toHaveProperty('disabled', true);
  });

  it('a retry after a lost answer sends the same addition id, applied once, then goes back', async () => {
    const o = await orgOrder('org-o-1');
    const real = services().orders.addItems.bind(services().orders);
    const addItems = vi.spyOn(services().orders, 'addItems').mockImplementationOnce(async (id, input) => {
      await real(id, input);
      throw Object.assign(new Error('socket hang up'), { code: 'ECONNRESET' });
    });
    await show('/dashboard/organizations/org-ministry/orders/org-o-1/add-items', { order: o });
    await screen.findByRole('button', { name: 'More Macchiato' });
    expect(screen.getByText('Adding items to ORG-7')).toBeTruthy();
    expect(cart().getByText('Already on ORG-7')).toBeTruthy();
    more('Macchiato', 2);
    expect(footerValue('Adding')).toBe('+ 90.00 Birr');
    expect(footerValue('New order total')).toBe('135.00 Birr');
    await act(async () => fireEvent.click(cart().getByRole('button', { name: 'Add 2 items to ORG-7' })));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to add items. Try again.']));
    expect(cart().getByText('2× Macchiato')).toBeTruthy();
    await act(async () => fireEvent.click(cart().getByRole('button', { name: 'Add 2 items to ORG-7' })));
    await waitFor(() => expect(toasts.at(-1)).toBe('ok: Added 2 items to ORG-7'));
    const [first, second] = addItems.mock.calls.map((c) => c[1].addition_id);
    expect(first).toBeTruthy();
    expect(second).toBe(first);
    expect(t.local('itemAdditions', 'order_id = ?', 'org-o-1')).toHaveLength(1);
    expect(t.local('orders', 'id = ?', 'org-o-1')[0].items).toEqual([expect.objectContaining({ menu_item_id: 'item-macchiato', quantity: 3 })]);
    // Opened with the order in hand: back where it came from.
    expect(where()).toBe('/start');
  });

  it.each([
    ['a 403 without a message', { status: 403, data: { status: 'error' } }, 'Only the staff member who created this order can add items to it.'],
    ['a 409 for stock', { status: 409, data: { status: 'error', error: 'insufficient_inventory' } }, 'Not enough stock for some of these items.'],
    ['a 404 with its message', { status: 404, data: { status: 'error', message: 'Order not found locally' } }, 'Order not found locally'],
  ])('%s', async (_name, answer, text) => {
    const o = await orgOrder('org-o-2');
    vi.spyOn(services().orders, 'addItems').mockResolvedValueOnce(answer as never);
    await show('/dashboard/organizations/org-ministry/orders/org-o-2/add-items', { order: o });
    await screen.findByRole('button', { name: 'More Macchiato' });
    more('Macchiato');
    await act(async () => fireEvent.click(cart().getByRole('button', { name: 'Add 1 item to ORG-7' })));
    await waitFor(() => expect(toasts).toEqual([`error: ${text}`]));
  });

  it.each([
    ['opened with the order', 'admin', 'same', '/start'],
    ['opened with another order in hand', 'admin', 'other', '/start'],
    ['opened by address, an administrator', 'admin', 'none', '/dashboard/organizations/org-ministry'],
    ['opened by address, a cashier', 'cashier', 'none', '/dashboard/organizations/orders'],
  ])('leaving when %s', async (_name, who, state, to) => {
    const o = await orgOrder('org-o-3');
    const settings = await import('../../services/settings');
    await settings.writeSetting('organization_order_allowed_user_ids', ['user-cashier']);
    t.signIn(who);
    await show('/dashboard/organizations/org-ministry/orders/org-o-3/add-items', state === 'none' ? undefined : { order: state === 'same' ? o : { id: 'org-o-elsewhere' } });
    await screen.findByRole('button', { name: 'More Macchiato' });
    await waitFor(() => expect(cart().getByText('Already on ORG-7')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Back to organization orders' }));
    await waitFor(() => expect(where()).toBe(to));
  });
});

describe('the back arrow of a new order', () => {
  it.each([
    ['an administrator', 'admin', '/dashboard/organizations/org-ministry'],
    ['a cashier', 'cashier', '/dashboard/organizations/place-order'],
  ])('takes %s to a page of their own', async (_name, who, to) => {
    const settings = await import('../../services/settings');
    await settings.writeSetting('organization_order_allowed_user_ids', ['user-cashier']);
    t.signIn(who);
    await show('/dashboard/organizations/org-ministry/create-order');
    await screen.findByRole('button', { name: 'More Macchiato' });
    fireEvent.click(screen.getByRole('button', { name: 'Back to organization' }));
    if (who === 'admin') await waitFor(() => expect(where()).toBe(to));
    else expect(await screen.findByText('Pick which organization this order is for.')).toBeTruthy();
  });
});

describe('the allow-list', () => {
  it('a cashier left off it is refused on both screens; an administrator never is', async () => {
    const settings = await import('../../services/settings');
    await settings.writeSetting('organization_order_allowed_user_ids', ['user-admin']);
    t.signIn('cashier');
    const getAll = vi.spyOn(services().organizations, 'getAll');
    const refusal = "You're not allowed to place organization orders. Ask the owner to add you to the allow-list.";
    await show('/dashboard/organizations/place-order');
    expect(await screen.findByText(refusal)).toBeTruthy();
    expect(getAll).not.toHaveBeenCalled();
    cleanup();
    await show('/dashboard/organizations/org-ministry/create-order');
    expect(await screen.findByText(refusal)).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Create Organization Order' })).toBeTruthy();
    cleanup();
    t.signIn('admin');
    await show('/dashboard/organizations/place-order');
    const list = await screen.findByRole('list', { name: 'Organizations' });
    expect(screen.queryByText(refusal)).toBeNull();
    fireEvent.change(screen.getByRole('textbox', { name: 'Search organizations' }), { target: { value: 'ETHIO' } });
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['Ethio Tech PLCNew order']);
    fireEvent.click(within(list).getByRole('button', { name: /Ethio Tech PLC/ }));
    expect(await screen.findByText('New organization order')).toBeTruthy();
    expect(await screen.findByRole('heading', { name: 'Ethio Tech PLC' })).toBeTruthy();
  });
});

describe('the organization picker', () => {
  it('leaves out only an organization whose flag is false', async () => {
    const organizations = [
      { id: 'org-a', name: 'Flag false', is_active: false },
      { id: 'org-b', name: 'Flag 0', is_active: 0 },
      { id: 'org-c', name: 'Flag "false"', is_active: 'false' },
      { id: 'org-d', name: 'No flag' },
    ];
    vi.spyOn(services().organizations, 'getAll').mockResolvedValueOnce({ status: 200, data: { status: 'success', data: { organizations } } } as never);
    await show('/dashboard/organizations/place-order');
    const list = await screen.findByRole('list', { name: 'Organizations' });
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['Flag 0New order', 'Flag "false"New order', 'No flagNew order']);
  });
});

// An organization order placed at this till and pushed to the cloud.
async function placed(total: number, customer: string): Promise<string> {
  const res = await services().orders.create({
    employee_id: 'user-admin',
    created_by_id: 'user-admin',
    type: 'cafe',
    organization_id: 'org-ministry',
    org_customer_name: customer,
    org_customer_phone: '0911 22 33 44',
    is_price_override: total !== 45,
    placed_by_name: 'Selam Bekele',
    items: [{ menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 1, unit_price: 45, subtotal: 45 }],
    total_amount: total,
  });
  await (await import('../../services/orderCommon')).settleBackgroundWork();
  return String((res.data.data as Row).id);
}

// An order kept only on this till, in a state that no longer waits.
async function localOnly(id: string, status: string, number: number) {
  await t.rows.upsertRow('orders', {
    id,
    organization_id: 'org-ministry',
    org_order_number: number,
    status,
    payment_status: status === 'done' ? 'paid' : 'pending',
    type: 'cafe',
    total_amount: 30,
    items: [],
    created_at: new Date(Date.now() - number * 60_000).toISOString(),
    synced: 0,
  });
}

async function authWrapper() {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const session = t.authSession.createAuthSession(() => ({}) as never);
  return ({ children }: { children?: ReactNode }) => (
    <MemoryRouter>
      <AuthProvider session={session}>{children}</AuthProvider>
    </MemoryRouter>
  );
}

async function showDetail(id: string) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { OrganizationDetail } = await import('./OrganizationDetail');
  const session = t.authSession.createAuthSession(() => ({}) as never);
  render(
    <MemoryRouter initialEntries={[`/dashboard/organizations/${id}`]}>
      <AuthProvider session={session}>
        <Routes>
          <Route path="/dashboard/organizations/:id" element={<OrganizationDetail />} />
        </Routes>
      </AuthProvider>
    </MemoryRouter>,
  );
  await waitFor(() => expect(screen.queryByText('Loading...')).toBeNull());
}

const rowOf = (text: string) => screen.getByText(text).closest('tr') as HTMLElement;

describe('the organization page', () => {
  it('shows details and orders; a cancelled order reads Cancelled, a done one Confirmed; confirming charges and refreshes', async () => {
    const waiting = await placed(1500, 'Hirut');
    await localOnly('org-o-cancelled', 'cancelled', 40);
    await localOnly('org-o-done', 'done', 41);
    await showDetail('org-ministry');
    expect(screen.getByRole('heading', { name: 'Ministry of Culture' })).toBeTruthy();
    expect(screen.getByText('Details')).toBeTruthy();
    expect(screen.getByText('Almaz Tesfaye')).toBeTruthy();
    expect(within(rowOf('#org-o-cancelled')).getByText('Cancelled')).toBeTruthy();
    expect(within(rowOf('#org-o-done')).getByText('Confirmed')).toBeTruthy();
    expect(screen.queryByText('Paid')).toBeNull();
    const row = within(rowOf(`#${waiting}`));
    expect(row.getByText('Hirut')).toBeTruthy();
    expect(row.getByText('Custom price')).toBeTruthy();
    fireEvent.click(row.getByRole('button', { name: 'Confirm' }));
    const dialog = within(await screen.findByRole('dialog'));
    // Named by the organization's own series, as its staff know it, not by the record id.
    const number = t.local('orders', 'id = ?', waiting)[0].org_order_number;
    expect(Number(number)).toBeGreaterThan(0);
    expect(dialog.getByText(`Order ORG-${number}`)).toBeTruthy();
    expect(dialog.queryByText(new RegExp(waiting))).toBeNull();
    expect(dialog.getByText('Ministry of Culture • Café Order')).toBeTruthy();
    expect(dialog.getByText('For: Hirut')).toBeTruthy();
    expect(dialog.getByText('1,500.00 Birr')).toBeTruthy();
    await act(async () => fireEvent.click(dialog.getByRole('button', { name: 'Confirm' })));
    await waitFor(() => expect(toasts).toEqual(['ok: Payment confirmed']));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(within(rowOf(`#${waiting}`)).getByText('Confirmed')).toBeTruthy());
    expect(t.cloudRows("SELECT json_extract(raw_json, '$.payment_status') AS p FROM cloud_orders WHERE id = ?", waiting)[0]?.p).toBe('paid');
  });

  it('reads again when an order of the organization is confirmed elsewhere (the board, another page)', async () => {
    const waiting = await placed(45, 'Hirut');
    await showDetail('org-ministry');
    expect(within(rowOf(`#${waiting}`)).getByRole('button', { name: 'Confirm' })).toBeTruthy();
    await act(async () => void (await services().orders.confirmOrganizationPayment(waiting, 'user-admin')));
    await waitFor(() => expect(within(rowOf(`#${waiting}`)).getByText('Confirmed')).toBeTruthy());
    expect(within(rowOf(`#${waiting}`)).queryByRole('button', { name: 'Confirm' })).toBeNull();
  });

  it("a confirmed 555 order: the statement, the list and the board show its charge, and the day's figures count it as credit, never sales or cash", async () => {
    const id = await placed(555, 'Hirut');
    const before = Number((await services().organizations.getCreditSummary('org-ministry')).data.data?.credit_balance);
    await services().orders.confirmOrganizationPayment(id, 'user-admin');
    // The first amount a text shows, in cents, whatever its number format; "overdrawn" is below 0.
    const cents = (text: string | null | undefined) => {
      const m = /[-\u2212]?\d[\d,]*(?:\.\d+)?/.exec(text ?? '');
      const c = m ? Math.round(Number(m[0].replace(/,/g, '').replace('\u2212', '-')) * 100) : NaN;
      return /overdrawn/.test(text ?? '') ? -Math.abs(c) : c;
    };
    const after = Math.round(before * 100) - 55500;

    // The rule over what the till now holds: 555 charged to the credit, nothing taken.
    const { dayFigures } = await import('../../data/dayFigures');
    const [orders, payments] = await Promise.all([t.rows.readRows('orders'), t.rows.readRows('payments')]);
    const figures = dayFigures({ orders, payments });
    expect([figures.organization.cents, figures.salesCents, figures.cashCents]).toEqual([55500, 0, 0]);

    // The statement: the order's row shows the charge.
    await showDetail('org-ministry');
    const cells = within(rowOf(`#${id}`)).getAllByRole('cell');
    expect(cents(cells[4].textContent)).toBe(figures.organization.cents);
    cleanup();

    // The organizations list: the balance the cloud reports has fallen by the charge.
    const { showOrganizationsPage } = await import('./orgPageForTests');
    await showOrganizationsPage(t);
    const listed = await screen.findByRole('link', { name: 'Ministry of Culture' });
    await waitFor(() => expect(cents(within(listed.closest('tr') as HTMLElement).getAllByRole('cell')[3].textContent)).toBe(after));
    cleanup();

    // The board: the same balance, and the confirmed order at its charge.
    const { OrganizationOrders } = await import('./OrganizationOrders');
    const orgs = ((await services().organizations.getAll()).data.data as { organizations?: Row[] } | undefined)?.organizations ?? [];
    render(<OrganizationOrders organizations={orgs as Row[]} />, { wrapper: await authWrapper() });
    const figure = (label: string) => cents(screen.getAllByText(label).map((l) => l.nextElementSibling?.textContent).find(Boolean));
    fireEvent.click(await screen.findByRole('button', { name: /^Ministry of Culture/ }));
    await waitFor(() => expect(figure('Credit balance')).toBe(after));
    fireEvent.click(screen.getByRole('button', { name: /^All dates/ }));
    const row = (await screen.findByText(/^Total · /)).parentElement as HTMLElement;
    expect(cents(row.lastElementChild?.textContent)).toBe(figures.organization.cents);
  });

  it('searches by number, customer and phone digits, with the count line and the no-match text', async () => {
    await placed(45, 'Hirut');
    await placed(45, 'Mekdes');
    await localOnly('org-o-12', 'cancelled', 12);
    await showDetail('org-ministry');
    const search = screen.getByRole('textbox', { name: 'Search orders' });
    fireEvent.change(search, { target: { value: 'org12' } });
    expect(screen.getByText(/1 of 3 orders ·/)).toBeTruthy();
    expect(screen.getByText('#org-o-12')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'mekdes 0911223344' } });
    expect(screen.getByText(/1 of 3 orders ·/)).toBeTruthy();
    expect(screen.getByText('Mekdes')).toBeTruthy();
    fireEvent.change(search, { target: { value: ' ## ' } });
    expect(screen.queryByText(/of 3 orders/)).toBeNull();
    fireEvent.change(search, { target: { value: ' pizza ' } });
    expect(screen.getByText('No orders match “pizza”.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect((search as HTMLInputElement).value).toBe('');
  });

  it('a cashier sees Awaiting owner and no Confirm, and nothing at all while managing is off', async () => {
    await placed(45, 'Hirut');
    t.signIn('cashier');
    await showDetail('org-ministry');
    expect(screen.getByText('Awaiting owner')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Confirm' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Create Order' })).toBeNull();
    cleanup();
    t.setOnline(false);
    await (await import('../../services/settings')).writeSetting('allow_cashier_manage_org_orders', 'false');
    t.cache.clearCache();
    await showDetail('org-ministry');
    expect(await screen.findByText('Managing organization orders is currently disabled for cashiers. Ask an administrator to enable it.')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Organization orders' })).toBeTruthy();
  });

  it('an unknown organization gets the fallbacks', async () => {
    await showDetail('org-unknown');
    expect(screen.getByRole('heading', { name: 'Organization' })).toBeTruthy();
    expect(screen.queryByText('Details')).toBeNull();
    expect(screen.getByText('No orders for this organization yet.')).toBeTruthy();
  });
});

describe('confirming', () => {
  async function hook() {
    const { useOrgPayment } = await import('./useOrgPayment');
    const refresh = vi.fn(async () => undefined);
    const view = renderHook(() => useOrgPayment(refresh), { wrapper: await authWrapper() });
    return { view, refresh };
  }

  async function confirm(view: Awaited<ReturnType<typeof hook>>['view'], order: Row) {
    act(() => view.result.current.openConfirmPayment(order));
    await act(async () => view.result.current.handleConfirmPayment());
  }

  it.each([
    ['a cashier is refused by the cloud', 'cashier', 'org', "Only the owner can confirm this order's payment."],
    ['a second confirmation', 'admin', 'twice', 'Payment already confirmed for this order'],
    ['another 400', 'admin', 'plain', 'Failed to confirm payment'],
    ['offline', 'admin', 'offline', 'Failed to confirm payment'],
    ['changes still on the till', 'admin', 'unsynced', 'This order has changes that are not in the cloud yet. Sync first, then retry.'],
  ])('%s', async (_name, who, kind, text) => {
    let id: string;
    if (kind === 'plain') {
      const res = await services().orders.create({ employee_id: 'user-admin', type: 'cafe', is_takeaway: true, items: [{ menu_item_id: 'item-tea', menu_item_name: 'Spiced Tea', quantity: 1, unit_price: 25, subtotal: 25 }], total_amount: 25 });
      id = String((res.data.data as Row).id);
      await (await import('../../services/orderCommon')).settleBackgroundWork();
    } else id = await placed(45, 'Hirut');
    if (kind === 'twice') await services().orders.confirmOrganizationPayment(id, 'user-admin');
    if (kind === 'offline') t.setOnline(false);
    if (kind === 'unsynced') {
      const { ORG_CONFIRM_UNSYNCED_MESSAGE } = await import('../../services/orders');
      vi.spyOn(services().orders, 'confirmOrganizationPayment').mockRejectedValueOnce(t.api.localFailure(409, ORG_CONFIRM_UNSYNCED_MESSAGE));
    }
    t.signIn(who);
    const { view, refresh } = await hook();
    await confirm(view, { id });
    expect(toasts).toEqual([`error: ${text}`]);
    // The dialog stays for a retry, and the list is read again.
    expect(view.result.current.showConfirmModal).toBe(true);
    expect(view.result.current.processingOrderId).toBeNull();
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('an order without an id is not sent', async () => {
    const send = vi.spyOn(services().orders, 'confirmOrganizationPayment');
    const { view, refresh } = await hook();
    await confirm(view, { id: '  ', localId: '', total_amount: 45 });
    expect(toasts).toEqual(['error: This order has not been saved yet. Sync first, then retry.']);
    expect(send).not.toHaveBeenCalled();
    expect(refresh).not.toHaveBeenCalled();
    expect(view.result.current.showConfirmModal).toBe(true);
    act(() => view.result.current.closeModal(false));
    expect(view.result.current.confirmOrder).toBeNull();
  });
});
