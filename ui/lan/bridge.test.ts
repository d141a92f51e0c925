// The bridge end to end inside the UI: requests as the hub sends them, answered over real SQLite
// and the orders service, with the file's devcloud behind the data layer.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { deferred } from '../data/testing/deferred';
import { bridgeHarness, DEMO_MENU, type BridgeHarness } from './testing/bridgeHarness';

const cloud = devcloudPerFile();
let h: BridgeHarness;

const ABEBE = { id: 'user-abebe', full_name: 'Abebe Kebede', username: 'abebe', role: 'cafe_waiter' };
const SARA = { id: 'user-sara', full_name: 'Sara Tadesse', username: 'sara', role: 'waiter' };

function line(id: string, quantity: unknown = 1, extra: Record<string, unknown> = {}) {
  const item = DEMO_MENU.find((i) => i.id === id);
  return { menu_item_id: id, menu_item_name: item?.name ?? 'Gone', quantity, unit_price: item?.price ?? 1, ...extra };
}

function orderInput(clientId: unknown, extra: Record<string, unknown> = {}) {
  return { client_order_id: clientId, items: [line('item-macchiato', 2)], table_number: '4', ...extra };
}

function printingStation(printOrder: (id: unknown) => Promise<boolean> = async () => true, printAdditions = async () => undefined) {
  return { printOrder: vi.fn(printOrder), printAdditions: vi.fn(printAdditions) };
}

function localOrders(where = '1 = 1', ...params: unknown[]): any[] {
  return (h.layer.bridge.connection().prepare(`SELECT raw_json FROM orders WHERE ${where}`).all(...params) as { raw_json: string }[]).map((r) =>
    JSON.parse(r.raw_json),
  );
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  h = await bridgeHarness(cloud);
  h.layer.setOnline(false);
  h.setMenu(DEMO_MENU);
});

afterEach(() => {
  vi.restoreAllMocks();
  h.dispose();
});

describe('dispatch', () => {
  it('answers every request once, refusing unknown kinds and unusable payloads with the phone API error', async () => {
    h.station.setPrintStation(printingStation());
    const cases: [unknown, unknown, number, string, string][] = [
      ['bogus', {}, 404, 'not_found', 'Unknown request bogus'],
      ['constructor', {}, 404, 'not_found', 'Unknown request constructor'],
      [42, {}, 404, 'not_found', 'Unknown request 42'],
      ['create_order', null, 401, 'session_expired', 'Please sign in again'],
      ['create_order', { waiter: ABEBE, input: 'x' }, 400, 'invalid_request', 'An order needs at least one item'],
      ['create_order', { waiter: ABEBE, input: { items: {} } }, 400, 'invalid_request', 'An order needs at least one item'],
      ['add_items', { waiter: ABEBE, order_id: { x: 1 }, input: {} }, 404, 'not_found', 'That order is no longer on this till'],
      ['verify_pin', { user_id: ['user-sara'], pin: 4444 }, 400, 'invalid_request', 'user_id and pin are required'],
      ['my_orders', [], 401, 'session_expired', 'Please sign in again'],
      ['peer', { kind: 'gossip', from: 'till-b', body: {} }, 500, 'http', 'Unknown peer call gossip'],
      ['peer', 'junk', 500, 'http', 'Unknown peer call '],
    ];
    for (const [kind, payload, status, error, message] of cases) {
      const a = await h.ask(kind, payload);
      expect({ ok: a.ok, status: a.status, body: a.body }, String(kind)).toEqual({ ok: false, status, body: { error, message, extra: null } });
    }
    expect(h.answers).toHaveLength(cases.length);
    // Without an id nobody can be answered.
    h.send('lan://request', { kind: 'my_orders', payload: { waiter_id: 'user-abebe' } });
    h.send('lan://request', 'junk');
    await h.ask('my_orders', { waiter_id: 'user-abebe' });
    expect(h.answers).toHaveLength(cases.length + 1);
    // Another till's call is answered by peer sync.
    expect(await h.ask('peer', { kind: 'nudge', from: '', body: null })).toMatchObject({ ok: true, body: { ok: true } });
  });

  it('refuses a good answer the hub would not take, and shrugs off a refusal that fails too', async () => {
    h.respondFailures.push('argument error');
    const a = await h.ask('my_orders', { waiter_id: 'user-abebe' });
    expect(a).toMatchObject({ ok: false, status: 500, body: { error: 'http', message: 'argument error' } });
    h.respondFailures.push('gone', 'gone');
    h.send('lan://request', { req_id: 'r-lost', kind: 'my_orders', payload: { waiter_id: 'user-abebe' } });
    await vi.waitFor(() => expect(h.respondFailures).toHaveLength(0));
    expect(h.answersTo('r-lost')).toEqual([]);
  });

  it('tells the hub about the station, shows pairings and passes table calls on', async () => {
    const s = printingStation();
    h.station.setPrintStation(s);
    h.station.setPrintStation(null);
    expect(h.stationFlags).toEqual([false, true, false]);
    // A second start changes nothing: one listener per event, no second station report.
    await h.bridge.startLanBridge();
    expect(h.layer.bridge.calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event)).toEqual(['lan://request', 'lan://device-paired']);
    expect(h.stationFlags).toEqual([false, true, false]);
    // Peer sync started with the bridge, once.
    expect(h.layer.bridge.calls.filter((c) => c.cmd === 'lan_status')).toHaveLength(1);
    const toast = vi.spyOn(h.layer.notify.notify, 'success');
    h.send('lan://device-paired', { new: true, name: 'Pixel 7', by: 'Sara Tadesse' });
    h.send('lan://device-paired', { new: false, name: 3 });
    const one = { id: 'lan-device-paired', duration: 6000 };
    expect(toast.mock.calls).toEqual([
      ['New waiter phone connected: Pixel 7 (Sara Tadesse). You can remove it in Printer Settings → Waiter phones.', one],
      ['2 waiter phones paired in the last minute, the latest Waiter phone (a waiter). You can remove them in Printer Settings → Waiter phones.', one],
    ]);
    let onCall: (c: unknown) => void = () => undefined;
    let onClosed: (c: unknown) => void = () => undefined;
    h.bridge.forwardWaiterCallsToPhones({
      subscribeWaiterCalls: (a, b) => {
        onCall = a;
        onClosed = b!;
        return () => undefined;
      },
    });
    onCall({ id: 'call-1', table_number: '7' });
    onClosed({ id: 'call-1' });
    await vi.waitFor(() => expect(h.emitted).toHaveLength(2));
    expect(h.emitted).toEqual([
      { type: 'waiter_call', call: { id: 'call-1', table_number: '7' } },
      { type: 'waiter_call_closed', call: { id: 'call-1' } },
    ]);
  });
});

