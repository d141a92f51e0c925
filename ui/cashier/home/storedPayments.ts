// The stored payments the home's figures and recent list are read from: the range's takings as
// SQLite adds them up, and the payments the recent list is picked from, in the cashier's scope.
import { loadCashierOrderScope } from '../../data/cashierOrderScope';
import { organizationOrderIdsOf } from '../../data/dayFigures';
import { readDayTakings, type DayTakings } from '../../data/dayTakings';
import { getSessionUser } from '../../data/session';
import { takingsNameWhoTook } from './dashboardRules';
import type { Row } from './dashboardTypes';
import { readRecentCandidates } from './recentPayments';

export interface StoredPayments {
  bounds: { from: Date; to: Date };
  takings: DayTakings;
  recent: Row[];
  keep: (payments: Row[]) => Row[];
}

// The range's takings and the payments its recent list is picked from.
export async function readStoredPayments(bounds: { from: Date; to: Date }, organizationOrders: Row[], userId: unknown): Promise<StoredPayments> {
  const [scope, takings] = await Promise.all([
    loadCashierOrderScope(getSessionUser()),
    readDayTakings({ from: bounds.from.getTime(), to: bounds.to.getTime() }, [...organizationOrderIdsOf(organizationOrders)]),
  ]);
  const keep = (l: Row[]) => scope.filterPayments(l);
  const recent = await readRecentCandidates(bounds, userId, keep, takingsNameWhoTook(takings, keep));
  return { bounds, takings, recent, keep };
}

// What a read of the stored payments depends on, as a key.
export function storedPaymentsKey(bounds: { from: Date; to: Date }, organizationOrders: readonly Row[], userId: unknown): string {
  return JSON.stringify(['stored', bounds.from.getTime(), bounds.to.getTime(), String(userId ?? ''), [...organizationOrderIdsOf(organizationOrders)].sort()]);
}
