// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The settings service against a real devcloud process and a real SQLite file.
import Database from 'better-sqlite3';
import bcrypt from 'bcryptjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let mod: typeof import('./settings');

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  mod = await import('./settings');
  mod.settingsTimeouts.shortFetchMs = 400;
  layer.api.api.defaults.timeout = 2_000;
  await cloud.clearLog();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  layer?.dispose();
});

const settings = () => layer.registry.services.settings;

function token() {
  return layer.enrollment.getDeviceToken()!;
}

async function adminPut(key: string, value: unknown) {
  const res = await cloud.api('PUT', `/settings/system/${key}`, { token: token(), body: { user_id: 'user-admin', value } });
  expect(res.status, JSON.stringify(res.body)).toBe(200);
}

async function setPrinterPassword(password: string) {
  const res = await cloud.api('PUT', '/settings/system/printer-password', {
    token: token(),
    body: { user_id: 'user-admin', printer_password: password },
  });
  expect(res.status).toBe(200);
}

async function requestsTo(path: string) {
  return (await cloud.log()).filter((e) => e.method !== 'OPTIONS' && e.path === `/api${path}`);
}

function localSetting(key: string): string | undefined {
  const row = layer.bridge.connection().prepare('SELECT value FROM systemSettings WHERE key = ?').get(key) as { value: string } | undefined;
  return row?.value;
}

function setLocal(key: string, value: string) {
  layer.bridge
    .connection()
    .prepare('INSERT INTO systemSettings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value')
    .run(key, value);
}

describe('payment methods', () => {
  it('stores the cloud list, answers it for five minutes, then asks again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-01T08:00:00Z'));
    const res = await settings().getPaymentMethods();
    const methods = res.data.data!.payment_methods;
    expect(methods.map((m) => m.name)).toEqual(['cash', 'telebirr', 'cbe']);
    expect(methods.find((m) => m.name === 'telebirr')).toMatchObject({
      display_name: 'Telebirr',
      is_active: true,
      verification_provider: 'telebirr',
      verification_config: { account_number: '0911000000' },
    });
    const rows = layer.bridge.connection().prepare('SELECT id, name, is_active, synced FROM paymentMethods ORDER BY id').all();
    expect(rows).toEqual([
      { id: 'pm-cash', name: 'cash', is_active: 1, synced: 1 },
      { id: 'pm-cbe', name: 'cbe', is_active: 1, synced: 1 },
      { id: 'pm-telebirr', name: 'telebirr', is_active: 1, synced: 1 },
    ]);
    vi.setSystemTime(new Date('2026-03-01T08:05:00Z'));
    await settings().getPaymentMethods();
    expect(await requestsTo('/settings/payment-methods')).toHaveLength(1);
    vi.setSystemTime(new Date('2026-03-01T08:05:00.001Z'));
    await settings().getPaymentMethods();
    expect(await requestsTo('/settings/payment-methods')).toHaveLength(2);
  });

  it('answers the stored methods offline and when the cloud fails', async () => {
    await settings().getPaymentMethods();
    for (const arrange of [() => layer.setOnline(false), () => cloud.fault({ path: '/api/settings/payment-methods', status: 500 })]) {
      layer.cache.clearCache();
      layer.setOnline(true);
      await arrange();
      const res = await settings().getPaymentMethods();
      expect(res.status).toBe(200);
      expect(res.data.data!.payment_methods.map((m) => m.id).sort()).toEqual(['pm-cash', 'pm-cbe', 'pm-telebirr']);
      expect(res.data.data!.payment_methods.find((m) => m.id === 'pm-cbe')!.verification_provider).toBe('cbe');
      await cloud.clearFaults();
    }
  });
});

