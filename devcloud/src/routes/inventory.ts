// Inventory items, their levels per location, adjustments (received, wasted, counted) and
// transfers between locations. Reads for every enrolled till; changes by an administrator, each
// once per `change_id` (changeIds.ts). The item list itself is served beside the recipes.
import { foldName, numberOf, textField, tillIdOf } from '../adminWrites.ts';
import { applyOnce } from '../changeIds.ts';
import { HttpError, isObject } from '../http.ts';
import { requireAdminUser } from '../ops.ts';
import { getRecord, listRecords, putRecord, type Rec } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';
import {
  ITEMS,
  MOVEMENTS,
  TRANSFERS,
  allLevels,
  levelOf,
  locationsOf,
  putLevel,
  putMovement,
  round3,
  type Location,
} from '../stock.ts';
import { recordChange } from './sync.ts';

const MAX_QUANTITY = 10_000_000;
const MAX_TRANSFER_LINES = 100;
const KINDS = ['received', 'wasted', 'counted'] as const;
const MODES = ['global', 'per_location'];

type Body = Record<string, unknown>;

function bodyOf(ctx: RouteContext): Body {
  if (!isObject(ctx.body)) throw new HttpError(400, 'A request body is required');
  return ctx.body;
}

function items(ctx: RouteContext): Rec[] {
  return listRecords(ctx.store, ctx.device.business_id, ITEMS);
}

function requireItem(ctx: RouteContext, id: string, active = true): Rec {
  const item = getRecord(ctx.store, ctx.device.business_id, ITEMS, id);
  if (!item) throw new HttpError(404, 'Inventory item not found');
  if (active && item.is_active === false) throw new HttpError(400, `${String(item.name)} is deactivated`);
  return item;
}

function requireLocation(ctx: RouteContext, id: unknown, label: string): Location {
  const locId = tillIdOf(id, label);
  const loc = locationsOf(ctx.store, ctx.device.business_id).find((l) => l.id === locId);
  if (!loc) throw new HttpError(400, `${label}: no such stock location`);
  if (!loc.is_active) throw new HttpError(400, `${label}: ${loc.name} is deactivated`);
  return loc;
}

function amount(n: number, item: Rec): string {
  return `${round3(n)} ${String(item.base_unit ?? item.unit ?? '')}`.trim();
}

// The item members of a create (all) or an edit (those given).
function itemFields(ctx: RouteContext, body: Body, creating: boolean, selfId: string | null): Body {
  const out: Body = {};
  const name = textField(body.name, 'name', 'Name', 80, creating);
  if (name !== null) {
    const key = foldName(name);
    const twin = items(ctx).find((i) => i.id !== selfId && foldName(String(i.name ?? '')) === key);
    if (twin) throw new HttpError(409, `An inventory item named "${String(twin.name)}" already exists`);
    out.name = name.replace(/\s+/g, ' ');
  }
  const unit = textField(body.unit, 'unit', 'Unit', 20, creating);
  if (unit !== null) out.unit = unit;
  if ('base_unit' in body || creating) out.base_unit = textField(body.base_unit, 'base_unit', 'Base unit', 20) ?? unit;
  if (body.pieces_per_unit !== undefined || creating) {
    out.pieces_per_unit = body.pieces_per_unit === undefined || body.pieces_per_unit === null ? 1 : numberOf(body.pieces_per_unit, 'Pieces per unit', 1, 100_000, { whole: true });
  }
  if (body.min_quantity !== undefined || creating) {
    out.min_quantity = body.min_quantity === undefined || body.min_quantity === null ? 0 : numberOf(body.min_quantity, 'Minimum quantity', 0, MAX_QUANTITY);
  }
  if (body.min_quantity_mode !== undefined || creating) {
    const mode = body.min_quantity_mode ?? 'global';
    if (typeof mode !== 'string' || !MODES.includes(mode)) throw new HttpError(400, 'Minimum mode must be global or per_location');
    out.min_quantity_mode = mode;
  }
  return out;
}

// Per-location minimums ({location_id, min_quantity}), checked before anything is written.
function locationMinimums(ctx: RouteContext, body: Body): { loc: Location; min: number }[] {
  const v = body.location_minimums;
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.length > 200) throw new HttpError(400, 'Location minimums must be a list');
  return v.map((m, i) => {
    if (!isObject(m)) throw new HttpError(400, `Location minimum ${i + 1} is not an object`);
    return { loc: requireLocation(ctx, m.location_id, `Location minimum ${i + 1}`), min: numberOf(m.min_quantity, `Minimum at location ${i + 1}`, 0, MAX_QUANTITY) };
  });
}

