// Which orders and payments a cashier may see: when the branch does not share cashiers' orders
// (system setting `cashier_orders_shared` "false"), those another cashier handled are hidden.
import { readLocalSetting } from '../../services/serviceKit';

type Row = Record<string, any>;

export interface CashierOrderScope {
  keepOrder: (order: Row) => boolean;
  keepPayment: (payment: Row) => boolean;
}

const KEEP_ALL: CashierOrderScope = { keepOrder: () => true, keepPayment: () => true };

function handledBy(row: Row, keys: string[]): string | null {
  for (const k of keys) {
    const v = row?.[k];
    if (v !== null && v !== undefined && String(v) !== '') return String(v);
  }
  return null;
}

export async function loadCashierOrderScope(
  user: { id?: unknown; role?: unknown } | null | undefined,
  readSetting: (key: string) => Promise<string | null> = readLocalSetting,
): Promise<CashierOrderScope> {
  try {
    if (!user || user.role !== 'cashier' || user.id === null || user.id === undefined) return KEEP_ALL;
    const shared = await readSetting('cashier_orders_shared');
    if (String(shared ?? '').trim().toLowerCase() !== 'false') return KEEP_ALL;
    const me = String(user.id);
    const mine = (by: string | null) => by === null || by === me;
    return {
      keepOrder: (o) => mine(handledBy(o, ['cashier_id'])),
      keepPayment: (p) => mine(handledBy(p, ['cashier_id', 'processed_by'])),
    };
  } catch {
    return KEEP_ALL;
  }
}
