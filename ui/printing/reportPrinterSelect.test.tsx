// The report screens' printer picker: which printer the hook settles on (remembered choice,
// active printer, first listed), what it stores, and the compact menu that shows the choice.
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WAIT } from '../data/testing/wait';
import { printingLayer, type PrintingLayer } from './testing/printingLayer';

const KEY = 'items_sold_selected_printer';
let t: PrintingLayer;
let reports: typeof import('./reportPrinting');

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  t = await printingLayer(['Counter', 'Bar']);
  reports = await import('./reportPrinting');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  t?.dispose();
});

describe('usePrinterSelect', () => {
  it.each([
    ['the stored choice when it is listed', 'Bar', 'Counter', 'Bar'],
    ['the active printer when the stored one is gone', 'Gone', 'Bar', 'Bar'],
    ['the first listed when neither is', 'Gone', 'Elsewhere', 'Counter'],
    ['the first listed when nothing is stored', '', '', 'Counter'],
  ])('settles on %s', async (_, stored, main, want) => {
    if (stored) localStorage.setItem(KEY, stored);
    t.registry.setMainPrinter(main);
    const { result } = renderHook(() => reports.usePrinterSelect(KEY));
    expect(result.current.selectedPrinter).toBe(stored);
    await waitFor(() => expect(result.current.printers).toEqual(['Counter', 'Bar']), WAIT);
    expect(result.current.selectedPrinter).toBe(want);
  });

  it('keeps the stored choice when nothing is listed, and outside the shell lists nothing', async () => {
    localStorage.setItem(KEY, 'Bar');
    t.printers.names = [];
    const inside = renderHook(() => reports.usePrinterSelect(KEY));
    const listed = () => t.bridge.calls.filter((c) => c.cmd === 'plugin:thermal-printer|list_thermal_printers').length;
    await waitFor(() => expect(listed()).toBe(1), WAIT);
    await act(async () => {});
    expect(inside.result.current.selectedPrinter).toBe('Bar');
    t.native.setTransportForTests(null);
    const outside = renderHook(() => reports.usePrinterSelect(KEY));
    await act(async () => {});
    expect(outside.result.current).toMatchObject({ printers: [], selectedPrinter: 'Bar' });
    expect(listed()).toBe(1);
  });

  it('stores the choice under its key and forgets it when emptied', async () => {
    const { result } = renderHook(() => reports.usePrinterSelect(KEY));
    act(() => result.current.selectPrinter('Bar'));
    expect(localStorage.getItem(KEY)).toBe('Bar');
    expect(result.current.selectedPrinter).toBe('Bar');
    act(() => result.current.selectPrinter(''));
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe('PrinterSelectMenu', () => {
  it('shows the choice, lists every printer under "Print on" with the main one marked, and picks', async () => {
    const { PrinterSelectMenu } = await import('./ReportPrinterMenu');
    t.registry.setMainPrinter('Counter');
    const onChange = vi.fn();
    render(<PrinterSelectMenu printers={['Counter', 'Bar', 'profile:pp_gone']} value="Bar" onChange={onChange} />);
    const button = screen.getByRole('button', { name: 'Choose which printer to print on' });
    expect(button.textContent).toBe('Bar');
    fireEvent.pointerDown(button, { button: 0, ctrlKey: false, pointerType: 'mouse' });
    await screen.findByText('Print on', undefined, WAIT);
    const items = screen.getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['CounterMain', 'Bar', 'Removed printer']);
    fireEvent.click(items[0]);
    expect(onChange).toHaveBeenCalledWith('Counter');
  });

  it('shows nothing without printers, and the placeholder without a choice', async () => {
    const { PrinterSelectMenu } = await import('./ReportPrinterMenu');
    const { container } = render(<PrinterSelectMenu printers={[]} value="Bar" onChange={() => {}} />);
    expect(container.innerHTML).toBe('');
    render(<PrinterSelectMenu printers={['Bar']} value="" onChange={() => {}} title="Printer for the report" />);
    expect(screen.getByRole('button', { name: 'Printer for the report' }).textContent).toBe('Choose printer');
  });
});
