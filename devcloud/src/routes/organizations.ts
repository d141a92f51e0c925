// Organizations (credit customers): records, their credit payments and service transactions,
// and the orders placed for them.
import { STAFF_ROLES, requireActing } from '../acting.ts';
import { HttpError, isObject, optionalText, requireText } from '../http.ts';
import { getRecord, listRecords, putRecord, type Rec } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';
import { newId } from '../secrets.ts';

const ORGS = 'organizations';
const PAYMENTS = 'organization_payments';
const TRANSACTIONS = 'organization_transactions';
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const MAX_SERVICES = 100;
const MAX_ID = 100;

function bodyOf(ctx: RouteContext): Record<string, unknown> {
  return isObject(ctx.body) ? ctx.body : {};
}

function requireOrg(ctx: RouteContext): Rec {
  const org = getRecord(ctx.store, ctx.device.business_id, ORGS, ctx.params.id);
  if (!org) throw new HttpError(404, 'Organization not found');
  return org;
}

function orgFields(body: Record<string, unknown>, creating: boolean): Record<string, unknown> {
  const f: Record<string, unknown> = {};
  if (creating || 'name' in body) f.name = requireText(body, 'name', 'Name', 120);
  for (const [k, label, max] of [
    ['contact_name', 'Contact name', 120],
    ['phone', 'Phone', 40],
    ['email', 'Email', 120],
    ['address', 'Address', 300],
    ['notes', 'Notes', 1000],
  ] as const) {
    if (creating || k in body) f[k] = optionalText(body, k, label, max);
  }
  if ('is_active' in body) f.is_active = !(body.is_active === false || body.is_active === 0);
  return f;
}

function amountOf(v: unknown, label: string): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n) || n < 0 || n > 1e9) throw new HttpError(400, `${label} must be a positive amount`);
  return Math.round(n * 100) / 100;
}

function dateOf(v: unknown, label: string): string {
  if (typeof v !== 'string' || !DATE.test(v) || Number.isNaN(Date.parse(v))) throw new HttpError(400, `${label} must be a date (YYYY-MM-DD)`);
  return v;
}

function paymentsOf(ctx: RouteContext, orgId: string): Rec[] {
  return listRecords(ctx.store, ctx.device.business_id, PAYMENTS).filter((p) => p.organization_id === orgId);
}

function transactionsOf(ctx: RouteContext, orgId: string): Rec[] {
  return listRecords(ctx.store, ctx.device.business_id, TRANSACTIONS).filter((t) => t.organization_id === orgId);
}

function byDateDesc(field: string) {
  return (a: Rec, b: Rec) => String(b[field]).localeCompare(String(a[field])) || String(b.created_at).localeCompare(String(a.created_at));
}

// Top-ups less service transactions less the charges of the confirmed orders (each the order's
// total when it was confirmed).
function creditBalance(ctx: RouteContext, orgId: string): number {
  const paid = paymentsOf(ctx, orgId).reduce((s, p) => s + Number(p.amount), 0);
  const used = transactionsOf(ctx, orgId).reduce((s, t) => s + Number(t.total_amount), 0);
  const charged = storedOrdersOf(ctx, orgId)
    .filter((o) => o.organization_payment_confirmed === true)
    .reduce((s, o) => s + (Number(o.organization_charge) || 0), 0);
  return Math.round((paid - used - charged) * 100) / 100;
}

// A ledger entry sent again under the id it was first sent with (the answer was lost) is
// answered with what was stored, never stored twice. An id used elsewhere is refused.
function storedEntry(ctx: RouteContext, kind: string, orgId: string, id: unknown): Rec | null {
  if (id === undefined || id === null || id === '') return null;
  if (typeof id !== 'string' || id.trim() === '' || id.length > MAX_ID) throw new HttpError(400, 'id must be a text of at most 100 characters');
  const row = ctx.store.db.prepare('SELECT business_id, data FROM records WHERE kind = ? AND id = ?').get(kind, id) as
    | { business_id: string; data: string }
    | undefined;
  if (!row) return null;
  const rec = JSON.parse(row.data) as Rec;
  if (row.business_id !== ctx.device.business_id || rec.organization_id !== orgId) throw new HttpError(409, 'This id belongs to another entry');
  return rec;
}