describe('pairing toasts', () => {
  it('makes many pairings in a minute one toast, counted in place, and starts afresh after the minute', () => {
    const toast = vi.spyOn(h.layer.notify.notify, 'success');
    const t0 = 1_800_000_000_000;
    for (let i = 0; i < 20; i++) h.bridge.showDevicePaired({ new: true, name: `Phone ${i}`, by: 'Abebe Kebede' }, t0 + i * 2_000);
    expect(new Set(toast.mock.calls.map((c) => c[1]?.id))).toEqual(new Set(['lan-device-paired']));
    expect(toast.mock.calls.at(-1)?.[0]).toBe(
      '20 waiter phones paired in the last minute, the latest Phone 19 (Abebe Kebede). You can remove them in Printer Settings → Waiter phones.',
    );
    h.bridge.showDevicePaired({ new: false, name: 'Pixel 7', by: 'Sara Tadesse' }, t0 + 60_000);
    expect(toast.mock.calls.at(-1)?.[0]).toBe('Waiter phone re-paired: Pixel 7 (Sara Tadesse). You can remove it in Printer Settings → Waiter phones.');
  });
});

describe('failures as the phone sees them', () => {
  it('converts any failure with toLanRequestError', () => {
    const { LanRequestError } = h.errors;
    const own = new LanRequestError(409, 'menu_changed', 'm', { a: 1 });
    const cloudFailure = (status: number, data: unknown) => Object.assign(new Error('Request failed with status code'), { response: { status, data } });
    const cases: [unknown, [number, string, string]][] = [
      [cloudFailure(409, { error: 'username_taken', message: 'Taken' }), [409, 'username_taken', 'Taken']],
      [cloudFailure(403, { message: 'No' }), [403, 'http', 'No']],
      [cloudFailure(502, '<html>'), [502, 'http', 'Request failed']],
      [cloudFailure(500, null), [500, 'http', 'Request failed with status code']],
      [{ response: { status: 'x', data: {} }, message: 'odd' }, [500, 'http', 'odd']],
      [new Error('disk full'), [500, 'http', 'disk full']],
      ['text thrown', [500, 'http', 'text thrown']],
    ];
    expect(h.bridge.toLanRequestError(own)).toBe(own);
    for (const [e, want] of cases) {
      const got = h.bridge.toLanRequestError(e);
      expect([got.status, got.code, got.message]).toEqual(want);
    }
  });
});

