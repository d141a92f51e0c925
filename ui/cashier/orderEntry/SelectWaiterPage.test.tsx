// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Choosing who an order is for, over real SQLite and a devcloud: the waiters the cloud knows, the
// delivery start only when delivery methods exist, a failed list, and what a pick hands on.
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import { ORDER_DELIVERY_MODE_KEY, ORDER_WAITER_KEY } from './useOrderEntry';

const cloud = devcloudPerFile();
opsLayerPerTest(cloud, 'cashier');

let toasts: string[];
let landed: { path: string; state: unknown } | null;

beforeEach(async () => {
  const { notify } = await import('../../data/notify');
  toasts = [];
  landed = null;
  sessionStorage.clear();
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
});
afterEach(() => cleanup());

function Landed() {
  const loc = useLocation();
  landed = { path: loc.pathname, state: loc.state };
  return <p>order entry</p>;
}

async function openPage() {
  const { SelectWaiterPage } = await import('./SelectWaiterPage');
  render(
    <MemoryRouter initialEntries={['/dashboard/cashier/select-waiter']}>
      <Routes>
        <Route path="/dashboard/cashier/select-waiter" element={<SelectWaiterPage />} />
        <Route path="/dashboard/cashier/create-order" element={<Landed />} />
        <Route path="/dashboard" element={<p>home</p>} />
      </Routes>
    </MemoryRouter>,
  );
  expect(screen.getByText('Loading waiters...')).toBeTruthy();
  await screen.findByRole('heading', { name: 'Select Waiter' });
}

const cardNames = () => within(screen.getByRole('list', { name: 'Waiters' })).getAllByRole('button').map((b) => b.textContent);

describe('the select-waiter page', () => {
  it('offers the cloud’s waiters by name, searchable, and a delivery start', async () => {
    await openPage();
    expect(cardNames()).toEqual(['Abebe Kebede@abebe', 'Sara Tadesse@sara']);
    await screen.findByRole('button', { name: /Start Delivery Order/ });
    expect(screen.getByText('No waiter needed — pick a delivery method on the next screen.')).toBeTruthy();
    const user = userEvent.setup();
    await user.type(screen.getByPlaceholderText('Search waiter...'), 'SAR');
    expect(cardNames()).toEqual(['Sara Tadesse@sara']);
    await user.type(screen.getByPlaceholderText('Search waiter...'), 'x');
    expect(screen.getByText('No waiters found')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByText('home')).toBeTruthy();
  });

  it('without delivery methods offers no delivery start', async () => {
    await cloud.fault({ method: 'GET', path: '/api/settings/delivery-methods', status: 200, body: { status: 'success', delivery_methods: [] } });
    const { services } = await import('../../data/serviceRegistry');
    const methods = vi.spyOn(services.settings, 'getDeliveryMethods');
    await openPage();
    expect(cardNames()).toHaveLength(2);
    // Once the methods' answer is in, there is still no delivery start.
    await act(async () => {
      await methods.mock.results[0].value;
    });
    expect(await methods.mock.results[0].value).toEqual([]);
    expect(screen.queryByRole('button', { name: /Start Delivery Order/ })).toBeNull();
  });

  it.each([
    ['rejected', (spy: MockInstance) => spy.mockRejectedValue(new Error('database is locked'))],
    ['answered with a refusal', (spy: MockInstance) => spy.mockResolvedValue({ status: 503, data: { status: 'error', message: 'Service unavailable' } })],
  ])('a waiter list %s says so and leaves the list empty', async (_how, fail) => {
    const { services } = await import('../../data/serviceRegistry');
    fail(vi.spyOn(services.users, 'getWaiters'));
    await openPage();
    expect(toasts).toEqual(['error: Failed to load waiters']);
    expect(vi.mocked(console.error).mock.calls.some((c) => c[0] === 'Failed to load waiters:')).toBe(true);
    expect(screen.getByText('No waiters found')).toBeTruthy();
  });

  it('picking a waiter after a delivery hands the waiter on and forgets the delivery', async () => {
    sessionStorage.setItem(ORDER_DELIVERY_MODE_KEY, '1');
    await openPage();
    await userEvent.setup().click(screen.getByRole('button', { name: /Sara Tadesse/ }));
    const record = { id: 'user-sara', username: 'sara', full_name: 'Sara Tadesse', name: 'Sara Tadesse', role: 'waiter', is_active: true };
    expect(landed).toEqual({ path: '/dashboard/cashier/create-order', state: { waiter: record } });
    expect(JSON.parse(sessionStorage.getItem(ORDER_WAITER_KEY)!)).toEqual(record);
    expect(sessionStorage.getItem(ORDER_DELIVERY_MODE_KEY)).toBeNull();
  });

  it('starting a delivery forgets the stored waiter', async () => {
    sessionStorage.setItem(ORDER_WAITER_KEY, JSON.stringify({ id: 'user-abebe' }));
    await openPage();
    await userEvent.setup().click(await screen.findByRole('button', { name: /Start Delivery Order/ }));
    expect(landed).toEqual({ path: '/dashboard/cashier/create-order', state: { deliveryMode: true } });
    expect(sessionStorage.getItem(ORDER_WAITER_KEY)).toBeNull();
    expect(sessionStorage.getItem(ORDER_DELIVERY_MODE_KEY)).toBe('1');
  });
});
