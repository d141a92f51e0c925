// The payments the home's recent list is picked from, read a page at a time from SQLite instead
// of every payment of the till: the cashier's own payments written within the range, newest
// first, until ten with an amount are among them (a payment without one may be left off once its
// order's details are known), and those whose time SQLite cannot read, for the list's own rule.
import { readPaymentsWrittenWithin } from '../../data/dayTakings';
import { isOwnPayment, paymentAmount, RECENT_PAYMENTS_LIMIT } from './dashboardRules';
import type { Row } from './dashboardTypes';

export async function readRecentCandidates(
  bounds: { from: Date; to: Date },
  userId: unknown,
  keep: (payments: Row[]) => Row[],
  named: boolean,
  { pageSize = 40 }: { pageSize?: number } = {},
): Promise<Row[]> {
  const range = { from: bounds.from.getTime(), to: bounds.to.getTime() };
  const picked: Row[] = [];
  const place = new Map<string, number>();
  let withAmount = 0;
  for (let offset = 0; ; offset += pageSize) {
    const page = await readPaymentsWrittenWithin(range, { offset, limit: pageSize });
    const { rows, loose } = page;
    for (const [id, at] of page.place) place.set(id, at);
    const inRange = new Set<Row>(rows as Row[]);
    for (const p of keep([...(rows as Row[]), ...(loose as Row[])])) {
      if (!isOwnPayment(p, userId, named)) continue;
      picked.push(p);
      // Only those surely within the range count towards the ten.
      if (inRange.has(p) && paymentAmount(p) > 0) withAmount++;
    }
    // In the table's order: the list takes the later of two equal times as the newer.
    if (rows.length < pageSize || withAmount >= RECENT_PAYMENTS_LIMIT) return picked.sort((a, b) => (place.get(String(a.id)) ?? 0) - (place.get(String(b.id)) ?? 0));
  }
}
