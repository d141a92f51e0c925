// The printer settings screen over scripted services: the access gate, the tab kept for the
// session, the printer pickers, the Copies field and the one routing send after quick changes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { manualTimers } from '../../data/testing/manualTimers';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import type { PrinterSetupState } from './usePrinterSetup';

const setupState = vi.hoisted(() => ({ current: null as unknown }));
vi.mock('./usePrinterSetup', () => ({ usePrinterSetup: () => setupState.current }));
vi.mock('./PrintersTab', () => ({ PrintersTab: () => <p>printer cards</p> }));

const { PrinterSettings, setupStatusLine } = await import('./PrinterSettings');
const { PrinterChoiceSelect } = await import('./PrinterChoiceSelect');
const { printerChoices, NOT_READY_STATUSES } = await import('./printerChoices');
const { DepartmentRoutingEditor, clampCopies } = await import('./DepartmentRoutingEditor');
const registry = await import('../registry');

const kitchen = { id: 'pp_k', label: 'Kitchen', transport: 'tcp' as const, match: { ip: '10.0.0.5' } };
const bar = { id: 'pp_b', label: 'Bar', transport: 'usb' as const, match: { vid: '0416', pid: '5011' } };

function setup(over: Partial<PrinterSetupState> = {}): PrinterSetupState {
  return {
    profile: { version: 1, printers: [kitchen, bar] },
    resolutions: { pp_k: { address: 'tcp://10.0.0.5:9100', ambiguous: false, verified: true } },
    snapshot: null,
    unsavedDevices: [],
    installed: [{ name: 'Front_Desk', status: 'idle' }],
    scanning: false,
    listing: false,
    rescan: vi.fn(async () => undefined),
    ...over,
  };
}

function renderScreen() {
  return render(
    <MemoryRouter>
      <PrinterSettings />
    </MemoryRouter>,
  );
}

let errors: unknown[][];
beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  setupState.current = setup();
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args));
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(notify, 'error').mockImplementation(() => undefined);
  vi.spyOn(notify, 'success').mockImplementation(() => undefined);
  vi.spyOn(services.menu, 'getMainCategories').mockResolvedValue({
    data: { data: { mainCategories: [{ name: 'Kitchen', slug: 'kitchen' }, { name: 'Hot_Drinks', slug: 'hot_drinks' }] } },
  } as never);
  vi.spyOn(services.settings, 'fetchBranchPrinterRouting').mockResolvedValue({ answered: false, routing: {} });
  vi.spyOn(services.settings, 'pushBranchPrinterRouting').mockResolvedValue(true);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the access gate', () => {
  it.each([
    { name: 'no password', answer: { is_set: false, determined: true }, shown: 'Printers' },
    { name: 'a password', answer: { is_set: true, determined: true }, shown: 'Printer Settings Locked' },
    { name: 'an undetermined status', answer: { is_set: true, determined: false }, shown: 'Printer Settings Unavailable' },
    { name: 'a failed check', answer: new Error('db closed'), shown: 'Printer Settings Unavailable' },
  ])('$name opens $shown', async ({ answer, shown }) => {
    const status = vi.spyOn(services.settings, 'getPrinterPasswordStatus');
    if (answer instanceof Error) status.mockRejectedValue(answer);
    else status.mockResolvedValue(answer);
    renderScreen();
    expect(await screen.findByRole('heading', { name: shown })).toBeTruthy();
    if (answer instanceof Error) expect(errors[0][0]).toBe('[PrinterSettings] Failed to check printer password status:');
  });

  it('unlocks with the right password after a wrong one, and never logs what was typed', async () => {
    const user = userEvent.setup();
    vi.spyOn(services.settings, 'getPrinterPasswordStatus').mockResolvedValue({ is_set: true, determined: true });
    const verify = vi.spyOn(services.settings, 'verifyPrinterPassword');
    // The failed request carries the password in its body, as the cloud client's errors do.
    const failure = Object.assign(new Error('Request failed with status code 400'), {
      config: { url: '/settings/system/printer-password/verify', data: JSON.stringify({ printer_password: 'hunter2-typed' }) },
    });
    verify.mockRejectedValueOnce(failure).mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    renderScreen();
    const field = await screen.findByPlaceholderText('Enter printer settings password');
    const unlock = screen.getByRole('button', { name: 'Unlock' }) as HTMLButtonElement;
    expect(unlock.disabled).toBe(true);

    await user.type(field, 'hunter2-typed');
    await user.click(unlock);
    await waitFor(() => expect(notify.error).toHaveBeenCalledWith('Could not verify password. Please try again.'));
    expect(errors.map((e) => e[0])).toContain('[PrinterSettings] Password verification failed:');
    expect(JSON.stringify(errors)).not.toContain('hunter2-typed');

    await user.click(unlock);
    await waitFor(() => expect(notify.error).toHaveBeenCalledWith('Incorrect printer settings password'));
    await user.clear(field);
    await user.type(field, 'right one');
    await user.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(await screen.findByRole('heading', { name: 'Printers' })).toBeTruthy();
    expect(verify.mock.calls.map((c) => c[0])).toEqual(['hunter2-typed', 'hunter2-typed', 'right one']);
    expect(JSON.stringify(localStorage)).not.toContain('right one');
    expect(JSON.stringify(sessionStorage)).not.toContain('right one');
  });

  it('Retry asks again after an unavailable answer', async () => {
    const user = userEvent.setup();
    vi.spyOn(services.settings, 'getPrinterPasswordStatus')
      .mockResolvedValueOnce({ is_set: true, determined: false })
      .mockResolvedValueOnce({ is_set: false, determined: true });
    renderScreen();
    await user.click(await screen.findByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('heading', { name: 'Printers' })).toBeTruthy();
  });
});