describe('order lines', () => {
  it('checks each line against the published menu, the first failing line refusing the order', () => {
    h.setMenu(DEMO_MENU, { 'user-sara': ['item-tea'] });
    const refusal = (lines: unknown[], waiter = 'user-abebe') => {
      try {
        h.handlers.validateLanItems(lines, waiter);
        return null;
      } catch (e) {
        const err = e as InstanceType<typeof h.errors.LanRequestError>;
        return [err.status, err.code, err.message];
      }
    };
    const cases: [unknown[], unknown][] = [
      [[{ menu_item_id: 'item-gone', menu_item_name: 'Kitfo', quantity: 1, unit_price: 1 }], [409, 'menu_changed', '"Kitfo" is no longer on the menu']],
      [[{ menu_item_id: 'item-gone', quantity: 1 }], [409, 'menu_changed', '"An item" is no longer on the menu']],
      [['not a line'], [409, 'menu_changed', '"An item" is no longer on the menu']],
      [[line('item-tea'), line('item-macchiato', 0)], [400, 'invalid_request', 'Bad quantity for Macchiato']],
      [[line('item-macchiato', 1000)], [400, 'invalid_request', 'Bad quantity for Macchiato']],
      [[line('item-macchiato', 'two')], [400, 'invalid_request', 'Bad quantity for Macchiato']],
      [[line('item-macchiato', null)], [400, 'invalid_request', 'Bad quantity for Macchiato']],
      [[line('item-macchiato', 1, { unit_price: 45.0015 })], [409, 'menu_changed', 'The price of Macchiato changed']],
      [[line('item-macchiato', 1, { unit_price: 'free' })], [409, 'menu_changed', 'The price of Macchiato changed']],
      [[line('item-macchiato', 2.7, { unit_price: '45.0009' })], null],
    ];
    for (const [lines, want] of cases) expect(refusal(lines), JSON.stringify(lines)).toEqual(want);
    expect(refusal([line('item-macchiato')], 'user-sara')).toEqual([403, 'item_not_allowed', `"Macchiato" isn't on your menu. Ask the owner if you need it.`]);
    expect(refusal([line('item-tea')], 'user-sara')).toBeNull();

    const [built, noted, blank] = h.handlers.validateLanItems(
      [
        line('item-macchiato', '2.7', { unit_price: 45.0009, menu_item_name: 'Phone name', note: 42 }),
        line('item-firfir', 1, { note: `  ${'n'.repeat(250)}  ` }),
        line('item-tea', 3, { note: '   ' }),
      ],
      'user-abebe',
    );
    expect(built).toEqual({
      menu_item_id: 'item-macchiato',
      menu_item_name: 'Macchiato',
      quantity: 2,
      unit_price: 45,
      subtotal: 90,
      main_category: 'drinks',
      item_type: 'drinks',
    });
    expect(noted.note).toBe('n'.repeat(200));
    expect(blank).not.toHaveProperty('note');
  });

  it('tells which orders take added items', () => {
    const cases: [Record<string, unknown>, boolean][] = [
      [{}, true],
      [{ status: 'Pending' }, true],
      [{ status: 'done' }, true],
      [{ status: 'preparing' }, false],
      [{ status: 'cancelled' }, false],
      [{ status: 'pending', payment_status: 'PAID' }, false],
      [{ status: 'done', payment_status: 'cancelled' }, false],
      [{ status: 'pending', payment_status: 'Canceled' }, false],
      [{ status: 'pending', payment_status: 'pending' }, true],
      [{ status: 'pending', delivery_method_id: 'dm-1' }, false],
    ];
    for (const [order, want] of cases) expect(h.handlers.canAddItems(order), JSON.stringify(order)).toBe(want);
  });
});