// The organization's orders, as the orders area stores them.
function storedOrdersOf(ctx: RouteContext, orgId: string): Rec[] {
  const rows = ctx.store.db
    .prepare('SELECT raw_json AS j, order_number AS n, org_order_number AS orgN FROM cloud_orders WHERE business_id = ? AND organization_id = ?')
    .all(ctx.device.business_id, orgId) as { j: string; n: number | null; orgN: number | null }[];
  const out: Rec[] = [];
  for (const r of rows) {
    try {
      const o = JSON.parse(r.j) as Rec;
      // The numbers the cloud gave live in their columns, not in the stored body.
      if (o && String(o.organization_id ?? '') === orgId) out.push({ ...o, order_number: r.n, org_order_number: r.orgN });
    } catch {
      /* not an order record */
    }
  }
  return out.sort(byDateDesc('created_at'));
}

export function registerOrganizations(router: Router): void {
  router.get('/api/organizations', (ctx) => {
    const all = ctx.query.get('include_inactive') === 'true';
    const organizations = listRecords(ctx.store, ctx.device.business_id, ORGS)
      .filter((o) => all || o.is_active !== false)
      .map((o) => ({ ...o, credit_balance: creditBalance(ctx, o.id) }));
    return { body: { status: 'success', data: { organizations } } };
  });

  router.get('/api/organizations/:id', (ctx) => {
    const org = requireOrg(ctx);
    return { body: { status: 'success', data: { organization: { ...org, credit_balance: creditBalance(ctx, org.id) } } } };
  });

  router.post('/api/organizations', (ctx) => {
    requireActing(ctx, STAFF_ROLES, 'Only cashiers and administrators may manage organizations');
    const at = ctx.now().toISOString();
    const org: Rec = { id: newId(), ...orgFields(bodyOf(ctx), true), is_active: true, created_at: at, updated_at: at };
    const clash = listRecords(ctx.store, ctx.device.business_id, ORGS).find(
      (o) => String(o.name).toLowerCase() === String(org.name).toLowerCase() && o.is_active !== false,
    );
    if (clash) throw new HttpError(409, 'An organization with this name already exists');
    putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, ORGS, org, at);
    return { status: 201, body: { status: 'success', data: { organization: { ...org, credit_balance: 0 } } } };
  });

  router.put('/api/organizations/:id', (ctx) => {
    requireActing(ctx, STAFF_ROLES, 'Only cashiers and administrators may manage organizations');
    const org = requireOrg(ctx);
    const at = ctx.now().toISOString();
    const next: Rec = { ...org, ...orgFields(bodyOf(ctx), false), id: org.id, updated_at: at };
    putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, ORGS, next, at);
    return { body: { status: 'success', data: { organization: { ...next, credit_balance: creditBalance(ctx, org.id) } } } };
  });

  // Deactivates: the organization's ledger stays.
  router.delete('/api/organizations/:id', (ctx) => {
    requireActing(ctx, STAFF_ROLES, 'Only cashiers and administrators may manage organizations');
    const org = requireOrg(ctx);
    const at = ctx.now().toISOString();
    const next: Rec = { ...org, is_active: false, updated_at: at };
    putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, ORGS, next, at);
    return { body: { status: 'success', message: 'Organization deactivated', data: { organization: next } } };
  });

  router.get('/api/organizations/:id/orders', (ctx) => {
    requireOrg(ctx);
    return { body: { status: 'success', data: { orders: storedOrdersOf(ctx, ctx.params.id) } } };
  });

  router.get('/api/organizations/:id/credit', (ctx) => {
    const org = requireOrg(ctx);
    const balance = creditBalance(ctx, org.id);
    return {
      body: {
        status: 'success',
        data: {
          credit_balance: balance,
          organization: { ...org, credit_balance: balance },
          payments: paymentsOf(ctx, org.id).sort(byDateDesc('payment_date')),
          transactions: transactionsOf(ctx, org.id).sort(byDateDesc('transaction_date')),
        },
      },
    };
  });

  router.post('/api/organizations/:id/payments', (ctx) => {
    requireActing(ctx, STAFF_ROLES, 'Only cashiers and administrators may record organization payments');
    const org = requireOrg(ctx);
    const body = bodyOf(ctx);
    const known = storedEntry(ctx, PAYMENTS, org.id, body.id);
    if (known) return { body: { status: 'success', data: { payment: known, credit_balance: creditBalance(ctx, org.id), replayed: true } } };
    const at = ctx.now().toISOString();
    const amount = amountOf(body.amount, 'Amount');
    if (amount <= 0) throw new HttpError(400, 'Amount must be a positive amount');
    const payment: Rec = {
      id: typeof body.id === 'string' && body.id !== '' ? body.id : newId(),
      organization_id: org.id,
      amount,
      payment_date: dateOf(body.payment_date, 'Payment date'),
      notes: optionalText(body, 'notes', 'Notes', 1000),
      created_at: at,
    };
    putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, PAYMENTS, payment, at);
    return { status: 201, body: { status: 'success', data: { payment, credit_balance: creditBalance(ctx, org.id) } } };
  });

  router.post('/api/organizations/:id/transactions', (ctx) => {
    requireActing(ctx, STAFF_ROLES, 'Only cashiers and administrators may record organization transactions');
    const org = requireOrg(ctx);
    const body = bodyOf(ctx);
    const known = storedEntry(ctx, TRANSACTIONS, org.id, body.id);
    if (known) return { body: { status: 'success', data: { transaction: known, credit_balance: creditBalance(ctx, org.id), replayed: true } } };
    const raw = body.services;
    if (!Array.isArray(raw) || raw.length === 0) throw new HttpError(400, 'At least one service is required');
    if (raw.length > MAX_SERVICES) throw new HttpError(400, 'Too many services');
    const services = raw.map((s) => {
      if (!isObject(s)) throw new HttpError(400, 'Each service needs a description and a cost');
      return { description: requireText(s, 'description', 'Service description', 300), cost: amountOf(s.cost, 'Service cost') };
    });
    const total = Math.round(services.reduce((sum, s) => sum + s.cost, 0) * 100) / 100;
    const date = dateOf(body.transaction_date, 'Transaction date');
    // Linked to the latest payment made on or before the transaction's date, else the latest one.
    const payments = paymentsOf(ctx, org.id).sort(byDateDesc('payment_date'));
    const link = payments.find((p) => String(p.payment_date) <= date) ?? payments[0] ?? null;
    const at = ctx.now().toISOString();
    const transaction: Rec = {
      id: typeof body.id === 'string' && body.id !== '' ? body.id : newId(),
      organization_id: org.id,
      payment_id: link ? link.id : null,
      transaction_date: date,
      notes: optionalText(body, 'notes', 'Notes', 1000),
      total_amount: total,
      services,
      created_at: at,
    };
    putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, TRANSACTIONS, transaction, at);
    return { status: 201, body: { status: 'success', data: { transaction, credit_balance: creditBalance(ctx, org.id) } } };
  });

  router.get('/api/organizations/:id/transactions', (ctx) => {
    const org = requireOrg(ctx);
    const page = Math.max(1, Math.floor(Number(ctx.query.get('page') ?? 1)) || 1);
    const limit = Math.min(200, Math.max(1, Math.floor(Number(ctx.query.get('limit') ?? 20)) || 20));
    const all = transactionsOf(ctx, org.id).sort(byDateDesc('transaction_date'));
    return {
      body: {
        status: 'success',
        data: {
          transactions: all.slice((page - 1) * limit, page * limit),
          page,
          totalPages: Math.ceil(all.length / limit),
          count: all.length,
        },
      },
    };
  });
}
