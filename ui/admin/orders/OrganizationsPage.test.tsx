// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The organizations page over real SQLite and a devcloud: the list with balances and status,
// creating (blank names refused, names sent as typed), editing (stored fields travel back),
// deactivating (a declined question sends nothing), the list offline, and the admin-only gate.
import { MemoryRouter } from 'react-router';
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { captureToasts } from '../../data/testing/toastLog';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import { OrganizationsTable } from './OrganizationsTable';
import { CreditBalanceBadge } from './CreditBalanceBadge';
import { showOrganizationsPage } from './orgPageForTests';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');
let toasts: string[];
const realConfirm = window.confirm;

beforeEach(async () => {
  await t.registry.initServices();
  toasts = await captureToasts();
});
afterEach(() => {
  cleanup();
  window.confirm = realConfirm;
});

const showPage = () => showOrganizationsPage(t);

const bodyRows = () => screen.getAllByRole('row').slice(1);
const rowOf = (name: string) => bodyRows().find((r) => within(r).queryAllByRole('cell')[0]?.textContent === name)!;
const sent = async (method: string, pathEnd: string) => (await cloud.log()).filter((e) => e.method === method && e.path.endsWith(pathEnd));

describe('the organizations table', () => {
  it.each([
    [{ name: 'A', credit_balance: -250 }, '250.00 Birr overdrawn', 'Active', true],
    [{ name: 'A' }, '0.00 Birr credit', 'Active', true],
    [{ name: 'A', credit_balance: 12500, is_active: 'false' }, '12,500.00 Birr credit', 'Inactive', false],
    [{ name: 'A', is_active: 0 }, '0.00 Birr credit', 'Inactive', false],
    [{ name: 'A', is_active: '0' }, '0.00 Birr credit', 'Inactive', false],
    [{ name: 'A', is_active: true }, '0.00 Birr credit', 'Active', true],
  ])('shows %j as %s, %s (deactivate offered: %s)', (org, balance, status, canDeactivate) => {
    render(<OrganizationsTable orgs={[{ id: 'o1', ...org }]} loading={false} onEdit={vi.fn()} onDeactivate={vi.fn()} />, { wrapper: MemoryRouter });
    expect(screen.getByRole('link', { name: 'A' }).getAttribute('href')).toBe('/dashboard/organizations/o1');
    const cells = within(bodyRows()[0]).getAllByRole('cell').map((c) => c.textContent);
    expect(cells.slice(1, 5)).toEqual(['—', '—', balance, status]);
    expect(screen.queryByRole('button', { name: 'Deactivate A' }) !== null).toBe(canDeactivate);
    expect(screen.getByRole('button', { name: 'Edit A' })).toBeTruthy();
  });

  it.each([
    [true, [], 'Loading...'],
    [false, [], 'No organizations yet.'],
  ])('with loading %s and %j shows one row %s across the columns', (loading, orgs, text) => {
    render(<OrganizationsTable orgs={orgs} loading={loading} onEdit={vi.fn()} onDeactivate={vi.fn()} />, { wrapper: MemoryRouter });
    const [cell] = within(bodyRows()[0]).getAllByRole('cell');
    expect([cell.textContent, cell.getAttribute('colspan')]).toEqual([text, '6']);
  });

  it.each([
    [0, '0.00 Birr credit'],
    [-0.5, '0.50 Birr overdrawn'],
    [Number.NaN, '0.00 Birr credit'],
  ])('badge of %s reads %s', (balance, text) => {
    render(<CreditBalanceBadge balance={balance} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe('the organizations page', () => {
  it('lists the organizations, refuses a blank name and creates one with the name as typed', async () => {
    const user = userEvent.setup();
    await showPage();
    await waitFor(() => expect(rowOf('Ethio Tech PLC')).toBeTruthy());
    expect(within(rowOf('Ministry of Culture')).getAllByRole('cell').map((c) => c.textContent).slice(1, 5)).toEqual([
      'Almaz Tesfaye',
      '+251115000100',
      '0.00 Birr credit',
      'Active',
    ]);

    await user.click(screen.getByRole('button', { name: 'Add Organization' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add Organization' });
    await user.type(within(dialog).getByLabelText('Name *'), '   ');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(toasts).toEqual(['error: Organization name is required']);
    expect(await sent('POST', '/api/organizations')).toEqual([]);

    await user.clear(within(dialog).getByLabelText('Name *'));
    await user.type(within(dialog).getByLabelText('Name *'), ' Addis Bank ');
    await user.type(within(dialog).getByLabelText('Contact name'), 'Hirut');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(toasts).toContain('ok: Organization created');
    const [post] = await sent('POST', '/api/organizations');
    expect(post.body).toMatchObject({ name: ' Addis Bank ', contact_name: 'Hirut', phone: '', email: '', address: '', notes: '' });
    // The list was read again and holds the new one.
    await waitFor(() => expect(bodyRows().some((r) => r.textContent?.includes('Addis Bank'))).toBe(true));
  });

  it('edits an organization and sends back the fields the dialog has no input for', async () => {
    const user = userEvent.setup();
    await showPage();
    await waitFor(() => expect(rowOf('Ethio Tech PLC')).toBeTruthy());
    await user.click(screen.getByRole('button', { name: 'Edit Ethio Tech PLC' }));
    const dialog = await screen.findByRole('dialog', { name: 'Edit Organization' });
    expect((within(dialog).getByLabelText('Address') as HTMLInputElement).value).toBe('Bole Road');
    await user.clear(within(dialog).getByLabelText('Phone'));
    await user.type(within(dialog).getByLabelText('Phone'), '0911');
    await user.click(within(dialog).getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(toasts).toContain('ok: Organization updated'));
    const [put] = await sent('PUT', '/api/organizations/org-ethio-tech');
    expect(put.body).toMatchObject({ phone: '0911', email: 'office@ethiotech.example', notes: 'Lunch for 20 on Fridays', name: 'Ethio Tech PLC' });
    await waitFor(() => expect(within(rowOf('Ethio Tech PLC')).getAllByRole('cell')[2].textContent).toBe('0911'));
  });

  it('keeps the dialog and its input when the save fails', async () => {
    const user = userEvent.setup();
    await showPage();
    await waitFor(() => expect(rowOf('Ethio Tech PLC')).toBeTruthy());
    await cloud.fault({ method: 'POST', path: '/api/organizations', status: 500 });
    await user.click(screen.getByRole('button', { name: 'Add Organization' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add Organization' });
    await user.type(within(dialog).getByLabelText('Name *'), 'Kality Hospital');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to save organization: Injected fault: status 500']));
    expect((within(screen.getByRole('dialog')).getByLabelText('Name *') as HTMLInputElement).value).toBe('Kality Hospital');
    expect(within(screen.getByRole('dialog')).getByRole('button', { name: 'Create' })).toHaveProperty('disabled', false);
  });

  // [case, field, what is typed, the sentence under it]
  it.each([
    ['a 10,000-character name', 'Name *', 'x'.repeat(10_000), 'Name is too long (at most 120 characters)'],
    ['a long contact name', 'Contact name', 'y'.repeat(121), 'Contact name is too long (at most 120 characters)'],
    ['letters in the phone', 'Phone', '0911 abc', 'Phone may only hold digits, spaces and + - ( )'],
    ['an emoji in the phone', 'Phone', '0911 📞 22', 'Phone may only hold digits, spaces and + - ( )'],
    ['a phone without digits', 'Phone', '+()', 'Phone must contain digits'],
    ['a long address', 'Address', 'z'.repeat(301), 'Address is too long (at most 300 characters)'],
  ])('refuses %s with a sentence, keeps the input and sends nothing', async (_case, label, typed, sentence) => {
    const user = userEvent.setup();
    await showPage();
    await waitFor(() => expect(rowOf('Ethio Tech PLC')).toBeTruthy());
    await user.click(screen.getByRole('button', { name: 'Add Organization' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add Organization' });
    if (label !== 'Name *') await user.type(within(dialog).getByLabelText('Name *'), 'Kality Hospital');
    await user.click(within(dialog).getByLabelText(label));
    await user.paste(typed);
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    const field = within(dialog).getByLabelText(label) as HTMLInputElement;
    expect(within(dialog).getByText(sentence)).toBeTruthy();
    expect(field.value).toBe(typed);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(await sent('POST', '/api/organizations')).toEqual([]);
    // Editing the field takes its sentence away.
    await user.type(field, '1');
    expect(within(dialog).queryByText(sentence)).toBeNull();
  });

  it.each([
    ['a refusal with a reason', { status: 409, body: { success: false, message: 'An organization with this name already exists' } }, 'error: Failed to save organization: An organization with this name already exists'],
    ['a refusal without one', { status: 500, body: {} }, 'error: Failed to save organization'],
    ['no answer', { mode: 'down' as const }, 'error: Failed to save organization'],
  ])('a failed save after %s says what the cloud said', async (_case, fault, toast) => {
    const user = userEvent.setup();
    await showPage();
    await waitFor(() => expect(rowOf('Ethio Tech PLC')).toBeTruthy());
    await cloud.fault({ method: 'POST', path: '/api/organizations', ...fault });
    await user.click(screen.getByRole('button', { name: 'Add Organization' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add Organization' });
    await user.type(within(dialog).getByLabelText('Name *'), 'Kality Hospital');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(toasts).toEqual([toast]));
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('deactivates only after the question is accepted; the inactive one stays listed', async () => {
    const user = userEvent.setup();
    const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
    window.confirm = confirm;
    await showPage();
    await waitFor(() => expect(rowOf('Ministry of Culture')).toBeTruthy());
    await user.click(screen.getByRole('button', { name: 'Deactivate Ministry of Culture' }));
    expect(confirm).toHaveBeenLastCalledWith('Deactivate "Ministry of Culture"?');
    expect(await sent('DELETE', '/api/organizations/org-ministry')).toEqual([]);
    expect(toasts).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'Deactivate Ministry of Culture' }));
    await waitFor(() => expect(toasts).toEqual(['ok: Deactivated']));
    await waitFor(() => expect(within(rowOf('Ministry of Culture')).getAllByRole('cell')[4].textContent).toBe('Inactive'));
    expect(screen.queryByRole('button', { name: 'Deactivate Ministry of Culture' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Edit Ministry of Culture' })).toBeTruthy();
  });

  it('lists from the local copy offline; changes fail with their texts', async () => {
    const user = userEvent.setup();
    await showPage();
    await waitFor(() => expect(rowOf('Ethio Tech PLC')).toBeTruthy());
    window.confirm = () => true;
    t.setOnline(false);
    cleanup();
    await showPage();
    await waitFor(() => expect(rowOf('Ethio Tech PLC')).toBeTruthy());
    expect(screen.getByRole('status').textContent).toContain("You're offline");
    await user.click(screen.getByRole('button', { name: 'Deactivate Ethio Tech PLC' }));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to deactivate']));
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(rowOf('Ministry of Culture')).toBeTruthy());
    expect(toasts).toEqual(['error: Failed to deactivate']);
  });

  it('shows a failed load and keeps the list it had', async () => {
    const user = userEvent.setup();
    await showPage();
    await waitFor(() => expect(rowOf('Ethio Tech PLC')).toBeTruthy());
    vi.spyOn(t.registry.services.organizations, 'getAll').mockRejectedValueOnce(new Error('disk gone'));
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to load organizations']));
    expect(rowOf('Ethio Tech PLC')).toBeTruthy();
  });

  it('shows a cashier only the header and "Admin access required."', async () => {
    t.signIn('cashier');
    await showPage();
    expect(screen.getByText('Admin access required.')).toBeTruthy();
    expect(screen.queryByRole('tab')).toBeNull();
    expect((await cloud.log()).filter((e) => e.path.startsWith('/api/organizations'))).toEqual([]);
  });

  it('has the six tabs in order, the first one chosen', async () => {
    await showPage();
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((x) => x.textContent)).toEqual(['Organizations', 'Orders', 'Add Payment', 'Record Transaction', 'Payment List', 'Transaction History']);
    expect(tabs[0].getAttribute('aria-selected')).toBe('true');
  });

  it('a tab strip wider than the page shows an arrow that scrolls it, and a tab reached brings itself into sight', async () => {
    await showPage();
    const tabs = screen.getAllByRole('tab');
    const strip = screen.getByRole('tablist').parentElement!;
    // jsdom lays nothing out: the strip reports the sizes of a narrow screen.
    Object.defineProperty(strip, 'scrollWidth', { configurable: true, value: 900 });
    Object.defineProperty(strip, 'clientWidth', { configurable: true, value: 600 });
    const scrollBy = vi.fn();
    strip.scrollBy = scrollBy as never;
    window.dispatchEvent(new Event('resize'));
    await userEvent.click(await screen.findByRole('button', { name: 'Scroll right' }));
    expect(scrollBy).toHaveBeenCalledWith({ left: 420, behavior: 'smooth' });
    const last = tabs[tabs.length - 1];
    const seen = vi.fn();
    last.scrollIntoView = seen;
    last.focus();
    expect(seen).toHaveBeenCalledWith({ block: 'nearest', inline: 'nearest' });
  });
});