describe('new orders', () => {
  it('builds the order from the catalog, answers before printing and tells the phones when it printed', async () => {
    const printed = deferred<boolean>();
    const s = printingStation(() => printed.promise);
    h.station.setPrintStation(s);
    const a = await h.ask('create_order', {
      waiter: ABEBE,
      input: orderInput('phone-1', { table_number: ` ${'T'.repeat(60)} `, notes: ` ${'x'.repeat(400)} `, items: [line('item-macchiato', 2), line('item-tea', 1)] }),
    });
    expect(a.ok).toBe(true);
    expect(a.body.print).toBe('queued');
    expect(a.body.order).toMatchObject({ table_number: 'T'.repeat(50), order_type_label: `Table ${'T'.repeat(50)}`, total_amount: 115, status: 'pending' });
    expect(a.body.order.items.map((i: any) => [i.menu_item_name, i.quantity, i.department])).toEqual([
      ['Macchiato', 2, 'drinks'],
      ['Spiced Tea', 1, 'drinks'],
    ]);
    const [stored] = localOrders();
    expect(stored).toMatchObject({ client_order_id: 'phone-1', waiter_id: 'user-abebe', employee_id: 'user-abebe', created_by_id: 'user-abebe', notes: 'x'.repeat(300) });
    expect(h.emitted).toEqual([]);
    printed.resolve(true);
    expect(await h.waitForEmit('order_printed')).toEqual([{ type: 'order_printed', order_id: stored.id }]);
    expect(s.printOrder).toHaveBeenCalledWith(stored.id);
  });

  it('reports a print failure with the reason the phone shows', async () => {
    const cases: [() => Promise<boolean>, boolean, string][] = [
      [async () => false, false, "Printer didn't respond"],
      [async () => Promise.reject(new Error('paper out')), false, "Printer didn't respond"],
      [async () => false, true, 'Cashier station signed out'],
    ];
    for (const [n, [print, signOut, message]] of cases.entries()) {
      const gate = deferred<void>();
      h.station.setPrintStation(printingStation(async () => {
        await gate.promise;
        return print();
      }));
      const a = await h.ask('create_order', { waiter: ABEBE, input: orderInput(`fail-${n}`, { table_number: null, is_takeaway: true }) });
      expect(a.body.order.order_type_label).toBe('Take Away');
      if (signOut) h.station.setPrintStation(null);
      gate.resolve();
      const failed = await h.waitForEmit('print_failed', n + 1);
      expect(failed[n]).toEqual({ type: 'print_failed', order_id: a.body.order.id, message });
    }
  });

  it('refuses without a station, and with a menu it never read', async () => {
    expect((await h.ask('create_order', { waiter: ABEBE, input: orderInput('a') })).body).toMatchObject({
      error: 'station_not_ready',
      message: "The cashier station isn't signed in, so tickets can't print. Ask the cashier to sign in.",
    });
    h.station.setPrintStation(printingStation());
    // The catalog build never read the menu: nothing to check the lines against, and no order.
    const catalog = await import('./catalog');
    catalog.forgetCatalogSourcesForTests();
    h.state.clearCatalogMapsForTests();
    h.layer.bridge.connection().exec('ALTER TABLE menuItems RENAME TO menuItems_away');
    h.layer.cache.invalidateCache('menu');
    expect((await h.ask('create_order', { waiter: ABEBE, input: orderInput('b') })).body).toEqual({
      error: 'station_not_ready',
      message: "The cashier can't read its menu right now. Try again in a moment.",
      extra: null,
    });
    h.layer.bridge.connection().exec('ALTER TABLE menuItems_away RENAME TO menuItems');
    // A menu read as truly empty refuses the line itself.
    h.layer.setOnline(false);
    h.layer.bridge.connection().exec('DELETE FROM menuItems');
    h.layer.cache.invalidateCache('menu');
    h.setMenu([]);
    expect((await h.ask('create_order', { waiter: ABEBE, input: orderInput('c') })).body.error).toBe('menu_changed');
    expect(localOrders()).toEqual([]);
  });

  it('gives a repeated id one order, joining repeats in flight by letter case and blanks', async () => {
    h.station.setPrintStation(printingStation());
    const id = 'b2c4f9d6-9a1e-4f7a-8d55-3c1c2f0e7a10';
    const answers = await Promise.all([
      h.ask('create_order', { waiter: ABEBE, input: orderInput(id.toUpperCase()) }),
      h.ask('create_order', { waiter: ABEBE, input: orderInput(`  ${id} `) }),
      h.ask('create_order', { waiter: ABEBE, input: orderInput('Table-4 round 2') }),
      h.ask('create_order', { waiter: ABEBE, input: orderInput(' table-4 ROUND 2') }),
    ]);
    expect(answers.map((a) => a.ok)).toEqual([true, true, true, true]);
    expect(answers[0].body.order.id).toBe(id);
    expect(answers[1].body.order.id).toBe(id);
    expect(answers[2].body.order.id).toBe(answers[3].body.order.id);
    // The same non-UUID id later (a phone retrying after the till restarted) is replayed too.
    const again = await h.ask('create_order', { waiter: ABEBE, input: orderInput('TABLE-4 round 2') });
    expect(again.body.order.id).toBe(answers[2].body.order.id);
    expect(localOrders()).toHaveLength(2);
  });

  it('never hands one waiter another waiter\'s order for an equal id', async () => {
    h.station.setPrintStation(printingStation());
    const uuid = '0f8e3a52-77b1-4c3e-9d0a-5b6c7d8e9f01';
    for (const clientId of ['shared-id', uuid]) {
      const [first, second] = await Promise.all([
        h.ask('create_order', { waiter: ABEBE, input: orderInput(clientId) }),
        h.ask('create_order', { waiter: SARA, input: orderInput(clientId) }),
      ]);
      expect(localOrders('id = ?', first.body.order.id)[0].waiter_id).toBe('user-abebe');
      expect(second).toMatchObject({
        ok: false,
        status: 409,
        body: { error: 'invalid_request', message: 'That order id is already in use. Please send the order again.' },
      });
      // The owner asking again gets the stored order.
      const mine = await h.ask('create_order', { waiter: ABEBE, input: orderInput(clientId) });
      expect(mine.body.order.id).toBe(first.body.order.id);
    }
    expect(localOrders().map((o) => o.waiter_id)).toEqual(['user-abebe', 'user-abebe']);
  });

  it("keeps the orders service's own refusals", async () => {
    h.station.setPrintStation(printingStation());
    await h.settings.writeSetting('force_table_selection', 'true');
    const a = await h.ask('create_order', { waiter: ABEBE, input: orderInput('no-table', { table_number: '   ' }) });
    expect(a).toMatchObject({ ok: false, status: 400, body: { error: 'table_required' } });
  });
});