describe('delivery lists', () => {
  const lists = [
    ['getCouriers', 'couriers_cache', '/settings/couriers', ['courier-yonas', 'courier-hana']],
    ['getPlaces', 'delivery_places_cache', '/settings/delivery-places', ['place-bole', 'place-kazanchis', 'place-piassa']],
    ['getDeliveryMethods', 'delivery_methods_cache', '/settings/delivery-methods', ['dm-own', 'dm-app']],
  ] as const;

  it.each(lists)('%s: kept in %s, answered from it offline, empty without it, never rejects', async (op, key, path, ids) => {
    const get = () => (settings()[op] as () => Promise<{ id: string }[]>)();
    expect((await get()).map((x) => x.id)).toEqual(ids);
    expect(JSON.parse(localSetting(key)!).map((x: { id: string }) => x.id)).toEqual(ids);
    await get();
    expect(await requestsTo(path)).toHaveLength(1);

    layer.cache.clearCache();
    layer.setOnline(false);
    expect((await get()).map((x) => x.id)).toEqual(ids);

    layer.cache.clearCache();
    layer.setOnline(true);
    await cloud.fault({ path: `/api${path}`, mode: 'hang' });
    expect((await get()).map((x) => x.id)).toEqual(ids);
    await cloud.clearFaults();

    layer.bridge.connection().prepare('DELETE FROM systemSettings WHERE key = ?').run(key);
    layer.cache.clearCache();
    await cloud.fault({ path: `/api${path}`, mode: 'down' });
    expect(await get()).toEqual([]);
  });

  it('answers places and delivery methods in their shapes, and the local copies', async () => {
    const places = await settings().getPlaces();
    expect(places[0]).toEqual({ id: 'place-bole', name: 'Bole', address_hint: 'Near Edna Mall' });
    expect(places[2].address_hint).toBeNull();
    const methods = await settings().getDeliveryMethods();
    expect(methods[1]).toMatchObject({
      id: 'dm-app',
      display_name: 'Delivery app',
      default_discount_percent: 10,
      item_discounts: { 'item-tibs': { type: 'fixed', value: 20 } },
    });
    layer.setOnline(false);
    expect((await settings().getLocalPlaces()).map((p) => p.name)).toEqual(['Bole', 'Kazanchis', 'Piassa']);
    expect((await settings().getLocalDeliveryMethods()).map((m) => m.display_name)).toEqual(['Own courier', 'Delivery app']);
  });
});

