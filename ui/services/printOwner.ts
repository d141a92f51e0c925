// One printing till per order: which till of the branch prints an order's kitchen and department
// tickets. Every till reaches the same answer alone, from what the order carries and from which
// tills it hears print the branch's tickets, so it holds with the cloud down and with the tills
// cut apart:
// - a till that prints the branch's tickets stamps its own orders with itself and prints them;
//   no other till ever prints them;
// - a till that does not stamps its orders with the printing till it hears of that comes first
//   (lowest till code, then server id); that till prints them. When that till has not been heard
//   of for a while, the first printing till that still is takes them over, so none is lost;
// - an order with no stamp (taken in the cloud or by a till that knew no printing till) is
//   printed by the first printing till each till hears of, one gone silent counted a while longer.
// The LAN side feeds the roles it hears (`notePrintRole`) and the own server id.
import { pageStorage } from '../platform/page';

export const PRINT_TILL_MEMBER = 'print_till';
export const TAKEN_ON_TILL_MEMBER = 'taken_on_till';
export const PRINTED_BY_MEMBER = 'printed_by';
// The switch "This till prints the branch's tickets", as the printer settings store it.
export const PRINTS_BRANCH_TICKETS_KEY = 'app_station_prints_branch_tickets';
// A till counts as printing while its last answer is this recent.
export const PRINT_ROLE_FRESH_MS = 10_000;
// An order stamped for a till that has not been heard of this long goes to another printing till.
export const TAKEOVER_AFTER_MS = 30_000;

type Json = Record<string, unknown>;

interface Heard {
  prints: boolean;
  code: string | null;
  at: number;
}

let ownId = '';
let ownCode: () => string | null = () => null;
let clock: () => number = () => Date.now();
// Since when this till has heard the others: none of its decisions about them count before.
let watchingSince: number | null = null;
let roundDone = false;
const heard = new Map<string, Heard>();
// An order no till stamped (the cloud's) is decided from a round of asking the tills that began
// after this till first saw the order: a till that has just found another, or meets it again
// after a cut, would otherwise decide from what it heard before while the other decides from
// now, and both would print it.
// Rounds are numbered as they begin; an order keeps the number of the last round begun before
// this till first saw it.
const unstampedSeen = new Map<string, number>();
const UNSTAMPED_KEPT = 2_000;
let roundsBegun = 0;
let lastRoundDone = 0;
let askForRound: (() => void) | null = null;
const listeners = new Set<() => void>();

function changed(): void {
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch {
      // one listener's failure does not keep the others from hearing it
    }
  }
}

