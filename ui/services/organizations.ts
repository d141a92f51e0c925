// Organizations (credit customers). The list and single records answer from the local copy when
// the cloud cannot; administration, credit and ledgers live in the cloud only.
import { eq } from 'drizzle-orm';
import { api, failureStatus, isOnline, localAnswer, type ApiResponse } from '../data/apiClient';
import { bulkUpsertRows, deleteRowsByIds, parseRawJson, readRowById, readRows, readRowsWhere, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { orders as ordersTable } from '../data/schema';
import { hasId, isInactive, isPlainObject, payloadList, requireOnline, type Json } from './cloudPayload';
import { compareNatural } from './naturalSort';
import { checkPhone, checkText } from './textRules';

export const ORGANIZATIONS_ROUTE = '/organizations';
export const DEFAULT_TRANSACTIONS_LIMIT = 20;

export const OrganizationMessages = {
  notAvailableOffline: 'Organization not available offline',
  ordersNotAvailableOffline: 'Organization orders not available offline',
  create: 'Creating an organization requires an online connection.',
  update: 'Updating an organization requires an online connection.',
  deactivate: 'Deactivating an organization requires an online connection.',
  credit: "An organization's credit can only be seen online.",
  addPayment: 'Recording an organization payment requires an online connection.',
  addTransaction: 'Recording an organization transaction requires an online connection.',
  transactions: "An organization's transactions can only be seen online.",
} as const;

function orgPath(id: unknown, rest = ''): string {
  return `${ORGANIZATIONS_ROUTE}/${encodeURIComponent(String(id))}${rest}`;
}

function toOrganization(row: Entity): Json {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

function sortedJson(entity: Json): string {
  const { synced: _synced, raw_json: _raw, ...rest } = entity;
  return JSON.stringify(Object.fromEntries(Object.entries(rest).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))));
}

// The stored JSON of a row (what the cloud sent last), against a new copy.
function sameAsStored(local: Entity, row: Entity): boolean {
  const stored = parseRawJson(local.raw_json);
  return stored !== null && sortedJson(stored) === sortedJson(row);
}

// Stores the cloud's organizations: each one whose JSON differs from the stored copy is written
// as synced; with `removeMissing`, local synced rows absent from the list are deleted.
export async function persistServerOrganizations(list: unknown, removeMissing = false): Promise<{ upserted: number; deleted: number }> {
  const incoming = (Array.isArray(list) ? list : []).filter((o): o is Json => isPlainObject(o) && hasId(o.id));
  const locals = new Map((await readRows('organizations')).map((r) => [String(r.id), r]));
  const changed: Entity[] = [];
  for (const o of incoming) {
    const row: Entity = { ...o, id: String(o.id), is_active: isInactive(o.is_active) ? 0 : 1, synced: 1 };
    const local = locals.get(row.id as string);
    if (local && sameAsStored(local, row)) continue;
    changed.push(row);
  }
  await bulkUpsertRows('organizations', changed);
  let gone: string[] = [];
  if (removeMissing) {
    const keep = new Set(incoming.map((o) => String(o.id)));
    gone = [...locals.values()].filter((r) => Number(r.synced) === 1 && !keep.has(String(r.id))).map((r) => String(r.id));
    await deleteRowsByIds('organizations', gone);
  }
  return { upserted: changed.length, deleted: gone.length };
}

async function localOrganizations(includeInactive: boolean): Promise<Json[]> {
  const rows = (await readRows('organizations')).map(toOrganization);
  return rows.filter((o) => includeInactive || !isInactive(o.is_active)).sort((a, b) => compareNatural(a.name, b.name));
}

async function getAll(includeInactive = false): Promise<ApiResponse<unknown>> {
  if (isOnline()) {
    try {
      const res = await api.get(ORGANIZATIONS_ROUTE, includeInactive ? { params: { include_inactive: 'true' } } : undefined);
      const list = payloadList(res.data, 'organizations');
      if (list) {
        persistServerOrganizations(list, includeInactive).catch((e) => logWarn('[organizations] Failed to store organizations locally:', e));
      }
      return res;
    } catch (e) {
      logWarn('[organizations] Failed to fetch organizations, using local rows:', e);
    }
  }
  return localAnswer({ organizations: await localOrganizations(includeInactive) });
}