describe('flags and small settings', () => {
  const flags = [
    ['getTableSelectionSettings', 'force_table_selection', false, true],
    ['getReceiptSettings', 'enable_cashier_receipt', true, false],
    ['getOrganizationSettings', 'allow_cashier_manage_org_orders', true, false],
    ['getInventorySettings', 'allow_low_stock_orders', true, false],
  ] as const;

  it.each(flags)('%s: the cloud value %s while online, stored as text, the stored one offline', async (op, key, seeded, changed) => {
    const get = () => (settings()[op] as () => Promise<Record<string, boolean>>)();
    expect(await get()).toEqual({ [key]: seeded });
    expect(localSetting(key)).toBe(String(seeded));
    await adminPut(key, changed);
    expect(await get()).toEqual({ [key]: seeded });
    layer.cache.invalidateCache('settings');
    expect(await get()).toEqual({ [key]: changed });
    expect(localSetting(key)).toBe(String(changed));
    layer.cache.clearCache();
    layer.setOnline(false);
    expect(await get()).toEqual({ [key]: changed });
    setLocal(key, 'garbage');
    layer.cache.clearCache();
    expect(await get()).toEqual({ [key]: false });
  });

  it('defaults when nothing is stored and the cloud is out of reach', async () => {
    await cloud.fault({ mode: 'down' });
    expect(await settings().getTableSelectionSettings()).toEqual({ force_table_selection: false });
    expect(await settings().getReceiptSettings()).toEqual({ enable_cashier_receipt: false });
    expect(await settings().getOrganizationSettings()).toEqual({ allow_cashier_manage_org_orders: false });
    expect(await settings().getInventorySettings()).toEqual({ allow_low_stock_orders: true });
    expect(await settings().getWaiterSessionSettings()).toEqual({ waiter_logout_after_order: true, waiter_logout_delay_minutes: 0 });
  });

  it('keeps the waiter session settings, the delay a whole number from 0 to 60', async () => {
    await adminPut('waiter_logout_after_order', false);
    await adminPut('waiter_logout_delay_minutes', 15);
    expect(await settings().getWaiterSessionSettings()).toEqual({ waiter_logout_after_order: false, waiter_logout_delay_minutes: 15 });
    expect([localSetting('waiter_logout_after_order'), localSetting('waiter_logout_delay_minutes')]).toEqual(['false', '15']);
    layer.setOnline(false);
    const cases: [string | null, string | null, boolean, number][] = [
      ['false', '15', false, 15],
      ['true', '90', true, 60],
      ['anything', '-4', true, 0],
      [null, '7.6', true, 8],
      [null, 'x', true, 0],
    ];
    for (const [after, delay, wantAfter, wantDelay] of cases) {
      layer.bridge.connection().prepare("DELETE FROM systemSettings WHERE key LIKE 'waiter_logout%'").run();
      if (after !== null) setLocal('waiter_logout_after_order', after);
      if (delay !== null) setLocal('waiter_logout_delay_minutes', delay);
      layer.cache.clearCache();
      expect(await settings().getWaiterSessionSettings(), `${after} ${delay}`).toEqual({
        waiter_logout_after_order: wantAfter,
        waiter_logout_delay_minutes: wantDelay,
      });
    }
  });

  it('reads the local-only settings without failing', async () => {
    layer.setOnline(false);
    const cases: [string, string | null, () => Promise<unknown>, unknown][] = [
      ['organization_order_allowed_user_ids', '["u1", 2, "", null]', () => settings().getLocalOrganizationOrderAllowedUsers(), { user_ids: ['u1', '2'] }],
      ['organization_order_allowed_user_ids', '{"x":1}', () => settings().getLocalOrganizationOrderAllowedUsers(), { user_ids: [] }],
      ['organization_order_allowed_user_ids', null, () => settings().getLocalOrganizationOrderAllowedUsers(), { user_ids: [] }],
      ['customer_bill_config', '{"enabled":true,"copies":2}', () => settings().getLocalCustomerBillSettings(), { enabled: true, copies: 2 }],
      ['customer_bill_config', '[1,2]', () => settings().getLocalCustomerBillSettings(), {}],
      ['customer_bill_config', '{broken', () => settings().getLocalCustomerBillSettings(), {}],
      ['print_cancelled_order_tickets', 'true', () => settings().getLocalCancellationPrintSettings(), { print_cancelled_order_tickets: true }],
      ['print_cancelled_order_tickets', 'yes', () => settings().getLocalCancellationPrintSettings(), { print_cancelled_order_tickets: false }],
      ['role_history_lookback', '{"cashier":3,"waiter":"2","x":"y"}', () => settings().getLocalHistoryLookbackDays('cashier'), 3],
      ['role_history_lookback', '{"cashier":3,"waiter":"2"}', () => settings().getLocalHistoryLookbackDays('waiter'), 2],
      ['role_history_lookback', '{"cashier":3}', () => settings().getLocalHistoryLookbackDays('admin'), undefined],
      ['role_history_lookback', 'not json', () => settings().getLocalHistoryLookbackDays('cashier'), undefined],
    ];
    for (const [key, value, read, want] of cases) {
      layer.bridge.connection().prepare('DELETE FROM systemSettings WHERE key = ?').run(key);
      if (value !== null) setLocal(key, value);
      layer.cache.clearCache();
      expect(await read(), `${key}=${value}`).toEqual(want);
    }
    expect(await cloud.log()).toEqual([]);
  });
});