describe('the unlocked screen', () => {
  beforeEach(() => {
    vi.spyOn(services.settings, 'getPrinterPasswordStatus').mockResolvedValue({ is_set: false, determined: true });
  });

  it.each([
    { stored: 'bill', selected: 'Customer bill' },
    { stored: 'foo', selected: 'Printers' },
    { stored: 'options', selected: 'Options' },
    { stored: null, selected: 'Printers' },
    { stored: 'unreadable', selected: 'Printers' },
  ])('a stored tab $stored opens $selected', async ({ stored, selected }) => {
    if (stored === 'unreadable') {
      vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
        throw new Error('storage off');
      });
    } else if (stored !== null) sessionStorage.setItem('printer_settings_tab', stored);
    renderScreen();
    const tab = await screen.findByRole('tab', { selected: true });
    expect(tab.textContent).toContain(selected);
  });

  it('keeps the chosen tab for the session, counts printers on the tab and scans from the Printers tab only', async () => {
    const user = userEvent.setup();
    const state = setup({ unsavedDevices: [{ kind: 'tcp', address: 'tcp://10.0.0.9:9100', ip: '10.0.0.9', port: 9100, mac: null }] });
    setupState.current = state;
    renderScreen();
    expect((await screen.findByRole('tab', { name: /Printers/ })).textContent).toBe('Printers3');
    await user.click(screen.getByRole('button', { name: 'Scan' }));
    expect(state.rescan).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole('tab', { name: 'Departments' }));
    expect(sessionStorage.getItem('printer_settings_tab')).toBe('departments');
    expect(screen.queryByRole('button', { name: 'Scan' })).toBeNull();
    expect(await screen.findByText('Hot Drinks')).toBeTruthy();
  });

  it.each([
    { name: 'scanning', over: { scanning: true }, text: 'Looking for printers…', warn: false },
    { name: 'nothing saved', over: { profile: { version: 1 as const, printers: [] } }, text: 'No printers saved yet', warn: false },
    { name: 'one of one', over: { profile: { version: 1 as const, printers: [kitchen] } }, text: 'All 1 printer ready', warn: false },
    {
      name: 'two of two',
      over: { resolutions: { pp_k: { address: 'a', ambiguous: false, verified: true }, pp_b: { address: 'b', ambiguous: false, verified: false } } },
      text: 'All 2 printers ready',
      warn: false,
    },
    { name: 'one of two', over: {}, text: '1 of 2 printers ready', warn: true },
  ])('the status line when $name', ({ over, text, warn }) => {
    expect(setupStatusLine(setup(over))).toEqual({ text, warn });
  });
});

