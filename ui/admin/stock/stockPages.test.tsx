// The stock pages' dialogs over scripted services: a number out of its range stays as typed,
// is refused with a sentence under its field, and nothing is sent.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { services } from '../../data/serviceRegistry';
import { InventoryPage } from './InventoryPage';
import { TablesPage } from './TablesPage';

let writes: string[];

beforeEach(() => {
  window.isSyncOnline = true;
  writes = [];
  vi.spyOn(services.tables, 'getAll').mockResolvedValue({ data: { status: 'success', data: { tables: [{ id: 't1', number: '1', capacity: 4, status: 'available' }] } } } as never);
  vi.spyOn(services.inventory, 'getStock').mockResolvedValue({ items: [], levels: [], offline: false } as never);
  vi.spyOn(services.inventory, 'getMovements').mockResolvedValue([] as never);
  vi.spyOn(services.stockLocations, 'getAll').mockResolvedValue({ data: { status: 'success', data: { locations: [{ id: 'loc-main', name: 'Main store', is_active: true }] } } } as never);
  for (const [service, op] of [
    [services.tables, 'create'],
    [services.tables, 'update'],
    [services.inventory, 'createItem'],
    [services.inventory, 'updateItem'],
  ] as const) {
    vi.spyOn(service as unknown as Record<string, () => Promise<unknown>>, op).mockImplementation(async () => {
      writes.push(op);
      return { data: { status: 'success' } };
    });
  }
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// Types into the field and presses Save: the sentence stands under it, the typed text stays, nothing is sent.
async function expectRefused(user: ReturnType<typeof userEvent.setup>, dialog: HTMLElement, label: string, typed: string, sentence: string) {
  const field = within(dialog).getByLabelText(label) as HTMLInputElement;
  await user.clear(field);
  await user.type(field, typed);
  await user.click(within(dialog).getByRole('button', { name: 'Save' }));
  expect([within(dialog).getByRole('alert').textContent, field.value, field.getAttribute('aria-invalid')]).toEqual([sentence, typed, 'true']);
  expect(writes).toEqual([]);
}

async function openDialog(page: ReactElement, ready: string, add: string) {
  const user = userEvent.setup();
  render(page);
  await screen.findByText(ready);
  await user.click(screen.getByRole('button', { name: add }));
  return { user, dialog: await screen.findByRole('dialog') };
}

describe('the tables dialog', () => {
  // [case, field, typed, sentence]
  it.each([
    ['a table number past 9999', 'Table number', '99999999999', 'Table number must be at most 9999'],
    ['table number 0', 'Table number', '0', 'Table number must be 1 or more'],
    ['a negative table number', 'Table number', '-4', 'Table number must be 1 or more'],
    ['a capacity past 50', 'Capacity (seats)', '80', 'Capacity must be at most 50'],
    ['no seats', 'Capacity (seats)', '0', 'Capacity must be 1 or more'],
  ])('refuses %s with a sentence and keeps what was typed', async (_case, label, typed, sentence) => {
    const { user, dialog } = await openDialog(<TablesPage />, 'Table 1', 'Add table');
    if (label !== 'Table number') await user.type(within(dialog).getByLabelText('Table number'), '7');
    await expectRefused(user, dialog, label, typed, sentence);
  });

  it('saves a number in range as typed', async () => {
    const { user, dialog } = await openDialog(<TablesPage />, 'Table 1', 'Add table');
    await user.type(within(dialog).getByLabelText('Table number'), '9999');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(writes).toEqual(['create']);
    expect(vi.mocked(services.tables.create).mock.calls[0][0]).toMatchObject({ table_number: 9999 });
  });
});

describe('the inventory item dialog', () => {
  // [case, minimum mode, field, typed, sentence]
  it.each([
    ['a minimum of -3', 'One minimum for every location', 'Minimum (kg)', '-3', 'Minimum quantity must be 0 or more'],
    ['a minimum of -3 at a location', 'A minimum per location', 'Minimum at Main store', '-3', 'Minimum at this location must be 0 or more'],
    ['no base units per unit', 'One minimum for every location', 'Base units per unit', '0', 'Pieces per unit must be 1 or more'],
  ])('refuses %s with a sentence and keeps what was typed', async (_case, mode, label, typed, sentence) => {
    const { user, dialog } = await openDialog(<InventoryPage />, 'No inventory items', 'Add item');
    await user.type(within(dialog).getByLabelText('Name'), 'Coffee beans');
    await user.type(within(dialog).getByLabelText('Unit'), 'kg');
    if (mode !== 'One minimum for every location') {
      await user.click(within(dialog).getByRole('combobox'));
      await user.click(await screen.findByRole('option', { name: mode }));
    }
    await expectRefused(user, dialog, label, typed, sentence);
  });
});