describe('printer profile and routing', () => {
  it('writes locally first and pushes online; a failed push is only logged', async () => {
    layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier' });
    const profile = { printers: [{ id: 'p1', name: 'Kitchen', address: 'tcp://10.0.0.5' }] };
    layer.setOnline(false);
    expect(await settings().updatePrinterProfileSettings(profile)).toEqual(profile);
    expect(JSON.parse(localSetting('printer_profile')!)).toEqual(profile);
    expect(await settings().getPrinterProfileSettings()).toEqual(profile);
    expect(await cloud.log()).toEqual([]);

    layer.setOnline(true);
    await settings().updatePrinterProfileSettings(profile);
    expect((await cloud.api('GET', '/settings/system/printer-profile', { token: token() })).body.data.printer_profile).toEqual(profile);
    await cloud.fault({ path: '/api/settings/system/printer-profile', method: 'PUT', status: 500 });
    expect(await settings().updatePrinterProfileSettings('not an object')).toEqual({});
    expect(localSetting('printer_profile')).toBe('{}');
    await cloud.clearFaults();
    expect(await settings().getPrinterProfileSettings()).toEqual(profile);
    expect(JSON.parse(localSetting('printer_profile')!)).toEqual(profile);
  });

  it('says whether the cloud answered the profile and whether it took a push', async () => {
    layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier' });
    const profile = { version: 1, printers: [{ id: 'p1', transport: 'tcp' }] };
    expect(await settings().pushBranchPrinterProfile(profile)).toBe(true);
    expect(await settings().fetchBranchPrinterProfile()).toEqual({ answered: true, profile });
    await cloud.fault({ path: '/api/settings/system/printer-profile', status: 503 });
    expect(await settings().pushBranchPrinterProfile({})).toBe(false);
    expect(localSetting('printer_profile')).toBe('{}');
    expect(await settings().fetchBranchPrinterProfile()).toEqual({ answered: false, profile: {} });
    expect(console.warn).toHaveBeenCalledWith('[settingsApi] Failed to fetch printer profile, using local cache:', expect.anything());
    await cloud.clearFaults();
    await cloud.fault({ path: '/api/settings/system/printer-profile', method: 'GET', status: 200, body: { status: 'success', data: { printer_profile: 'x' } } });
    expect(await settings().fetchBranchPrinterProfile()).toEqual({ answered: false, profile: {} });
    await cloud.clearFaults();
    layer.setOnline(false);
    expect(await settings().pushBranchPrinterProfile(profile)).toBe(false);
    expect(await settings().fetchBranchPrinterProfile()).toEqual({ answered: false, profile });
    layer.setOnline(true);
    await settings().updatePrinterProfileSettings({});
    expect(await settings().fetchBranchPrinterProfile()).toEqual({ answered: true, profile: {} });
  });

  it('keeps the routing in the cache until it is changed here', async () => {
    layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier' });
    expect(await settings().getPrinterRoutingSettings()).toEqual({});
    const routing = { kitchen: { printer: 'profile:p1' }, bar: 'profile:p2' };
    await cloud.api('PUT', '/settings/system/printer-routing', {
      token: token(),
      body: { user_id: 'user-admin', printer_department_routing: routing },
    });
    expect(await settings().getPrinterRoutingSettings()).toEqual({});
    expect((await requestsTo('/settings/system/printer-routing')).filter((e) => e.method === 'GET')).toHaveLength(1);
    const mine = { kitchen: { printer: 'profile:p3' } };
    await settings().updatePrinterRoutingSettings(mine);
    expect(await settings().getPrinterRoutingSettings()).toEqual(mine);
    await cloud.fault({ path: '/api/settings/system/printer-routing', status: 503 });
    layer.cache.clearCache();
    expect(await settings().getPrinterRoutingSettings()).toEqual(mine);
    layer.setOnline(false);
    setLocal('printer_department_routing', '[1]');
    layer.cache.clearCache();
    expect(await settings().getPrinterRoutingSettings()).toEqual({});
  });
});