describe('the printer pickers', () => {
  it.each([...NOT_READY_STATUSES, 'PAUSED', ' Paper Out '].map((s) => [s]))('an installed printer with status %j is not ready', (status) => {
    const choices = printerChoices(setup({ installed: [{ name: 'Q', status }] }));
    expect(choices.find((c) => c.value === 'Q')?.ready).toBe(false);
  });

  it.each([['idle'], ['Printing'], [undefined], [42]])('an installed printer with status %j is of unknown readiness', (status) => {
    const choices = printerChoices(setup({ installed: [{ name: 'Q', status: status as string }] }));
    expect(choices.find((c) => c.value === 'Q')?.ready).toBeNull();
  });

  it('lists saved printers first, ready when resolved, then the installed ones', () => {
    expect(printerChoices(setup())).toEqual([
      { value: 'profile:pp_k', label: 'Kitchen', ready: true },
      { value: 'profile:pp_b', label: 'Bar', ready: false },
      { value: 'Front_Desk', label: 'Front_Desk', ready: null },
    ]);
  });

  it.each([
    { value: 'profile:pp_gone', shown: 'Removed printer' },
    { value: 'Old_Queue', shown: 'Old_Queue' },
  ])('a current value $value that is no choice shows as $shown, Offline, with a red dot', async ({ value, shown }) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<PrinterChoiceSelect value={value} choices={printerChoices(setup())} emptyLabel="Main printer" ariaLabel="Printer for Kitchen" onChange={onChange} />);
    const trigger = screen.getByRole('combobox', { name: 'Printer for Kitchen' });
    expect(trigger.textContent).toBe(`${shown}Offline`);
    await user.click(trigger);
    const listbox = await screen.findByRole('listbox');
    const options = within(listbox).getAllByRole('option').map((o) => o.textContent);
    expect(options).toEqual(['Main printer', `${shown}Offline`, 'Kitchen', 'BarNot found', 'Front_Desk']);
    const missing = within(listbox).getAllByRole('option')[1];
    expect(missing.querySelector('[data-dot]')?.getAttribute('data-dot')).toBe('not-ready');
    await user.click(within(listbox).getByRole('option', { name: 'Main printer' }));
    expect(onChange).toHaveBeenCalledWith('');
  });

  it.each([
    { name: 'a queue not listed now whose last job printed: no "Offline", a green dot', value: 'Old_Queue', outcome: true, trigger: 'Old_Queue', dot: 'ready' },
    { name: 'a queue not listed now whose last job failed: "Offline"', value: 'Old_Queue', outcome: false, trigger: 'Old_QueueOffline', dot: 'not-ready' },
    { name: 'a removed saved printer stays "Offline" whatever it printed before', value: 'profile:pp_gone', outcome: true, trigger: 'Removed printerOffline', dot: 'not-ready' },
  ])('$name', async ({ value, outcome, trigger: shown, dot }) => {
    (await import('../printOutcomes')).recordPrintOutcome(value, outcome);
    const user = userEvent.setup();
    render(<PrinterChoiceSelect value={value} choices={printerChoices(setup())} emptyLabel="Main printer" ariaLabel="Printer for Kitchen" onChange={() => undefined} />);
    const trigger = screen.getByRole('combobox', { name: 'Printer for Kitchen' });
    expect(trigger.textContent).toBe(shown);
    await user.click(trigger);
    const missing = within(await screen.findByRole('listbox')).getAllByRole('option')[1];
    expect(missing.querySelector('[data-dot]')?.getAttribute('data-dot')).toBe(dot);
  });

  it('a saved printer the last scan missed but whose last job printed, and an installed one that printed, are ready', async () => {
    const { recordPrintOutcome } = await import('../printOutcomes');
    recordPrintOutcome('profile:pp_b', true);
    recordPrintOutcome('Front_Desk', true);
    expect(printerChoices(setup())).toEqual([
      { value: 'profile:pp_k', label: 'Kitchen', ready: true },
      { value: 'profile:pp_b', label: 'Bar', ready: true },
      { value: 'Front_Desk', label: 'Front_Desk', ready: true },
    ]);
    recordPrintOutcome('profile:pp_b', false);
    expect(printerChoices(setup())[1].ready).toBe(false);
  });
});

