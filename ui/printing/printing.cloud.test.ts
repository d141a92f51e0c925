// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Printing with a devcloud process: the print queue woken by the cloud's realtime events (a real
// realtime client, events sent through the emit route) and orders fetched when the till lacks them.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { manualTimers } from '../data/testing/manualTimers';
import { WAIT } from '../data/testing/wait';
import type { PrintQueue } from './printQueue';
import { printingLayer, type PrintingLayer } from './testing/printingLayer';

const cloud = devcloudPerFile();
let t: PrintingLayer;
let client: import('../data/realtimeClient').RealtimeClient;
let queue: PrintQueue;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await printingLayer(['Kitchen', 'Bar'], cloud);
  await t.put('menuItems', { id: 'm-steak', main_category: 'Kitchen' });
  await t.put('menuItems', { id: 'm-beer', main_category: 'Bar' });
  t.registry.setDepartmentPrinterMap({ kitchen: 'Kitchen', bar: 'Bar' });
  const rt = await import('../data/realtimeClient');
  client = rt.createRealtimeClient({ apiBase: () => cloud.apiBase, events: null });
});
afterEach(() => {
  queue?.stop();
  client?.dispose();
  vi.restoreAllMocks();
  t?.dispose();
});

it('prints new orders, added items, cancellations and reprints when the cloud tells of them', async () => {
  const timers = manualTimers(Date.now());
  let refreshes = 0;
  const events = new EventTarget();
  events.addEventListener(t.queue.REFRESH_EVENT, () => refreshes++);
  const toast = () => undefined;
  queue = t.queue.createPrintQueue({
    realtime: client,
    sync: { sync: async () => true },
    notify: { success: toast, error: toast, loading: toast },
    events,
    timers,
    now: timers.now,
    setStation: () => undefined,
  });
  queue.start();
  await vi.waitFor(() => expect(client.isConnected()).toBe(true), WAIT);
  await t.settings.writeSetting('print_cancelled_order_tickets', 'true');

  const at = new Date().toISOString();
  const order = {
    id: 'cloud-1',
    order_number: 31,
    status: 'pending',
    payment_status: 'pending',
    table_number: '2',
    created_at: at,
    updated_at: at,
    items: [
      { id: 'c1-1', menu_item_id: 'm-steak', menu_item_name: 'Steak', quantity: 1, subtotal: 300, status: 'pending' },
      { id: 'c1-2', menu_item_id: 'm-beer', menu_item_name: 'Beer', quantity: 1, subtotal: 80, status: 'pending' },
    ],
  };
  const printers = () => t.printers.jobs.map((j) => j.printer);

  expect(await cloud.realtimeEmit('new_order', { order })).toBe(1);
  await vi.waitFor(() => expect(printers().sort()).toEqual(['Bar', 'Kitchen']), WAIT);
  await vi.waitFor(() => expect(Number(t.order('cloud-1')?.is_printed)).toBe(1), WAIT);

  const addition = { id: 'add-c1', order_id: 'cloud-1', items: [{ id: 'c1-3', menu_item_id: 'm-beer', menu_item_name: 'Beer', quantity: 2, subtotal: 160 }] };
  await cloud.realtimeEmit('order_items_added', { order, addition });
  await vi.waitFor(() => expect(printers()).toHaveLength(3), WAIT);
  expect(printers()[2]).toBe('Bar');

  await cloud.realtimeEmit('order_updated', { order: { ...order, status: 'cancelled', updated_at: new Date().toISOString() } });
  await vi.waitFor(() => expect(printers()).toHaveLength(5), WAIT);
  expect(printers().slice(3).sort()).toEqual(['Bar', 'Kitchen']);

  await cloud.realtimeEmit('order_reprint', { order_id: 'cloud-1', department: 'kitchen' });
  await vi.waitFor(() => expect(printers()).toHaveLength(6), WAIT);
  expect(printers()[5]).toBe('Kitchen');
  expect(refreshes).toBeGreaterThanOrEqual(4);
});

it('fetches an order the till lacks from the cloud, and names where it looked when nobody has it', async () => {
  const res = await t.orders.createCafe({ employee_id: 'u-1', type: 'dine_in', table_number: '3', items: [{ menu_item_id: 'm-steak', menu_item_name: 'Steak', quantity: 1, unit_price: 300 }] });
  const id = String((res.data.data as { id: unknown }).id);
  await t.common.settleBackgroundWork();
  t.bridge.connection().prepare('DELETE FROM orders WHERE id = ?').run(id);

  expect(await t.tickets.printOrderNative(id)).toBe(true);
  expect(t.printers.jobs.map((j) => j.printer)).toEqual(['Kitchen']);
  expect(t.order(id)).toMatchObject({ table_number: '3' });

  await expect(t.tickets.printOrderNative('nobody-has-this')).rejects.toThrow(t.tickets.NOT_FOUND_ONLINE);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  try {
    await expect(t.tickets.printOrderNative('nobody-has-this')).rejects.toThrow(t.tickets.NOT_FOUND_OFFLINE);
  } finally {
    delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  }
});
