// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// An administrator's settings changes against a real devcloud: one system setting (stored, its
// cached copy dropped, the day-start hour applied at once; refused offline), payment methods
// created and edited (the key name fixed, no delete) and roles edited, each recorded in the
// change feed and refused for a cashier.
import { describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const settings = () => t.registry.services.settings;
const localSetting = (key: string) =>
  (t.bridge.connection().prepare('SELECT value FROM systemSettings WHERE key = ?').get(key) as { value: string } | undefined)?.value;
const cloudSetting = (key: string) =>
  t.cloudRows("SELECT data FROM records WHERE kind = 'system_settings' AND json_extract(data, '$.key') = ?", key).map((r) => JSON.parse(r.data).value)[0];
const changes = (type: string) => t.cloudRows('SELECT payload FROM change_events WHERE entity_type = ? ORDER BY seq', type).map((r) => JSON.parse(r.payload));

describe('updateSystemSetting', () => {
  it('stores the value in the cloud and here, drops the cached copy and applies the hour at once', async () => {
    expect((await settings().getTableSelectionSettings()).force_table_selection).toBe(false);
    await settings().updateSystemSetting('force_table_selection', true);
    expect(cloudSetting('force_table_selection')).toBe(true);
    expect(localSetting('force_table_selection')).toBe('true');
    t.setOnline(false);
    // The cached false is gone: the stored copy answers.
    expect((await settings().getTableSelectionSettings()).force_table_selection).toBe(true);
    t.setOnline(true);

    const day = await import('../data/businessDay');
    await settings().updateSystemSetting('business_day_start_hour', 9);
    expect(day.getDayStartHour()).toBe(9);
    expect(localSetting('business_day_start_hour')).toBe('9');
    await settings().updateSystemSetting('role_history_lookback', { cashier: 3, waiter: -1 });
    expect(JSON.parse(localSetting('role_history_lookback')!)).toEqual({ cashier: 3, waiter: -1 });
    expect(changes('system_setting').map((c) => c.key)).toEqual(expect.arrayContaining(['force_table_selection', 'business_day_start_hour']));
  });

  it('is refused offline and by the cloud for a bad value, leaving the stored copy alone', async () => {
    t.setOnline(false);
    await expect(settings().updateSystemSetting('force_table_selection', true)).rejects.toMatchObject({ message: 'Settings can only be changed while online.' });
    expect(localSetting('force_table_selection')).toBeUndefined();
    t.setOnline(true);
    await expect(settings().updateSystemSetting('business_day_start_hour', 30)).rejects.toThrow();
    expect(localSetting('business_day_start_hour')).toBeUndefined();
    expect(cloudSetting('business_day_start_hour')).toBe(6);
  });

  it.each([
    ['business_day_start_hour', 7.5, 'Business day start hour must be a whole hour from 0 to 23'],
    ['waiter_logout_delay_minutes', 61, 'Waiter sign-out delay must be a whole number of minutes from 0 to 60'],
    ['force_table_selection', 'yes', 'Table selection required must be on or off (true or false)'],
    ['organization_order_allowed_user_ids', 'user-cashier', 'Organization order access must be a list of user ids'],
    ['role_history_lookback', { cashier: 'two' }, 'Role history look-back must give each role a whole number of days (negative for no limit)'],
  ])('the cloud refuses %s = %j saying what it takes', async (key, value, message) => {
    const { failureMessage } = await import('../data/apiClient');
    const refused = await settings().updateSystemSetting(key, value).catch((e) => e);
    expect(failureMessage(refused)).toBe(message);
    expect(localSetting(key)).toBeUndefined();
  });
});

describe('payment methods and roles', () => {
  it('creates a method once per change id, edits it, deactivates it and keeps its key name', async () => {
    t.loseNextAnswer('/settings/payment-methods');
    await settings().createPaymentMethod(
      { name: 'awash', display_name: 'Awash Bank', description: 'Transfer', verification_provider: 'abyssinia', verification_config: { pay_to: 'Café', account_number: '0133' } },
      { id: 'pm-awash', changeId: 'c-awash' },
    );
    expect(t.cloudRows("SELECT id FROM records WHERE kind = 'payment_methods' AND id = 'pm-awash'")).toHaveLength(1);
    const offered = (await settings().getPaymentMethods()).data.data!.payment_methods;
    expect(offered.find((m) => m.id === 'pm-awash')).toMatchObject({ name: 'awash', display_name: 'Awash Bank', is_active: true, verification_provider: 'abyssinia' });

    await settings().updatePaymentMethod('pm-awash', { name: 'renamed', display_name: 'Awash', is_active: false, verification_provider: null });
    const after = (await settings().getPaymentMethods()).data.data!.payment_methods.find((m) => m.id === 'pm-awash');
    expect(after).toMatchObject({ name: 'awash', display_name: 'Awash', is_active: false, verification_provider: null });
    expect(changes('payment_method').map((c) => c.id).filter((id) => id === 'pm-awash')).toEqual(['pm-awash', 'pm-awash']);
  });

  it.each([
    ['a duplicate key name', { name: 'cash', display_name: 'Cash again' }, 409],
    ['an upper-case key name', { name: 'Cash2', display_name: 'Cash 2' }, 400],
    ['no display name', { name: 'voucher', display_name: ' ' }, 400],
    ['an unknown provider', { name: 'voucher', display_name: 'Voucher', verification_provider: 'paypal' }, 400],
  ])('refuses %s', async (_label, fields, status) => {
    await expect(settings().createPaymentMethod(fields)).rejects.toMatchObject({ response: { status } });
  });

  it('edits a role, recorded as a role change, and refuses a cashier', async () => {
    const before = changes('role').length;
    await settings().updateRole('role-cashier', { display_name: 'Head cashier', description: 'Runs the counter' });
    const roles = (await settings().getRoles()).data.data!.roles;
    expect(roles.find((r) => r.id === 'role-cashier')).toMatchObject({ name: 'cashier', display_name: 'Head cashier', description: 'Runs the counter' });
    expect(changes('role').slice(before).map((c) => c.id)).toEqual(['role-cashier']);
    t.signIn('cashier');
    await expect(settings().updateRole('role-cashier', { display_name: 'Me' })).rejects.toMatchObject({ response: { status: 403 } });
    await expect(settings().createPaymentMethod({ name: 'x', display_name: 'X' })).rejects.toMatchObject({ response: { status: 403 } });
  });
});