describe('requests the hub gave up on', () => {
  const HUB_GAVE_UP = { error: 'station_not_ready', message: 'The cashier app did not respond. Make sure it is open.', extra: null };
  let nextGiven = 1;

  // A request as the hub sends it, with the moment its wait ends.
  function sendBy(kind: string, payload: unknown, waitEndsAt: unknown): string {
    const reqId = `given${String(nextGiven++).padStart(11, '0')}`;
    h.send('lan://request', { req_id: reqId, kind, payload, wait_ends_at_ms: waitEndsAt });
    return reqId;
  }

  async function answerTo(reqId: string) {
    await vi.waitFor(() => expect(h.answersTo(reqId)).toHaveLength(1), { timeout: 30_000, interval: 5 });
    return h.answersTo(reqId)[0];
  }

  const additions = () => h.layer.bridge.connection().prepare('SELECT id FROM itemAdditions').all();

  it('carries out nothing that arrives after the wait ended, and everything that arrives in time', async () => {
    const s = printingStation();
    h.station.setPrintStation(s);
    const base = await h.ask('create_order', { waiter: ABEBE, input: orderInput('base-order') });
    const orderId = base.body.order.id as string;
    const now = h.timers.now();
    const cases: [string, string, unknown, unknown, boolean][] = [
      ['create_order', 'new order, wait over', { waiter: ABEBE, input: orderInput('late-1') }, now, false],
      ['create_order', 'new order, long over', { waiter: ABEBE, input: orderInput('late-2') }, now - 60_000, false],
      ['add_items', 'addition, wait over', { waiter: ABEBE, order_id: orderId, input: { client_request_id: 'late-add', items: [line('item-tea')] } }, now, false],
      ['my_orders', 'a read, wait over', { waiter_id: 'user-abebe' }, now - 1, false],
      ['create_order', 'new order in time', { waiter: ABEBE, input: orderInput('in-time') }, now + 1, true],
      ['add_items', 'addition in time', { waiter: ABEBE, order_id: orderId, input: { client_request_id: 'in-time-add', items: [line('item-tea')] } }, now + 15_000, true],
      // A hub that sends no usable moment is waited for as before.
      ['create_order', 'no moment sent', { waiter: ABEBE, input: orderInput('no-moment') }, 'soon', true],
    ];
    for (const [kind, what, payload, at, carried] of cases) {
      const a = await answerTo(sendBy(kind, payload, at));
      if (carried) expect(a.ok, what).toBe(true);
      else expect({ ok: a.ok, status: a.status, body: a.body }, what).toEqual({ ok: false, status: 503, body: HUB_GAVE_UP });
    }
    expect(localOrders().map((o) => o.client_order_id).sort()).toEqual(['base-order', 'in-time', 'no-moment']);
    expect(additions()).toEqual([{ id: 'in-time-add' }]);
    expect(s.printOrder).toHaveBeenCalledTimes(3);
  });

  it('drops an order that waited in a queue past the wait, and the retry with its id creates it once', async () => {
    const s = printingStation();
    h.station.setPrintStation(s);
    const { serialized } = await import('../services/orderCommon');
    const { withOrderLock } = await import('../services/orderRows');
    const { getOrderNumberHighWater } = await import('../services/orderNumbering');
    const uuid = 'c0ffee00-1234-4abc-9def-00000000aa01';
    // Held: the queue every new order waits in, or the lock of the order itself.
    const holds: [string, string, (gate: Promise<void>) => void, () => void | Promise<void>][] = [
      ['the creation queue', 'queued-1', (gate) => void serialized('orders:create', () => gate), () => undefined],
      [
        "the order's lock",
        uuid,
        (gate) => void withOrderLock(uuid, () => gate),
        async () => {
          // Past numbering: only the check inside the lock is left.
          const before = getOrderNumberHighWater();
          await vi.waitFor(() => expect(getOrderNumberHighWater()).toBeGreaterThan(before), { timeout: 30_000, interval: 5 });
        },
      ],
    ];
    for (const [held, clientId, hold, reachedHold] of holds) {
      const gate = deferred<void>();
      hold(gate.promise);
      const waitsFor = reachedHold();
      const reqId = sendBy('create_order', { waiter: ABEBE, input: orderInput(clientId) }, h.timers.now() + 15_000);
      await waitsFor;
      h.timers.advance(15_000);
      gate.resolve();
      const a = await answerTo(reqId);
      expect({ ok: a.ok, status: a.status, body: a.body }, held).toEqual({ ok: false, status: 503, body: HUB_GAVE_UP });
      expect(localOrders("json_extract(raw_json, '$.client_order_id') = ?", clientId), held).toEqual([]);
      const retry = await answerTo(sendBy('create_order', { waiter: ABEBE, input: orderInput(clientId) }, h.timers.now() + 15_000));
      expect(retry.ok, held).toBe(true);
      expect(localOrders("json_extract(raw_json, '$.client_order_id') = ?", clientId).map((o) => o.id), held).toEqual([retry.body.order.id]);
    }
    expect(s.printOrder).toHaveBeenCalledTimes(2);
  });

  it('drops an addition that waited for its order past the wait', async () => {
    h.station.setPrintStation(printingStation());
    const { withOrderLock } = await import('../services/orderRows');
    const base = await h.ask('create_order', { waiter: ABEBE, input: orderInput('add-base') });
    const orderId = base.body.order.id as string;
    const gate = deferred<void>();
    void withOrderLock(orderId, () => gate.promise);
    const body = { waiter: ABEBE, order_id: orderId, input: { client_request_id: 'held-add', items: [line('item-tea')] } };
    const reqId = sendBy('add_items', body, h.timers.now() + 15_000);
    h.timers.advance(15_000);
    gate.resolve();
    expect((await answerTo(reqId)).body).toEqual(HUB_GAVE_UP);
    expect(additions()).toEqual([]);
    expect(localOrders('id = ?', orderId)[0].items).toHaveLength(1);
    const retry = await answerTo(sendBy('add_items', body, h.timers.now() + 15_000));
    expect(retry.body.added_total).toBe(25);
    expect(additions()).toEqual([{ id: 'held-add' }]);
  });

  it('answers with what it wrote when the wait ends after the write, and the retry gets the stored order', async () => {
    const s = printingStation();
    h.station.setPrintStation(s);
    // The wait ends just after the order is written.
    const late = () => h.timers.advance(15_000);
    window.addEventListener('cashier:refresh-dashboard', late, { once: true });
    const first = await answerTo(sendBy('create_order', { waiter: ABEBE, input: orderInput('written-1') }, h.timers.now() + 15_000));
    expect(first.ok).toBe(true);
    const [stored] = localOrders("json_extract(raw_json, '$.client_order_id') = ?", 'written-1');
    expect(first.body.order.id).toBe(stored.id);
    const retry = await answerTo(sendBy('create_order', { waiter: ABEBE, input: orderInput('WRITTEN-1') }, h.timers.now() + 15_000));
    expect(retry.body.order).toEqual(first.body.order);
    expect(localOrders("json_extract(raw_json, '$.client_order_id') = ?", 'written-1')).toHaveLength(1);
  });

  it('lets a retry that joins the first attempt in flight keep it alive until its own wait ends', async () => {
    h.station.setPrintStation(printingStation());
    const { serialized } = await import('../services/orderCommon');
    const gate = deferred<void>();
    void serialized('orders:create', () => gate.promise);
    const first = sendBy('create_order', { waiter: ABEBE, input: orderInput('joined-1') }, h.timers.now() + 15_000);
    h.timers.advance(10_000);
    const retry = sendBy('create_order', { waiter: ABEBE, input: orderInput('joined-1') }, h.timers.now() + 15_000);
    h.timers.advance(10_000);
    gate.resolve();
    const [a, b] = [await answerTo(first), await answerTo(retry)];
    expect([a.ok, b.ok]).toEqual([true, true]);
    expect(b.body.order.id).toBe(a.body.order.id);
    expect(localOrders("json_extract(raw_json, '$.client_order_id') = ?", 'joined-1')).toHaveLength(1);
  });
});