export function subscribePrintRoles(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

export function setPrintOwnerClock(now: (() => number) | null): void {
  clock = now ?? (() => Date.now());
}

// The till's own server id and till code, once the hub has told them.
export function setOwnTill(id: string, code: () => string | null): void {
  ownId = typeof id === 'string' ? id : '';
  ownCode = code;
  if (watchingSince === null) watchingSince = clock();
  changed();
}

export function ownPrintTillId(): string {
  return ownId;
}

export function thisTillPrintsBranchTickets(): boolean {
  try {
    return pageStorage()?.getItem(PRINTS_BRANCH_TICKETS_KEY) !== '0';
  } catch {
    return true;
  }
}

// What another till said of itself.
export function notePrintRole(id: string, prints: boolean, code: unknown): void {
  if (!id || id === ownId) return;
  const before = heard.get(id);
  const next: Heard = { prints, code: typeof code === 'string' && code !== '' ? code : null, at: clock() };
  heard.set(id, next);
  if (!before || before.prints !== next.prints || before.code !== next.code) changed();
}

// How this till asks the others at once, when an order waits for a newer round.
export function setPrintRoleAsker(ask: (() => void) | null): void {
  askForRound = ask;
}

// A round of asking the tills begins: its number.
export function beginPrintRoleRound(): number {
  roundsBegun += 1;
  return roundsBegun;
}

// Round `round` of asking every listed till is over: from now on the tills that did not answer
// count as not heard.
export function notePrintRoleRound(round: number): void {
  const first = !roundDone;
  roundDone = true;
  const waited = [...unstampedSeen.values()].some((seen) => seen >= lastRoundDone && seen < round);
  lastRoundDone = Math.max(lastRoundDone, round);
  if (first || waited) changed();
}

// Whether a round begun after this till first saw the unstamped order is over; asks for one if not.
function heardSinceSeen(order: Json): boolean {
  const id = typeof order.id === 'string' || typeof order.id === 'number' ? String(order.id) : '';
  let seen = unstampedSeen.get(id);
  if (seen === undefined) {
    seen = roundsBegun;
    if (unstampedSeen.size >= UNSTAMPED_KEPT) unstampedSeen.delete(unstampedSeen.keys().next().value!);
    unstampedSeen.set(id, seen);
  }
  if (lastRoundDone > seen) return true;
  askForRound?.();
  return false;
}

export function printRoleAnswer(): Json {
  return { server_id: ownId, till_code: ownCode(), prints_tickets: thisTillPrintsBranchTickets() };
}

function sortKey(id: string, code: string | null): string {
  // Tills with a code first, by code; the server id decides the rest.
  return `${code ?? '\uffff'}|${id}`;
}

function freshPrinting(at: number, window = PRINT_ROLE_FRESH_MS): string[] {
  return [...heard.entries()].filter(([, h]) => h.prints && at - h.at <= window).map(([id]) => id);
}

// The printing tills this till knows of right now, the first one first.
export function printingTills(at = clock(), window = PRINT_ROLE_FRESH_MS): string[] {
  const ids = new Map<string, string | null>();
  if (ownId && thisTillPrintsBranchTickets()) ids.set(ownId, ownCode());
  for (const id of freshPrinting(at, window)) ids.set(id, heard.get(id)?.code ?? null);
  return [...ids.entries()].sort((x, y) => (sortKey(...x) < sortKey(...y) ? -1 : 1)).map(([id]) => id);
}

// Whether the cashiers should be told that no till of the branch prints tickets.
export function noTillPrintsTickets(at = clock()): boolean {
  if (thisTillPrintsBranchTickets()) return false;
  // Inside the shell, wait for the first round before saying so.
  if (ownId && !roundDone) return false;
  return printingTills(at).length === 0;
}

// The stamp members of a new order taken on this till.
export function printStampForNewOrder(at = clock()): Json {
  if (!ownId) return {};
  const first = thisTillPrintsBranchTickets() ? ownId : printingTills(at)[0];
  return first ? { [PRINT_TILL_MEMBER]: first, [TAKEN_ON_TILL_MEMBER]: ownId } : { [TAKEN_ON_TILL_MEMBER]: ownId };
}

function member(order: Json, name: string): string {
  const meta = order.meta && typeof order.meta === 'object' && !Array.isArray(order.meta) ? (order.meta as Json) : {};
  const v = meta[name] ?? order[name];
  return typeof v === 'string' ? v : '';
}

function createdMs(order: Json): number {
  const t = typeof order.created_at === 'string' ? Date.parse(order.created_at) : NaN;
  return Number.isFinite(t) ? t : 0;
}

// Whether this till prints the order's tickets (it prints the branch's tickets at all is the
// print queue's own check).
export function printsOrderHere(order: Json, at = clock()): boolean {
  // Outside the shell there is no branch to share with: the till prints what it holds.
  if (!ownId) return true;
  const stamp = member(order, PRINT_TILL_MEMBER);
  if (stamp === ownId) return true;
  // A printing till that went unheard for a moment (a busy hub, a short cut) may have printed it
  // already: it is taken over only after the same silence as another till's delegate.
  if (!stamp) return heardSinceSeen(order) && roundDone && printingTills(at, TAKEOVER_AFTER_MS)[0] === ownId;
  const first = printingTills(at)[0];
  const seen = heard.get(stamp);
  // A printing till prints its own orders itself, whenever it gets to them; when it says it no
  // longer prints, they go to the first printing till.
  if (stamp === member(order, TAKEN_ON_TILL_MEMBER)) return !!seen && !seen.prints && at - seen.at <= PRINT_ROLE_FRESH_MS && roundDone && first === ownId;
  // Another till's delegate: taken over once it has not been heard of for a while.
  const silent = !seen || !seen.prints || at - seen.at > TAKEOVER_AFTER_MS;
  const long = watchingSince !== null && at - watchingSince >= TAKEOVER_AFTER_MS && at - createdMs(order) >= TAKEOVER_AFTER_MS;
  return roundDone && silent && long && first === ownId;
}

// The mark a print leaves on the order: which till printed it.
export function printedByStamp(): Json {
  return ownId ? { [PRINTED_BY_MEMBER]: ownId } : {};
}

// An order of another till that this till printed: its printed copy is worth sending to the other
// tills, so that none prints it again.
export function printedHere(order: Json): boolean {
  return !!ownId && member(order, PRINTED_BY_MEMBER) === ownId;
}

// The print mark of a copy, to be laid on another copy of the order.
export function printedByOf(order: Json): Json {
  const by = member(order, PRINTED_BY_MEMBER);
  return by ? { [PRINTED_BY_MEMBER]: by } : {};
}