describe('printer password', () => {
  it('reports its status, failing closed when the cloud cannot say', async () => {
    expect(await settings().getPrinterPasswordStatus()).toEqual({ is_set: false, determined: true });
    await setPrinterPassword('lock-42');
    expect(await settings().getPrinterPasswordStatus()).toEqual({ is_set: true, determined: true });
    await cloud.fault({ path: '/api/settings/system/printer-password', status: 500 });
    expect(await settings().getPrinterPasswordStatus()).toEqual({ is_set: true, determined: false });
    layer.setOnline(false);
    expect(await settings().getPrinterPasswordStatus()).toEqual({ is_set: false, determined: true });
    await settings().syncAllSystemSettings();
    setLocal('printer_settings_password', await bcrypt.hash('x', 4));
    expect(await settings().getPrinterPasswordStatus()).toEqual({ is_set: true, determined: true });
  });

  it('asks the cloud; the kept hash answers only when the cloud gave no answer, never against a refusal', async () => {
    await setPrinterPassword('lock-42');
    await settings().syncAllSystemSettings();
    expect(await bcrypt.compare('lock-42', localSetting('printer_settings_password')!)).toBe(true);
    expect(await settings().verifyPrinterPassword('lock-42')).toBe(true);
    expect(await settings().verifyPrinterPassword('wrong')).toBe(false);
    const [sent] = await requestsTo('/settings/system/printer-password/verify');
    expect(sent.body.printer_password).not.toBe('lock-42');

    const noAnswer = [{ mode: 'down' as const }, { mode: 'status' as const, status: 502 }, { mode: 'hang' as const }];
    layer.api.api.defaults.timeout = 400;
    for (const f of noAnswer) {
      await cloud.fault({ path: '/api/settings/system/printer-password/verify', ...f });
      expect(await settings().verifyPrinterPassword('lock-42'), f.mode).toBe(true);
      expect(await settings().verifyPrinterPassword('wrong'), f.mode).toBe(false);
      await cloud.clearFaults();
    }
    for (const status of [400, 401, 403]) {
      await cloud.fault({ path: '/api/settings/system/printer-password/verify', status, body: { status: 'error', message: 'No' } });
      const e = await settings().verifyPrinterPassword('lock-42').catch((x) => x);
      expect(e?.response?.status, String(status)).toBe(status);
      await cloud.clearFaults();
    }
    layer.setOnline(false);
    expect(await settings().verifyPrinterPassword('lock-42')).toBe(true);
    expect(await settings().verifyPrinterPassword(undefined)).toBe(false);
    layer.bridge.connection().prepare("DELETE FROM systemSettings WHERE key = 'printer_settings_password'").run();
    expect(await settings().verifyPrinterPassword('lock-42')).toBe(false);
  });
});

