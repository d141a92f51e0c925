// An administrator's changes to the payment methods and the roles. A method's key name is fixed
// once made (payments store it) and nothing is deleted: a method is only deactivated. The roles
// are a fixed set; only their display name and description change. Each write is kept once per
// `change_id` (changeIds.ts) and announced on the change feed through its record.
import { textField, tillIdOf } from '../adminWrites.ts';
import { applyOnce } from '../changeIds.ts';
import { HttpError, isObject } from '../http.ts';
import { requireAdminUser } from '../ops.ts';
import { getRecord, listRecords, putRecord, type Rec } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';

const METHODS = 'payment_methods';
const ROLES = 'roles';
export const VERIFICATION_PROVIDERS = ['telebirr', 'cbe', 'abyssinia', 'dashen', 'mpesa'];
const KEY_NAME = /^[a-z][a-z0-9_]{0,39}$/;

type Body = Record<string, unknown>;

function bodyOf(ctx: RouteContext): Body {
  if (!isObject(ctx.body)) throw new HttpError(400, 'A request body is required');
  return ctx.body;
}

function flagOf(v: unknown, label: string): boolean {
  if (typeof v !== 'boolean') throw new HttpError(400, `${label} must be true or false`);
  return v;
}

function methods(ctx: RouteContext): Rec[] {
  return listRecords(ctx.store, ctx.device.business_id, METHODS);
}

function verificationOf(body: Body, before: Rec | null): Body {
  const out: Body = {};
  if (body.verification_provider !== undefined || !before) {
    const p = textField(body.verification_provider, 'verification_provider', 'Verification provider', 20);
    if (p !== null && !VERIFICATION_PROVIDERS.includes(p)) {
      throw new HttpError(400, `Verification provider must be none or one of ${VERIFICATION_PROVIDERS.join(', ')}`, { field: 'verification_provider' });
    }
    out.verification_provider = p;
  }
  if (body.verification_config !== undefined || !before) {
    const raw = body.verification_config;
    if (raw !== undefined && raw !== null && !isObject(raw)) throw new HttpError(400, 'verification_config must be an object', { field: 'verification_config' });
    const c = (raw ?? {}) as Body;
    out.verification_config = {
      pay_to: textField(c.pay_to, 'pay_to', 'Receiving name', 120),
      account_number: textField(c.account_number, 'account_number', 'Account number', 60),
    };
  }
  return out;
}

function methodFields(body: Body, before: Rec | null): Body {
  const out: Body = {};
  if (body.display_name !== undefined || !before) out.display_name = textField(body.display_name, 'display_name', 'Display name', 60, true);
  if (body.description !== undefined) out.description = textField(body.description, 'description', 'Description', 300);
  if (body.is_active !== undefined) out.is_active = flagOf(body.is_active, 'Active');
  return { ...out, ...verificationOf(body, before) };
}

function methodAnswer(ctx: RouteContext, method: Rec, message: string, status = 200) {
  return { status, body: { status: 'success', message, data: { payment_method: method, payment_methods: methods(ctx) } } };
}

function roleFields(body: Body): Body {
  const out: Body = {};
  if (body.display_name !== undefined) out.display_name = textField(body.display_name, 'display_name', 'Display name', 60, true);
  if (body.description !== undefined) out.description = textField(body.description, 'description', 'Description', 300);
  return out;
}

export function registerSettingsWrites(router: Router): void {
  router.post('/api/settings/payment-methods', (ctx) =>
    applyOnce(ctx, 'POST /api/settings/payment-methods', () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const id = tillIdOf(body.id, 'Payment method id');
      if (getRecord(ctx.store, ctx.device.business_id, METHODS, id)) throw new HttpError(409, 'A payment method with this id already exists');
      const name = textField(body.name, 'name', 'Key name', 40, true)!;
      if (!KEY_NAME.test(name)) {
        throw new HttpError(400, 'Key name must be lower case letters, digits and _ and start with a letter', { field: 'name' });
      }
      if (methods(ctx).some((m) => String(m.name ?? '').toLowerCase() === name)) {
        throw new HttpError(409, `A payment method named ${name} already exists`, { field: 'name' });
      }
      const at = ctx.now().toISOString();
      const method: Rec = {
        id,
        name,
        icon: null,
        description: null,
        is_active: true,
        ...methodFields(body, null),
        created_at: at,
        updated_at: at,
      };
      putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, METHODS, method, at);
      return methodAnswer(ctx, method, 'Payment method created', 201);
    }),
  );

  router.put('/api/settings/payment-methods/:id', (ctx) =>
    applyOnce(ctx, `PUT /api/settings/payment-methods/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const before = getRecord(ctx.store, ctx.device.business_id, METHODS, ctx.params.id);
      if (!before) throw new HttpError(404, 'Payment method not found');
      if (body.name !== undefined && body.name !== before.name) {
        throw new HttpError(400, 'The key name of a payment method cannot change: payments store it', { field: 'name' });
      }
      const at = ctx.now().toISOString();
      const method: Rec = { ...before, ...methodFields(body, before), id: before.id, name: before.name, updated_at: at };
      putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, METHODS, method, at);
      return methodAnswer(ctx, method, 'Payment method updated');
    }),
  );

  router.put('/api/settings/roles/:id', (ctx) =>
    applyOnce(ctx, `PUT /api/settings/roles/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const before = getRecord(ctx.store, ctx.device.business_id, ROLES, ctx.params.id);
      if (!before) throw new HttpError(404, 'Role not found');
      if (body.name !== undefined && body.name !== before.name) throw new HttpError(400, 'The name of a role cannot change', { field: 'name' });
      const at = ctx.now().toISOString();
      const role: Rec = { ...before, ...roleFields(body), id: before.id, name: before.name, updated_at: at };
      putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, ROLES, role, at);
      return { status: 200, body: { status: 'success', message: 'Role updated', data: { role, roles: listRecords(ctx.store, ctx.device.business_id, ROLES) } } };
    }),
  );
}
