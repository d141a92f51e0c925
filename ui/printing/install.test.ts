// What installing the printing feature changes below it: the orders service's ticket operations
// and the order labels' printer-choice probe; and what it hands the app frame.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { printingLayer, type PrintingLayer } from './testing/printingLayer';

let t: PrintingLayer;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  t = await printingLayer(['Kitchen']);
  await t.put('orders', { id: 'o-1', status: 'pending', items: [{ id: 'a', menu_item_name: 'Tea', quantity: 1 }], is_printed: 0, synced: 1 });
});
afterEach(() => {
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  t?.dispose();
});

it('gives the orders service its ticket operations and the frame its printing pieces', async () => {
  const facade = new t.orders.OrderFacade();
  const { TICKET_PRINTING_MISSING } = await import('../services/ticketPrinting');
  await expect(facade.printOrderNative('o-1')).rejects.toThrow(TICKET_PRINTING_MISSING);
  await expect(facade.testPrintNative()).rejects.toThrow(TICKET_PRINTING_MISSING);

  const labels = await import('../data/orderLabels');
  const session = await import('../data/session');
  session.setSessionUser({ id: 'u1', username: 'c', role: 'cashier' } as never);
  const layout = vi.fn();
  const provider = vi.fn();
  const { installPrinting } = await import('./install');
  installPrinting({ provideLayoutPrinting: layout, provideCashierPrinting: provider });
  expect(provider).toHaveBeenCalledWith(t.queue.CashierPrintingProvider);
  expect(Object.keys(layout.mock.calls[0][0]).sort()).toEqual(['getPrinterRoutingSettings', 'getReceiptSettings', 'loadPrinterProfile', 'setDepartmentPrinterMap', 'startPrinterRediscovery']);

  expect(labels.isPrintingStation()).toBe(false);
  layout.mock.calls[0][0].setDepartmentPrinterMap({ drinks: 'Kitchen' });
  expect(labels.isPrintingStation()).toBe(true);

  // Cashier screens pass all three arguments through the facade.
  expect(await facade.printOrderNative('o-1', 'Kitchen', '')).toBe(true);
  expect(t.printers.jobs.map((j) => j.printer)).toEqual(['Kitchen']);
});