function itemLevels(ctx: RouteContext, itemId: string): Rec[] {
  return allLevels(ctx.store, ctx.device.business_id).filter((l) => l.inventory_item_id === itemId);
}

function saveItem(ctx: RouteContext, item: Rec, minimums: { loc: Location; min: number }[], at: string): Rec[] {
  const biz = ctx.device.business_id;
  putRecord(ctx.store, biz, null, ITEMS, item, at);
  for (const { loc, min } of minimums) putLevel(ctx.store, biz, { ...levelOf(ctx.store, biz, item.id, loc.id), min_quantity: min }, at);
  recordChange(ctx.store, biz, 'inventory_item', { id: item.id }, at);
  return itemLevels(ctx, item.id);
}

export function registerInventory(router: Router): void {
  router.get('/api/inventory/levels', (ctx) => {
    const levels = allLevels(ctx.store, ctx.device.business_id);
    return { body: { status: 'success', data: { levels } } };
  });

  router.get('/api/inventory/movements', (ctx) => {
    const limit = Math.min(Math.max(Number(ctx.query.get('limit')) || 50, 1), 500);
    const item = ctx.query.get('inventory_item_id');
    const movements = listRecords(ctx.store, ctx.device.business_id, MOVEMENTS)
      .filter((m) => !item || m.inventory_item_id === item)
      .reverse()
      .slice(0, limit);
    return { body: { status: 'success', data: { movements } } };
  });

  router.post('/api/inventory/items', (ctx) =>
    applyOnce(ctx, 'POST /api/inventory/items', () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const id = tillIdOf(body.id, 'Item id');
      if (getRecord(ctx.store, ctx.device.business_id, ITEMS, id)) throw new HttpError(409, 'An inventory item with this id already exists');
      const fields = itemFields(ctx, body, true, null);
      const minimums = locationMinimums(ctx, body);
      const at = ctx.now().toISOString();
      const item: Rec = { id, ...fields, is_active: true, created_at: at, updated_at: at };
      const levels = saveItem(ctx, item, minimums, at);
      return { status: 201, body: { status: 'success', message: 'Inventory item created', data: { item, levels } } };
    }),
  );

  router.put('/api/inventory/items/:id', (ctx) =>
    applyOnce(ctx, `PUT /api/inventory/items/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const before = requireItem(ctx, ctx.params.id, false);
      const fields = itemFields(ctx, body, false, before.id);
      const minimums = locationMinimums(ctx, body);
      if (body.is_active !== undefined) fields.is_active = body.is_active !== false;
      const at = ctx.now().toISOString();
      const item: Rec = { ...before, ...fields, id: before.id, updated_at: at };
      const levels = saveItem(ctx, item, minimums, at);
      return { body: { status: 'success', message: 'Inventory item updated', data: { item, levels } } };
    }),
  );

  router.delete('/api/inventory/items/:id', (ctx) =>
    applyOnce(ctx, `DELETE /api/inventory/items/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      const at = ctx.now().toISOString();
      const item: Rec = { ...requireItem(ctx, ctx.params.id, false), is_active: false, updated_at: at };
      const levels = saveItem(ctx, item, [], at);
      return { body: { status: 'success', message: 'Inventory item deactivated', data: { item, levels } } };
    }),
  );

  router.post('/api/inventory/adjustments', (ctx) =>
    applyOnce(ctx, 'POST /api/inventory/adjustments', () => {
      const who = requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const id = tillIdOf(body.id, 'Adjustment id');
      const kind = body.kind;
      if (typeof kind !== 'string' || !(KINDS as readonly string[]).includes(kind)) throw new HttpError(400, 'Kind must be received, wasted or counted');
      const item = requireItem(ctx, tillIdOf(body.inventory_item_id, 'Item'));
      const loc = requireLocation(ctx, body.location_id, 'Location');
      const quantity =
        kind === 'counted'
          ? numberOf(body.quantity, 'Counted quantity', 0, MAX_QUANTITY)
          : numberOf(body.quantity, 'Quantity', 0, MAX_QUANTITY, { aboveMin: true });
      const note = textField(body.note, 'note', 'Note', 200);
      const biz = ctx.device.business_id;
      const level = levelOf(ctx.store, biz, item.id, loc.id);
      const have = Number(level.quantity) || 0;
      const after = kind === 'received' ? have + quantity : kind === 'wasted' ? have - quantity : quantity;
      if (after < -1e-9) {
        throw new HttpError(400, `Quantity: wasting ${amount(quantity, item)} would leave ${String(item.name)} at ${loc.name} below 0 (it holds ${amount(have, item)})`);
      }
      if (after > MAX_QUANTITY) throw new HttpError(400, `Quantity: the level would go above ${MAX_QUANTITY}`);
      const at = ctx.now().toISOString();
      const next = putLevel(ctx.store, biz, { ...level, quantity: Math.max(0, after) }, at);
      const movement = putMovement(
        ctx.store,
        biz,
        { id, inventory_item_id: item.id, location_id: loc.id, location: loc.name, movement_type: kind, quantity_delta: Number(next.quantity) - have, quantity_after: Number(next.quantity), note, user_id: who.id },
        at,
      );
      recordChange(ctx.store, biz, 'inventory_stock', { inventory_item_id: item.id, location_id: loc.id }, at);
      return { status: 201, body: { status: 'success', message: 'Stock level updated', data: { movement, level: next, levels: [next] } } };
    }),
  );

  router.get('/api/inventory/transfers', (ctx) => {
    const limit = Math.min(Math.max(Number(ctx.query.get('limit')) || 100, 1), 500);
    const transfers = listRecords(ctx.store, ctx.device.business_id, TRANSFERS).reverse().slice(0, limit);
    return { body: { status: 'success', data: { transfers } } };
  });

  router.post('/api/inventory/transfers', (ctx) =>
    applyOnce(ctx, 'POST /api/inventory/transfers', () => {
      const who = requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const id = tillIdOf(body.id, 'Transfer id');
      const from = requireLocation(ctx, body.from_location_id, 'From location');
      const to = requireLocation(ctx, body.to_location_id, 'To location');
      if (from.id === to.id) throw new HttpError(400, 'To location must differ from the from location');
      const raw = body.items;
      if (!Array.isArray(raw) || raw.length === 0) throw new HttpError(400, 'Items: add at least one line');
      if (raw.length > MAX_TRANSFER_LINES) throw new HttpError(400, `Items: at most ${MAX_TRANSFER_LINES} lines`);
      const notes = textField(body.notes, 'notes', 'Notes', 200);
      const biz = ctx.device.business_id;
      // Every line is checked against the source's level before anything moves.
      const wanted = new Map<string, number>();
      const lines = raw.map((l, i) => {
        if (!isObject(l)) throw new HttpError(400, `Line ${i + 1}: not a line`);
        const item = requireItem(ctx, tillIdOf(l.inventory_item_id, `Line ${i + 1}: item`));
        const quantity = numberOf(l.quantity, `Line ${i + 1}: quantity`, 0, MAX_QUANTITY, { aboveMin: true });
        const total = (wanted.get(item.id) ?? 0) + quantity;
        const have = Number(levelOf(ctx.store, biz, item.id, from.id).quantity) || 0;
        if (total > have + 1e-9) {
          throw new HttpError(400, `Line ${i + 1}: ${String(item.name)} at ${from.name} holds ${amount(have, item)}, not enough to move ${amount(total, item)}`);
        }
        wanted.set(item.id, total);
        return { item, quantity };
      });
      const at = ctx.now().toISOString();
      const touched = new Map<string, Rec>();
      const transferItems = lines.map(({ item, quantity }, i) => {
        for (const [loc, delta, type] of [[from, -quantity, 'transfer_out'], [to, quantity, 'transfer_in']] as const) {
          const level = levelOf(ctx.store, biz, item.id, loc.id);
          const next = putLevel(ctx.store, biz, { ...level, quantity: Math.max(0, (Number(level.quantity) || 0) + delta) }, at);
          touched.set(String(next.id), next);
          putMovement(ctx.store, biz, { inventory_item_id: item.id, location_id: loc.id, location: loc.name, movement_type: type, quantity_delta: delta, quantity_after: Number(next.quantity), transfer_id: id, user_id: who.id }, at);
        }
        return { id: `${id}:${i}`, transfer_id: id, inventory_item_id: item.id, name: item.name, unit: item.base_unit ?? item.unit ?? null, quantity: round3(quantity) };
      });
      const transfer: Rec = {
        id,
        from_location_id: from.id,
        from_location: from.name,
        to_location_id: to.id,
        to_location: to.name,
        status: 'completed',
        notes,
        items: transferItems,
        created_by: who.id,
        created_by_name: who.full_name ?? who.username,
        created_at: at,
      };
      putRecord(ctx.store, biz, null, TRANSFERS, transfer, at);
      recordChange(ctx.store, biz, 'stock_transfer', { id }, at);
      return { status: 201, body: { status: 'success', message: 'Stock transferred', data: { transfer, levels: [...touched.values()] } } };
    }),
  );
}