describe('added items', () => {
  async function placed(waiter = ABEBE, clientId = 'base-order') {
    const a = await h.ask('create_order', { waiter, input: orderInput(clientId) });
    return a.body.order.id as string;
  }

  it('adds to the own order only while it is open, keeping the service\'s refusals', async () => {
    h.station.setPrintStation(printingStation());
    const mine = await placed();
    const saras = await placed(SARA, 'saras-order');
    const add = (orderId: unknown, requestId: unknown, items: unknown = [line('item-tea', 2)], waiter = ABEBE) =>
      h.ask('add_items', { waiter, order_id: orderId, input: { client_request_id: requestId, items } });

    const ok = await add(mine, 'add-1');
    expect(ok.body).toMatchObject({ added_total: 50, print: 'queued' });
    expect(ok.body.order.items.map((i: any) => [i.menu_item_id, i.quantity])).toEqual([
      ['item-macchiato', 2],
      ['item-tea', 2],
    ]);
    expect((await add(saras, 'add-2')).body).toEqual({ error: 'not_your_order', message: 'You can only add items to your own orders', extra: null });
    expect((await add('no-such-order', 'add-3')).status).toBe(404);
    expect((await add(mine, 'add-4', [])).body.message).toBe('Add at least one item');
    // The same request id on another order of the same waiter is the service's conflict.
    const other = await placed(ABEBE, 'second-order');
    const reused = await add(other, 'add-1');
    expect([reused.status, reused.body.message]).toEqual([409, 'This addition id belongs to another order.']);
    h.layer.bridge.connection().prepare(`UPDATE orders SET raw_json = json_set(raw_json, '$.payment_status', 'paid') WHERE id = ?`).run(mine);
    expect((await add(mine, 'add-5')).body).toMatchObject({ error: 'order_closed' });
    expect(localOrders('id = ?', other)[0].items).toHaveLength(1);
  });

  it('joins an addition repeated in flight, but not the same id sent for two orders', async () => {
    h.station.setPrintStation(printingStation());
    const first = await placed(ABEBE, 'o-1');
    const second = await placed(ABEBE, 'o-2');
    const body = (orderId: string) => ({ waiter: ABEBE, order_id: orderId, input: { client_request_id: ' r-9 ', items: [line('item-tea')] } });
    const [a, b] = await Promise.all([h.ask('add_items', body(first)), h.ask('add_items', body(first))]);
    expect([a.ok, b.ok]).toEqual([true, true]);
    expect(a.body).toEqual(b.body);
    // The second order is not answered with the first one's addition.
    const c = await h.ask('add_items', body(second));
    expect([c.ok, c.status, c.body.error]).toEqual([false, 409, 'invalid_request']);
    // Sent for two fresh orders at the same moment: one addition row, the other refused.
    const third = await placed(ABEBE, 'o-3');
    const fourth = await placed(ABEBE, 'o-4');
    const both = (orderId: string) => ({ waiter: ABEBE, order_id: orderId, input: { client_request_id: 'r-10', items: [line('item-tea')] } });
    const [d, e] = await Promise.all([h.ask('add_items', both(third)), h.ask('add_items', both(fourth))]);
    expect([d.ok, e.ok, e.status]).toEqual([true, false, 409]);
    expect(localOrders('id = ?', fourth)[0].items).toHaveLength(1);
    expect(h.layer.bridge.connection().prepare(`SELECT order_id FROM itemAdditions WHERE id = 'r-10'`).all()).toEqual([{ order_id: third }]);
    expect(localOrders('id = ?', first)[0].items.find((i: any) => i.menu_item_id === 'item-tea').quantity).toBe(1);
    expect(localOrders('id = ?', second)[0].items).toHaveLength(1);
  });

  it('watches the addition print, pass by pass, and gives up after the eighth', async () => {
    let printNow = false;
    const s = printingStation(async () => true, async () => {
      if (printNow) h.layer.bridge.connection().prepare(`UPDATE itemAdditions SET printed = 1, raw_json = json_set(raw_json, '$.printed', 1)`).run();
    });
    h.station.setPrintStation(s);
    const orderId = await placed();
    await h.ask('add_items', { waiter: ABEBE, order_id: orderId, input: { client_request_id: 'p-1', items: [line('item-tea')] } });
    // One pass, then the 1 s wait before the next.
    const nextPass = async () => {
      await vi.waitFor(() => expect(h.timers.pending()).toHaveLength(1));
      h.timers.advance(1_000);
    };
    await vi.waitFor(() => expect(s.printAdditions).toHaveBeenCalledTimes(1));
    await nextPass();
    await vi.waitFor(() => expect(s.printAdditions).toHaveBeenCalledTimes(2));
    printNow = true;
    await nextPass();
    await h.waitForEmit('order_printed', 2);
    expect(s.printAdditions).toHaveBeenCalledTimes(3);

    printNow = false;
    await h.ask('add_items', { waiter: ABEBE, order_id: orderId, input: { client_request_id: 'p-2', items: [line('item-tea')] } });
    for (let pass = 1; pass < 8; pass++) await nextPass();
    expect(await h.waitForEmit('print_failed')).toEqual([{ type: 'print_failed', order_id: orderId, message: "Printer didn't respond" }]);
    expect(s.printAdditions).toHaveBeenCalledTimes(11);
    expect(h.timers.pending()).toHaveLength(0);
  });
});