describe('the full pull of system settings', () => {
  it('stores every setting, sets the business-day hour and drops the cached settings', async () => {
    const day = await import('../data/businessDay');
    expect(await settings().getTableSelectionSettings()).toEqual({ force_table_selection: false });
    await adminPut('force_table_selection', true);
    await adminPut('business_day_start_hour', 4);
    expect(await settings().syncAllSystemSettings()).toMatchObject({ synced: true });
    expect(localSetting('business_day_start_hour')).toBe('4');
    expect(localSetting('role_history_lookback')).toBe('{"cashier":1,"cafe_waiter":1,"waiter":1}');
    expect(localSetting('organization_order_allowed_user_ids')).toBe('["user-admin","user-cashier"]');
    expect(day.getDayStartHour()).toBe(4);
    expect(localStorage.getItem('pos_day_start_hour')).toBe('4');
    layer.setOnline(false);
    expect(await settings().getTableSelectionSettings()).toEqual({ force_table_selection: true });
    expect(await settings().getLocalOrganizationOrderAllowedUsers()).toEqual({ user_ids: ['user-admin', 'user-cashier'] });
  });

  it('takes 6 when the cloud sends no hour, and the stored hour offline or when the cloud fails', async () => {
    const day = await import('../data/businessDay');
    const token = layer.enrollment.getDeviceToken()!;
    expect(token).toBeTruthy();
    await cloud.fault({ path: '/api/settings/system/all', status: 200, body: { status: 'success', data: { settings: { x: 'y' } } }, times: 1 });
    day.setDayStartHour(3);
    await settings().syncAllSystemSettings();
    expect(day.getDayStartHour()).toBe(6);
    expect(localSetting('x')).toBe('y');

    setLocal('business_day_start_hour', '2');
    await cloud.fault({ path: '/api/settings/system/all', status: 500, times: 1 });
    expect(await settings().syncAllSystemSettings()).toEqual({ synced: false, count: 0 });
    expect(day.getDayStartHour()).toBe(2);
    day.setDayStartHour(7);
    await cloud.fault({ path: '/api/settings/system/all', status: 200, body: { status: 'success', data: {} }, times: 1 });
    expect(await settings().syncAllSystemSettings()).toEqual({ synced: false, count: 0 });
    expect(day.getDayStartHour()).toBe(2);
    layer.setOnline(false);
    setLocal('business_day_start_hour', '5');
    await settings().syncAllSystemSettings();
    expect(day.getDayStartHour()).toBe(5);
    layer.bridge.connection().prepare("DELETE FROM systemSettings WHERE key = 'business_day_start_hour'").run();
    await settings().syncAllSystemSettings();
    expect(day.getDayStartHour()).toBe(5);
  });
});

describe('roles and the signed-in user', () => {
  it('stores the roles and answers them offline', async () => {
    const res = await settings().getRoles();
    expect(res.data.data!.roles.map((r) => r.name)).toEqual(['admin', 'cashier', 'cafe_waiter', 'waiter']);
    expect(layer.bridge.connection().prepare('SELECT count(*) AS n FROM roles WHERE synced = 1').get()).toEqual({ n: 4 });
    layer.cache.clearCache();
    layer.setOnline(false);
    expect((await settings().getRoles()).data.data!.roles.map((r) => r.display_name).sort()).toEqual([
      'Administrator',
      'Café waiter',
      'Cashier',
      'Waiter',
    ]);
    layer.cache.clearCache();
    layer.setOnline(true);
    await cloud.fault({ path: '/api/settings/roles', status: 500 });
    await expect(settings().getRoles()).rejects.toMatchObject({ response: { status: 500 } });
  });

  it("keeps the user's own settings and puts the cancel password hash in the user's row", async () => {
    expect(await settings().getCurrentUserSettings()).toBeNull();
    await layer.users.usersAdapter.getAll();
    const hash = await bcrypt.hash('void-7', 4);
    const cloudDb = new Database(cloud.dbFile);
    try {
      cloudDb.prepare("UPDATE users SET cancel_password = ? WHERE id = 'user-cashier'").run(hash);
    } finally {
      cloudDb.close();
    }
    layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier' });
    const s = await settings().getCurrentUserSettings();
    expect(s).toMatchObject({ user_id: 'user-cashier', role: 'cashier', history_lookback_days: 1 });
    expect(s).not.toHaveProperty('cancel_password');
    expect(JSON.parse(localSetting('current_user_settings')!)).toEqual(s);
    const row = layer.bridge.connection().prepare("SELECT cancel_password, raw_json FROM users WHERE id = 'user-cashier'").get() as {
      cancel_password: string;
      raw_json: string;
    };
    expect(row.cancel_password).toBe(hash);
    expect(JSON.parse(row.raw_json).cancel_password).toBe(hash);
    const [sent] = await requestsTo('/settings/current-user');
    expect(sent.query).toEqual({ user_id: 'user-cashier' });
    layer.setOnline(false);
    expect(await settings().getCurrentUserSettings()).toEqual(s);
    layer.session.setSessionUser({ id: 'user-admin', role: 'admin' });
    expect(await settings().getCurrentUserSettings()).toBeNull();
  });
});