async function getById(id: unknown): Promise<ApiResponse<unknown>> {
  if (isOnline()) {
    try {
      return await api.get(orgPath(id));
    } catch (e) {
      logWarn('[organizations] Failed to fetch the organization, using the local row:', e);
    }
  }
  const row = await readRowById('organizations', String(id));
  if (!row) throw new Error(OrganizationMessages.notAvailableOffline);
  return localAnswer({ organization: toOrganization(row) });
}

function createdMs(o: Json): number {
  const t = Date.parse(String(o.created_at ?? ''));
  return Number.isFinite(t) ? t : 0;
}

function newestFirst(list: Json[]): Json[] {
  return list.sort((a, b) => createdMs(b) - createdMs(a));
}

// A local order in the shape the cloud lists them: the customer fields also inside `meta`.
function localOrgOrder(row: Entity): Json {
  const { raw_json: _raw, ...order } = row;
  const meta = isPlainObject(order.meta) ? { ...order.meta } : {};
  for (const k of ['org_customer_name', 'org_customer_phone', 'org_customer_notes']) {
    if (order[k] !== undefined) meta[k] = order[k];
  }
  return { ...order, meta, placed_by_name: order.placed_by_name ?? null };
}

async function localOrdersOf(id: string): Promise<Json[]> {
  return (await readRowsWhere('orders', eq(ordersTable.organization_id, id))).map(localOrgOrder);
}

function withOrders(res: ApiResponse<unknown>, merged: Json[]): ApiResponse<unknown> {
  const body = isPlainObject(res.data) ? { ...res.data } : { status: 'success' };
  if (isPlainObject(body.data)) body.data = { ...body.data, orders: merged };
  else body.data = { orders: merged };
  if (Array.isArray(body.orders)) body.orders = merged;
  return { ...res, data: body as ApiResponse['data'] };
}

async function getOrders(id: unknown): Promise<ApiResponse<unknown>> {
  const orgId = String(id);
  if (isOnline()) {
    let res: ApiResponse<unknown> | null = null;
    try {
      res = await api.get(orgPath(orgId, '/orders'));
    } catch (e) {
      // The cloud looked and refused: that answer stands.
      if (failureStatus(e) !== undefined) throw e;
      logWarn('[organizations] Organization orders unreachable, using local orders:', e);
    }
    if (res) {
      const cloudOrders = payloadList(res.data, 'orders') ?? [];
      const seen = new Set(cloudOrders.map((o) => String(o.id)));
      const extra = (await localOrdersOf(orgId)).filter((o) => Number(o.synced) === 0 && !seen.has(String(o.id)));
      return withOrders(res, newestFirst([...cloudOrders, ...extra]));
    }
  }
  const local = await localOrdersOf(orgId);
  if (local.length === 0) throw new Error(OrganizationMessages.ordersNotAvailableOffline);
  return localAnswer({ orders: newestFirst(local) });
}

export interface OrganizationFields {
  name?: string;
  contact_name?: string | null;
  phone?: string | null;
  email?: string | null;
  address?: string | null;
  notes?: string | null;
  [member: string]: unknown;
}

export const ORGANIZATION_LIMITS = { name: 120, contact_name: 120, address: 300 } as const;
export const ORGANIZATION_NAME_REQUIRED = 'Organization name is required';

export type OrganizationErrors = Partial<Record<'name' | 'contact_name' | 'phone' | 'address', string>>;

