// Branch settings: payment methods, delivery lists, roles, the signed-in user's own settings and
// the system settings (one record per key), with the printer profile, routing and password.
import { STAFF_ROLES, actingUserOf, requireActing } from '../acting.ts';
import { HttpError, isObject } from '../http.ts';
import { allSettings, deleteSetting, getSetting, listRecords, putSetting } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';
import { ADMIN_ROLES, checkSecret, hashSecret } from '../users.ts';

export const PRINTER_PASSWORD_KEY = 'printer_settings_password';
const MIN_PRINTER_PASSWORD = 4;
const MAX_SETTING_BYTES = 64 * 1024;

// Keys an administrator may set through the generic route; each with the check of its value and
// the refusal a person reads when the value fails it.
const flagRule = (label: string): [(v: unknown) => boolean, string] => [(v) => typeof v === 'boolean', `${label} must be on or off (true or false)`];
const wholeRule = (label: string, unit: string, min: number, max: number): [(v: unknown) => boolean, string] => [
  (v) => Number.isInteger(v) && (v as number) >= min && (v as number) <= max,
  `${label} must be a whole ${unit} from ${min} to ${max}`,
];
const SETTING_CHECKS: Record<string, [(v: unknown) => boolean, string]> = {
  business_day_start_hour: wholeRule('Business day start hour', 'hour', 0, 23),
  force_table_selection: flagRule('Table selection required'),
  waiter_logout_after_order: flagRule('Waiter sign-out after each order'),
  waiter_logout_delay_minutes: wholeRule('Waiter sign-out delay', 'number of minutes', 0, 60),
  allow_low_stock_orders: flagRule('Orders on low stock'),
  enable_cashier_receipt: flagRule('Receipt preview for cashiers'),
  allow_cashier_manage_org_orders: flagRule('Cashiers managing organization orders'),
  organization_order_allowed_user_ids: [(v) => Array.isArray(v) && v.every((x) => typeof x === 'string'), 'Organization order access must be a list of user ids'],
  print_cancelled_order_tickets: flagRule('Cancelled-order tickets'),
  cashier_orders_shared: flagRule("Cashiers seeing each other's orders"),
  role_history_lookback: [
    (v) => isObject(v) && Object.values(v).every((n) => Number.isInteger(n)),
    'Role history look-back must give each role a whole number of days (negative for no limit)',
  ],
  customer_bill_config: [isObject, 'Customer bill settings must be an object'],
  pos_order_number_reset_at: [(v) => typeof v === 'string' && !Number.isNaN(Date.parse(v)), 'Order number reset time must be a date and time'],
};

// The settings every till of the business reads; absent ones are not sent.
function systemSettings(ctx: RouteContext): Record<string, unknown> {
  return allSettings(ctx.store, ctx.device.business_id);
}

function setting(ctx: RouteContext, key: string): unknown {
  return getSetting(ctx.store, ctx.device.business_id, key);
}

function ok(data: Record<string, unknown>) {
  return { body: { status: 'success', data } };
}

function flag(v: unknown, fallback: boolean): boolean {
  return typeof v === 'boolean' ? v : fallback;
}

function objectOrEmpty(v: unknown): Record<string, unknown> {
  return isObject(v) ? v : {};
}

function bodyMember(ctx: RouteContext, name: string): unknown {
  return isObject(ctx.body) ? ctx.body[name] : undefined;
}

function requireSize(value: unknown, label: string): void {
  if (JSON.stringify(value ?? null).length > MAX_SETTING_BYTES) throw new HttpError(400, `${label} is too large`);
}

function list(ctx: RouteContext, kind: string) {
  return listRecords(ctx.store, ctx.device.business_id, kind);
}

