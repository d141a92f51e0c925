// What left for its printer, one row per ticket (an order's or an addition's department or
// station ticket, its bill, each copy), and the failed attempts of what still waits. Kept in the
// till's database so a retry, a backup ticket or a restart sends exactly what has not printed.
import { eq, inArray, lt, sql } from 'drizzle-orm';
import { dbOrDefault, type LocalDatabase } from '../data/db';
import { printFailures, ticketPrints } from '../data/schema';

// Marks older than this are dropped; nothing waits that long for a retry.
export const TICKET_MARKS_MAX_AGE_MS = 259_200_000;

export type PrintKind = 'order' | 'addition' | 'cancel' | 'item-cancel';

export interface TicketMark {
  ticket: string;
  printer: string;
}

export interface PrintFailure {
  key: string;
  kind: PrintKind;
  orderId: string | null;
  tableNumber: string | null;
  attempts: number;
  error: string;
}

function keyText(v: unknown): string {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

export function printKindOf(key: string): PrintKind {
  if (key.startsWith('addition:')) return 'addition';
  if (key.startsWith('cancel:')) return 'cancel';
  if (key.startsWith('item-cancel:')) return 'item-cancel';
  return 'order';
}

export async function printedTickets(printKey: unknown, db?: LocalDatabase): Promise<string[]> {
  const key = keyText(printKey);
  if (!key) return [];
  const handle = await dbOrDefault(db);
  const rows = await handle.select({ ticket: ticketPrints.ticket }).from(ticketPrints).where(eq(ticketPrints.print_key, key));
  return rows.map((r) => r.ticket);
}

// Whether any ticket of the order's own (new-order) tickets left for its printer.
export async function anyTicketPrinted(orderId: unknown, db?: LocalDatabase): Promise<boolean> {
  const key = keyText(orderId);
  if (!key) return false;
  const handle = await dbOrDefault(db);
  const rows = await handle.select({ id: ticketPrints.id }).from(ticketPrints).where(eq(ticketPrints.print_key, key)).limit(1);
  return rows.length > 0;
}

// Plain write of the marks; order tickets go through the orders service, which holds the
// order's lock around it.
export async function writeTicketMarks(printKey: unknown, orderId: unknown, marks: readonly TicketMark[], at: number, db?: LocalDatabase): Promise<void> {
  const key = keyText(printKey);
  if (!key || marks.length === 0) return;
  const handle = await dbOrDefault(db);
  const order = keyText(orderId) || null;
  const values = marks.map((m) => ({ id: `${key}|${m.ticket}`, print_key: key, order_id: order, ticket: m.ticket, printer: m.printer, printed_at: at }));
  await handle
    .insert(ticketPrints)
    .values(values)
    .onConflictDoUpdate({ target: ticketPrints.id, set: { printed_at: at, printer: sql.raw('excluded.printer') } });
  if (at - lastPrune >= PRUNE_EVERY_MS) {
    lastPrune = at;
    await handle.delete(ticketPrints).where(lt(ticketPrints.printed_at, at - TICKET_MARKS_MAX_AGE_MS));
  }
}

// Old marks are dropped now and then, not on every write.
const PRUNE_EVERY_MS = 600_000;
let lastPrune = -Infinity;

export async function noteFailure(
  printKey: unknown,
  info: { orderId?: unknown; tableNumber?: unknown; error: string },
  at: number,
  db?: LocalDatabase,
): Promise<number> {
  const key = keyText(printKey);
  if (!key) return 0;
  const handle = await dbOrDefault(db);
  const rows = await handle.select({ attempts: printFailures.attempts, table: printFailures.table_number }).from(printFailures).where(eq(printFailures.print_key, key));
  const attempts = (rows[0]?.attempts ?? 0) + 1;
  const table = keyText(info.tableNumber) || rows[0]?.table || null;
  await handle
    .insert(printFailures)
    .values({ print_key: key, kind: printKindOf(key), order_id: keyText(info.orderId) || null, table_number: table, attempts, error: info.error, updated_at: at })
    .onConflictDoUpdate({ target: printFailures.print_key, set: { attempts, error: info.error, table_number: table, updated_at: at } });
  return attempts;
}

export async function clearFailure(printKey: unknown, db?: LocalDatabase): Promise<void> {
  const key = keyText(printKey);
  if (!key) return;
  const handle = await dbOrDefault(db);
  await handle.delete(printFailures).where(eq(printFailures.print_key, key));
}

// Everything that failed at least `minAttempts` times and still waits, oldest failure first.
export async function listFailures(minAttempts: number, db?: LocalDatabase): Promise<PrintFailure[]> {
  const handle = await dbOrDefault(db);
  const rows = await handle.select().from(printFailures).orderBy(printFailures.updated_at);
  return rows
    .filter((r) => r.attempts >= minAttempts)
    .map((r) => ({
      key: r.print_key,
      kind: (['order', 'addition', 'cancel', 'item-cancel'].includes(r.kind) ? r.kind : 'order') as PrintKind,
      orderId: r.order_id,
      tableNumber: r.table_number,
      attempts: r.attempts,
      error: r.error ?? '',
    }));
}

export async function clearFailures(keys: readonly string[], db?: LocalDatabase): Promise<void> {
  if (keys.length === 0) return;
  const handle = await dbOrDefault(db);
  await handle.delete(printFailures).where(inArray(printFailures.print_key, [...keys]));
}