describe("a waiter's orders", () => {
  const at = (y: number, m: number, d: number, hour: number) => new Date(y, m - 1, d, hour, 0, 0).toISOString();

  async function seed() {
    const rows: [string, string, Record<string, unknown>][] = [
      ['too-old', at(2024, 6, 15, 5), { waiter_id: 'user-abebe' }],
      ['first-day', at(2024, 6, 15, 7), { waiter_id: 'user-abebe', is_printed: 1 }],
      ['made-by', at(2024, 7, 1, 9), { created_by_id: 'user-abebe', meta: { is_printed: true }, notes: 'no sugar' }],
      ['saras', at(2024, 7, 10, 9), { waiter_id: 'user-sara' }],
      ['late-night', at(2024, 7, 16, 5), { waiter_id: 'user-abebe', status: 'preparing' }],
      ['next-day', at(2024, 7, 16, 6), { waiter_id: 'user-abebe' }],
    ];
    for (const [id, created_at, extra] of rows) {
      await h.layer.rows.upsertRow('orders', { id, created_at, status: 'pending', items: [], total_amount: '12.5', ...extra });
    }
  }
  const ids = (a: { body: { orders: { id: string }[] } }) => a.body.orders.map((o) => o.id);

  it('lists at most the 31 days that end with the last asked day, newest first', async () => {
    await seed();
    const a = await h.ask('my_orders', { waiter_id: 'user-abebe', date: null, from: '2024-05-01', to: '2024-07-15' });
    expect(ids(a)).toEqual(['late-night', 'made-by', 'first-day']);
    const [late, madeBy, first] = a.body.orders as any[];
    expect(first).toMatchObject({ print_status: 'printed', can_add_items: true, notes: null, department_count: 1, total_amount: 12.5 });
    expect(madeBy).toMatchObject({ print_status: 'printed', notes: 'no sugar' });
    expect(late).toMatchObject({ can_add_items: false });
    expect(late).not.toHaveProperty('print_status');
    // No usable day: the current business day (the clock reads 15 July, noon).
    expect(ids(await h.ask('my_orders', { waiter_id: 'user-abebe', date: '15/07/2024', from: 7, to: null }))).toEqual(['late-night']);
    expect(ids(await h.ask('my_orders', { waiter_id: 'user-abebe', date: '2024-07-01' }))).toEqual(['made-by']);
  });

  it("keeps to the role's look-back", async () => {
    await seed();
    await h.settings.writeSetting('role_history_lookback', JSON.stringify({ cafe_waiter: 13 }));
    const a = await h.ask('my_orders', { waiter_id: 'user-abebe', from: '2024-06-01', to: '2024-07-15' });
    expect(ids(a)).toEqual(['late-night']);
    await h.settings.writeSetting('role_history_lookback', JSON.stringify({ cafe_waiter: -3 }));
    expect(ids(await h.ask('my_orders', { waiter_id: 'user-abebe', from: '2024-06-01', to: '2024-07-15' }))).toEqual(['late-night']);
  });
});