// What the form may send; the texts themselves are sent as typed. On an edit only the fields
// present are checked.
export function checkOrganization(fields: OrganizationFields, creating = true): OrganizationErrors {
  const errors: OrganizationErrors = {};
  if (creating || 'name' in fields) {
    const name = checkText(fields.name, 'Name', ORGANIZATION_LIMITS.name);
    if (name.value === null) errors.name = ORGANIZATION_NAME_REQUIRED;
    else if (name.error) errors.name = name.error;
  }
  for (const [k, label] of [['contact_name', 'Contact name'], ['address', 'Address']] as const) {
    const e = checkText(fields[k], label, ORGANIZATION_LIMITS[k]).error;
    if (e) errors[k] = e;
  }
  const phone = checkPhone(fields.phone).error;
  if (phone) errors.phone = phone;
  return errors;
}

function refuseBadFields(fields: OrganizationFields, creating: boolean): void {
  const first = Object.values(checkOrganization(fields, creating))[0];
  if (first) throw new Error(first);
}

async function create(fields: OrganizationFields) {
  refuseBadFields(fields, true);
  requireOnline(OrganizationMessages.create);
  return api.post(ORGANIZATIONS_ROUTE, fields);
}

async function update(id: unknown, fields: OrganizationFields) {
  refuseBadFields(fields, false);
  requireOnline(OrganizationMessages.update);
  return api.put(orgPath(id), fields);
}

async function deactivate(id: unknown) {
  requireOnline(OrganizationMessages.deactivate);
  return api.delete(orgPath(id));
}

async function getCreditSummary(id: unknown) {
  requireOnline(OrganizationMessages.credit);
  return api.get(orgPath(id, '/credit'));
}

// Ledger entries carry the caller's id, kept until an attempt succeeds: a retry after a lost
// answer is then stored once.
export interface NewOrgPayment {
  id: string;
  amount: number;
  payment_date: string;
  notes?: string | null;
}

export interface NewOrgTransaction {
  id: string;
  transaction_date: string;
  notes?: string | null;
  services: { description: string; cost: number }[];
}

async function addPayment(id: unknown, payment: NewOrgPayment) {
  requireOnline(OrganizationMessages.addPayment);
  return api.post(orgPath(id, '/payments'), payment);
}

async function addTransaction(id: unknown, transaction: NewOrgTransaction) {
  requireOnline(OrganizationMessages.addTransaction);
  return api.post(orgPath(id, '/transactions'), transaction);
}

async function getTransactions(id: unknown, page = 1, limit = DEFAULT_TRANSACTIONS_LIMIT) {
  requireOnline(OrganizationMessages.transactions);
  return api.get(orgPath(id, '/transactions'), { params: { page, limit } });
}

export const organizationsService = {
  getAll,
  getById,
  getOrders,
  create,
  update,
  deactivate,
  getCreditSummary,
  addPayment,
  addTransaction,
  getTransactions,
  persistServerOrganizations,
};

export type OrganizationsService = typeof organizationsService;

export class OrganizationFacade {
  constructor(private readonly adapter: OrganizationsService = organizationsService) {}
  getAll(includeInactive = false) {
    return this.adapter.getAll(includeInactive);
  }
  getById(id: unknown) {
    return this.adapter.getById(id);
  }
  getOrders(id: unknown) {
    return this.adapter.getOrders(id);
  }
  create(fields: OrganizationFields) {
    return this.adapter.create(fields);
  }
  update(id: unknown, fields: OrganizationFields) {
    return this.adapter.update(id, fields);
  }
  deactivate(id: unknown) {
    return this.adapter.deactivate(id);
  }
  getCreditSummary(id: unknown) {
    return this.adapter.getCreditSummary(id);
  }
  addPayment(id: unknown, payment: NewOrgPayment) {
    return this.adapter.addPayment(id, payment);
  }
  addTransaction(id: unknown, transaction: NewOrgTransaction) {
    return this.adapter.addTransaction(id, transaction);
  }
  getTransactions(id: unknown, page?: number, limit?: number) {
    return this.adapter.getTransactions(id, page, limit);
  }
  persistServerOrganizations(list: unknown, removeMissing = false) {
    return this.adapter.persistServerOrganizations(list, removeMissing);
  }
}