describe('the departments', () => {
  const departments = [
    { name: 'Kitchen', slug: 'kitchen' },
    { name: 'Bar', slug: 'bar' },
  ];

  it.each([
    [25, 10],
    [10, 10],
    [3, 3],
    [2.7, 2],
    [0, 1],
    [-4, 1],
    [null, 1],
    ['', 1],
    ['abc', 1],
    ['7', 7],
  ])('Copies %j stores %j', (typed, stored) => {
    expect(clampCopies(typed)).toBe(stored);
  });

  it('the Copies field stores 10 for 25 and 1 for an emptied field', async () => {
    const user = userEvent.setup();
    registry.setDepartmentPrinterMap({ kitchen: { stations: [{ id: 'st_1', label: 'HOT', printer: 'profile:pp_k', copies: 2 }] } });
    render(<DepartmentRoutingEditor departments={departments} choices={printerChoices(setup())} timers={manualTimers()} />);
    await user.click(screen.getByRole('button', { name: 'Edit tickets' }));
    const copies = screen.getByRole('textbox', { name: 'Copies of ticket 1' });
    await user.clear(copies);
    expect(registry.departmentStations('kitchen')[0].copies).toBe(1);
    expect((copies as HTMLInputElement).value).toBe('');
    await user.type(copies, '25');
    expect(registry.departmentStations('kitchen')[0].copies).toBe(10);
    await user.tab();
    expect((copies as HTMLInputElement).value).toBe('10');
  });

  it('three quick changes send the map once, 800 ms after the last', async () => {
    const user = userEvent.setup();
    const timers = manualTimers();
    render(<DepartmentRoutingEditor departments={departments} choices={printerChoices(setup())} timers={timers} />);
    await user.click(screen.getAllByRole('button', { name: 'Split…' })[0]);
    await user.click(screen.getByRole('button', { name: 'Butchery preset' }));
    await user.type(screen.getByRole('textbox', { name: 'Label of ticket 1' }), 'S');
    await user.click(screen.getByRole('button', { name: 'Remove ticket 3' }));
    act(() => timers.advance(799));
    expect(services.settings.pushBranchPrinterRouting).not.toHaveBeenCalled();
    expect(localStorage.getItem('app_printer_department_map_unsent')).toBe('1');
    act(() => timers.advance(1));
    await waitFor(() => expect(services.settings.pushBranchPrinterRouting).toHaveBeenCalledTimes(1));
    const sent = vi.mocked(services.settings.pushBranchPrinterRouting).mock.calls[0][0] as Record<string, { stations: { label: string; printer: string; showPrices: boolean }[] }>;
    expect(sent.kitchen.stations.map((s) => [s.label, s.printer, s.showPrices])).toEqual([
      ['BUTCHERS', 'profile:pp_k', false],
      ['KITCHEN', 'profile:pp_k', false],
    ]);
    await waitFor(() => expect(localStorage.getItem('app_printer_department_map_unsent')).toBeNull());
  });

  it('the Butchery preset puts three tickets on the department printer, the last with prices', async () => {
    const user = userEvent.setup();
    registry.setDepartmentPrinterMap({ bar: 'Front_Desk' });
    render(<DepartmentRoutingEditor departments={departments} choices={printerChoices(setup())} timers={manualTimers()} />);
    await user.click(screen.getAllByRole('button', { name: 'Split…' })[1]);
    await user.click(screen.getByRole('button', { name: 'Butchery preset' }));
    expect(registry.departmentStations('bar').map((s) => [s.label, s.printer, s.copies, s.showPrices])).toEqual([
      ['BUTCHER', 'Front_Desk', 1, false],
      ['KITCHEN', 'Front_Desk', 1, false],
      ['CUSTOMER COPY', 'Front_Desk', 1, true],
    ]);
    await user.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.getByText('3 tickets · BUTCHER → Front_Desk, KITCHEN → Front_Desk, CUSTOMER COPY → Front_Desk')).toBeTruthy();
  });

  it('a send still waiting when the screen closes is dropped and stays marked for the next load', async () => {
    const user = userEvent.setup();
    const timers = manualTimers();
    const view = render(<DepartmentRoutingEditor departments={departments} choices={printerChoices(setup())} timers={timers} />);
    await user.click(screen.getAllByRole('button', { name: 'Split…' })[0]);
    await user.click(screen.getByRole('button', { name: 'Add ticket' }));
    view.unmount();
    act(() => timers.advance(5_000));
    expect(services.settings.pushBranchPrinterRouting).not.toHaveBeenCalled();
    expect(localStorage.getItem('app_printer_department_map_unsent')).toBe('1');
    expect(registry.departmentStations('kitchen')).toHaveLength(1);
  });
});
