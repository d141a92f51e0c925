// The pieces every bridged request shares: turning any failure into the phone API's refusal,
// joining repeats of one submission while the first still runs, and telling the phones how
// printing went.
import { invoke } from '../platform/native';
import { WriteDeadlinePassed, type WriteDeadline } from '../services/orderRows';
import { bridgeTimers, getStation } from './bridgeState';
import { LanRequestError } from './errors';

export const PRINTER_DIDNT_RESPOND = "Printer didn't respond";
export const STATION_SIGNED_OUT = 'Cashier station signed out';
// The hub's own answer to a request it stopped waiting for.
export const HUB_GAVE_UP = 'The cashier app did not respond. Make sure it is open.';

// An object member of outside input, or an empty one.
export function asRecord(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function toLanRequestError(e: unknown): LanRequestError {
  if (e instanceof LanRequestError) return e;
  if (e instanceof WriteDeadlinePassed) return new LanRequestError(503, 'station_not_ready', HUB_GAVE_UP);
  const response = asRecord(asRecord(e).response);
  const status = response.status;
  const body = response.data;
  if (typeof status === 'number' && body !== undefined && body !== null) {
    const b = asRecord(body);
    const code = typeof b.error === 'string' && b.error !== '' ? b.error : 'http';
    const message = typeof b.message === 'string' && b.message !== '' ? b.message : 'Request failed';
    return new LanRequestError(status, code, message);
  }
  const own = asRecord(e).message;
  return new LanRequestError(500, 'http', typeof own === 'string' && own !== '' ? own : String(e));
}

// The moment the hub stops waiting for a request (ms since the epoch, the hub's wall clock on the
// same machine). A repeat that joins a running request moves it on to the repeat's own moment,
// so a retry waiting on the first attempt is not dropped with it.
export class RequestDeadline implements WriteDeadline {
  constructor(private at: number | null) {}

  // None when the hub sent no usable moment: such a request is never dropped.
  static of(v: unknown): RequestDeadline {
    return new RequestDeadline(typeof v === 'number' && Number.isFinite(v) ? v : null);
  }

  joinedBy(other: RequestDeadline | null | undefined): void {
    const later = other ? other.at : null;
    this.at = this.at === null || later === null ? null : Math.max(this.at, later);
  }

  passed(): boolean {
    return this.at !== null && bridgeTimers().now() >= this.at;
  }
}

export const NO_DEADLINE = (): RequestDeadline => new RequestDeadline(null);

const inFlight = new Map<string, { outcome: Promise<unknown>; deadline: RequestDeadline }>();

// Callers with the same key share the first caller's outcome while it runs; the work is given
// up only once every caller's moment has passed.
export function dedupeInFlight<T>(
  key: string | null | undefined,
  work: (deadline: RequestDeadline) => Promise<T>,
  deadline: RequestDeadline = NO_DEADLINE(),
): Promise<T> {
  if (!key) return work(deadline);
  const running = inFlight.get(key);
  if (running) {
    running.deadline.joinedBy(deadline);
    return running.outcome as Promise<T>;
  }
  const p = (async () => work(deadline))();
  inFlight.set(key, { outcome: p, deadline });
  const clear = () => {
    if (inFlight.get(key)?.outcome === p) inFlight.delete(key);
  };
  p.then(clear, clear);
  return p;
}

export function inFlightCount(): number {
  return inFlight.size;
}

async function emitToPhones(event: Record<string, unknown>): Promise<void> {
  try {
    await invoke('lan_emit', { event });
  } catch {
    // phones learn the state on their next call
  }
}

export async function reportLanPrintOutcome(orderId: string, attempt: Promise<boolean> | (() => Promise<boolean>)): Promise<void> {
  let printed = false;
  try {
    printed = (await (typeof attempt === 'function' ? attempt() : attempt)) === true;
  } catch {
    printed = false;
  }
  if (printed) {
    await emitToPhones({ type: 'order_printed', order_id: orderId });
    return;
  }
  const message = getStation() ? PRINTER_DIDNT_RESPOND : STATION_SIGNED_OUT;
  await emitToPhones({ type: 'print_failed', order_id: orderId, message });
}

export function emitLanEvent(event: Record<string, unknown>): Promise<void> {
  return emitToPhones(event);
}
