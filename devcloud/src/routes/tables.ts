// Changes to the dining tables by an administrator, each once per `change_id` (changeIds.ts).
// Every answer carries the active tables, the list a till brings its copy in line with. The list
// itself is served beside the menu.
import { numberOf, textField, tillIdOf } from '../adminWrites.ts';
import { applyOnce } from '../changeIds.ts';
import { HttpError, isObject } from '../http.ts';
import { requireAdminUser } from '../ops.ts';
import { getRecord, listRecords, putRecord, type Rec } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';

const KIND = 'tables';
export const TABLE_STATUSES = ['available', 'occupied', 'reserved'];

type Body = Record<string, unknown>;

function bodyOf(ctx: RouteContext): Body {
  if (!isObject(ctx.body)) throw new HttpError(400, 'A request body is required');
  return ctx.body;
}

function active(ctx: RouteContext): Rec[] {
  return listRecords(ctx.store, ctx.device.business_id, KIND).filter((t) => t.is_active !== false);
}

function numberKey(t: Rec): string {
  return String(t.table_number ?? t.number ?? '').trim();
}

function fields(ctx: RouteContext, body: Body, creating: boolean, selfId: string | null): Body {
  const out: Body = {};
  if (body.table_number !== undefined || creating) {
    const n = numberOf(body.table_number, 'Table number', 1, 9999, { whole: true });
    if (active(ctx).some((t) => t.id !== selfId && numberKey(t) === String(n))) throw new HttpError(409, `Table number ${n} is already in use`);
    out.table_number = n;
    out.name = `T${n}`;
  }
  if (body.capacity !== undefined || creating) {
    out.capacity = body.capacity === undefined || body.capacity === null ? null : numberOf(body.capacity, 'Capacity', 1, 50, { whole: true });
  }
  if (body.status !== undefined || creating) {
    const status = textField(body.status, 'status', 'Status', 20) ?? 'available';
    if (!TABLE_STATUSES.includes(status)) throw new HttpError(400, `Status must be ${TABLE_STATUSES.join(', ')}`);
    out.status = status;
  }
  return out;
}

function answer(ctx: RouteContext, table: Rec, message: string, status = 200) {
  return { status, body: { status: 'success', message, data: { table, tables: active(ctx) } } };
}

function requireTable(ctx: RouteContext): Rec {
  const t = getRecord(ctx.store, ctx.device.business_id, KIND, ctx.params.id);
  if (!t || t.is_active === false) throw new HttpError(404, 'Table not found');
  return t;
}

export function registerTables(router: Router): void {
  router.post('/api/tables', (ctx) =>
    applyOnce(ctx, 'POST /api/tables', () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const id = tillIdOf(body.id, 'Table id');
      if (getRecord(ctx.store, ctx.device.business_id, KIND, id)) throw new HttpError(409, 'A table with this id already exists');
      const at = ctx.now().toISOString();
      const table: Rec = { id, ...fields(ctx, body, true, null), is_active: true, created_at: at, updated_at: at };
      putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, KIND, table, at);
      return answer(ctx, table, 'Table created', 201);
    }),
  );

  router.put('/api/tables/:id', (ctx) =>
    applyOnce(ctx, `PUT /api/tables/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const before = requireTable(ctx);
      const at = ctx.now().toISOString();
      const table: Rec = { ...before, ...fields(ctx, body, false, before.id), id: before.id, updated_at: at };
      putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, KIND, table, at);
      return answer(ctx, table, 'Table updated');
    }),
  );

  router.delete('/api/tables/:id', (ctx) =>
    applyOnce(ctx, `DELETE /api/tables/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      const at = ctx.now().toISOString();
      const table: Rec = { ...requireTable(ctx), is_active: false, updated_at: at };
      putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, KIND, table, at);
      return answer(ctx, table, 'Table deactivated');
    }),
  );
}