describe('PIN sign-in', () => {
  it('answers the waiter, refuses a wrong PIN and slows guessing down without locking the till out', async () => {
    let now = Date.parse('2026-01-05T09:00:00Z');
    h.layer.guard.setSignInClock(() => now);
    expect((await h.ask('verify_pin', { user_id: 'user-sara', pin: '4444' })).body).toEqual(SARA);
    expect((await h.ask('verify_pin', { user_id: 'user-cashier', pin: '2222' })).body).toMatchObject({ error: 'invalid_pin', message: 'Wrong PIN' });
    for (let n = 0; n < 4; n++) {
      const a = await h.ask('verify_pin', { user_id: 'user-sara', pin: `90${n}0` });
      expect(a.body.error).toBe('invalid_pin');
      now += h.layer.guard.phoneBlockAfter(n + 1);
    }
    const a = await h.ask('verify_pin', { user_id: 'user-sara', pin: '9050' });
    expect(a.status).toBe(401);
    const held = await h.ask('verify_pin', { user_id: 'user-sara', pin: '4444' });
    expect(held).toMatchObject({ ok: false, status: 429, body: { error: 'too_many_attempts', message: 'Too many wrong PINs. Wait a few minutes and try again.', extra: { retry_after: 2 } } });
    expect((await h.layer.guard.checkSignIn(h.layer.guard.guardKey('user-sara', 'sara'))).allowed).toBe(true);
    // A phone the hub saw no wrong PIN from is not held by others' guesses; a wrong PIN from it
    // is still refused as wrong and counted.
    expect((await h.ask('verify_pin', { user_id: 'user-sara', pin: '9060', clean_phone: true })).body).toMatchObject({ error: 'invalid_pin' });
    expect((await h.ask('verify_pin', { user_id: 'user-sara', pin: '4444', clean_phone: 'yes' })).status).toBe(429);
    expect((await h.ask('verify_pin', { user_id: 'user-sara', pin: '4444', clean_phone: true })).body).toEqual(SARA);
    expect((await h.ask('verify_pin', { user_id: 'user-sara', pin: '9070' })).status).toBe(401);
    now += h.layer.guard.phoneBlockAfter(1);
    expect((await h.ask('verify_pin', { user_id: 'user-sara', pin: '4444' })).body).toEqual(SARA);
  });
});
