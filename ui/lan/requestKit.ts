// The pieces every bridged request shares: turning any failure into the phone API's refusal,
// joining repeats of one submission while the first still runs, and telling the phones how
// printing went.
import { invoke } from '../platform/native';
import { getStation } from './bridgeState';
import { LanRequestError } from './errors';

export const PRINTER_DIDNT_RESPOND = "Printer didn't respond";
export const STATION_SIGNED_OUT = 'Cashier station signed out';

// An object member of outside input, or an empty one.
export function asRecord(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function toLanRequestError(e: unknown): LanRequestError {
  if (e instanceof LanRequestError) return e;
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

const inFlight = new Map<string, Promise<unknown>>();

// Callers with the same key share the first caller's outcome while it runs.
export function dedupeInFlight<T>(key: string | null | undefined, work: () => Promise<T>): Promise<T> {
  if (!key) return work();
  const running = inFlight.get(key);
  if (running) return running as Promise<T>;
  const p = (async () => work())();
  inFlight.set(key, p);
  const clear = () => {
    if (inFlight.get(key) === p) inFlight.delete(key);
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