export function registerSettings(router: Router): void {
  router.get('/api/settings/payment-methods', (ctx) => ok({ payment_methods: list(ctx, 'payment_methods') }));
  router.get('/api/settings/couriers', (ctx) => ok({ couriers: list(ctx, 'couriers') }));
  router.get('/api/settings/delivery-places', (ctx) => ok({ places: list(ctx, 'delivery_places') }));
  router.get('/api/settings/delivery-methods', (ctx) => ok({ delivery_methods: list(ctx, 'delivery_methods') }));
  router.get('/api/settings/roles', (ctx) => ok({ roles: list(ctx, 'roles') }));

  // The settings of one user of this business (the till names the signed-in user).
  router.get('/api/settings/current-user', (ctx) => {
    const who = actingUserOf(ctx, ctx.query.get('user_id'));
    if (!who || who.is_active !== 1) throw new HttpError(404, 'User not found');
    const lookback = objectOrEmpty(setting(ctx, 'role_history_lookback'))[who.role];
    return ok({
      settings: {
        user_id: who.id,
        role: who.role,
        cancel_password: who.cancel_password,
        history_lookback_days: typeof lookback === 'number' ? lookback : null,
      },
    });
  });

  router.get('/api/settings/system/all', (ctx) => ok({ settings: systemSettings(ctx) }));
  router.get('/api/settings/system/table-selection', (ctx) =>
    ok({ force_table_selection: flag(setting(ctx, 'force_table_selection'), false) }),
  );
  router.get('/api/settings/system/waiter-session', (ctx) =>
    ok({
      waiter_logout_after_order: flag(setting(ctx, 'waiter_logout_after_order'), true),
      waiter_logout_delay_minutes: Number(setting(ctx, 'waiter_logout_delay_minutes') ?? 0),
    }),
  );
  router.get('/api/settings/system/inventory', (ctx) => ok({ allow_low_stock_orders: flag(setting(ctx, 'allow_low_stock_orders'), true) }));
  router.get('/api/settings/system/receipt', (ctx) => ok({ enable_cashier_receipt: flag(setting(ctx, 'enable_cashier_receipt'), false) }));
  router.get('/api/settings/system/organizations', (ctx) =>
    ok({ allow_cashier_manage_org_orders: flag(setting(ctx, 'allow_cashier_manage_org_orders'), false) }),
  );
  router.get('/api/settings/system/customer-bill', (ctx) => ok({ customer_bill: objectOrEmpty(setting(ctx, 'customer_bill_config')) }));

  router.get('/api/settings/system/printer-profile', (ctx) => ok({ printer_profile: objectOrEmpty(setting(ctx, 'printer_profile')) }));
  router.put('/api/settings/system/printer-profile', (ctx) => {
    requireActing(ctx, STAFF_ROLES, 'Only cashiers and administrators may change printer settings');
    const v = bodyMember(ctx, 'printer_profile');
    if (!isObject(v)) throw new HttpError(400, 'printer_profile must be an object');
    requireSize(v, 'printer_profile');
    putSetting(ctx.store, ctx.device.business_id, 'printer_profile', v, ctx.now().toISOString());
    return ok({ printer_profile: v });
  });

  router.get('/api/settings/system/printer-routing', (ctx) =>
    ok({ printer_department_routing: objectOrEmpty(setting(ctx, 'printer_department_routing')) }),
  );
  router.put('/api/settings/system/printer-routing', (ctx) => {
    requireActing(ctx, STAFF_ROLES, 'Only cashiers and administrators may change printer settings');
    const v = bodyMember(ctx, 'printer_department_routing');
    if (!isObject(v)) throw new HttpError(400, 'printer_department_routing must be an object');
    requireSize(v, 'printer_department_routing');
    putSetting(ctx.store, ctx.device.business_id, 'printer_department_routing', v, ctx.now().toISOString());
    return ok({ printer_department_routing: v });
  });

  router.get('/api/settings/system/printer-password', (ctx) => {
    const hash = setting(ctx, PRINTER_PASSWORD_KEY);
    return ok({ is_set: typeof hash === 'string' && hash !== '' });
  });
  // Set (or, with an empty value, clear) the password that locks the printer settings.
  router.put('/api/settings/system/printer-password', (ctx) => {
    requireActing(ctx, ADMIN_ROLES, 'Administrator permissions are required');
    const v = bodyMember(ctx, 'printer_password');
    const at = ctx.now().toISOString();
    if (v === undefined || v === null || v === '') {
      deleteSetting(ctx.store, ctx.device.business_id, PRINTER_PASSWORD_KEY);
      return ok({ is_set: false });
    }
    if (typeof v !== 'string' || v.length < MIN_PRINTER_PASSWORD) {
      throw new HttpError(400, `The printer password must have at least ${MIN_PRINTER_PASSWORD} characters`);
    }
    if (v.length > 128) throw new HttpError(400, 'The printer password is too long');
    putSetting(ctx.store, ctx.device.business_id, PRINTER_PASSWORD_KEY, hashSecret(v), at);
    return ok({ is_set: true });
  });
  router.post('/api/settings/system/printer-password/verify', (ctx) => {
    const v = bodyMember(ctx, 'printer_password');
    if (typeof v !== 'string') throw new HttpError(400, 'printer_password is required');
    const hash = setting(ctx, PRINTER_PASSWORD_KEY);
    return ok({ valid: typeof hash === 'string' && hash !== '' && checkSecret(v, hash) });
  });

  // Any other known setting, set by an administrator.
  router.put('/api/settings/system/:key', (ctx) => {
    requireActing(ctx, ADMIN_ROLES, 'Administrator permissions are required');
    const key = ctx.params.key;
    const rule = Object.prototype.hasOwnProperty.call(SETTING_CHECKS, key) ? SETTING_CHECKS[key] : undefined;
    if (!rule) throw new HttpError(404, `Unknown setting: ${key.slice(0, 60)}`);
    const value = bodyMember(ctx, 'value');
    if (!rule[0](value)) throw new HttpError(400, rule[1], { field: key });
    requireSize(value, key);
    putSetting(ctx.store, ctx.device.business_id, key, value, ctx.now().toISOString());
    return ok({ key, value });
  });
}
