// Runs the sheet reader in a worker of its own, ended when it answers, when the time limit
// passes (a crafted file can make the reader crawl) or when the person cancels.
import { normalizeSheetRead, type SheetRead } from '../../../services/menuImport';

export const READ_TIME_LIMIT_MS = 20_000;
export const READ_TIMED_OUT = 'Reading the file took too long, so it was stopped. Check the file, or split it into smaller sheets.';
export const READ_FAILED = 'The file could not be read. Check that it is an .xlsx, .xls or .csv file.';

export interface WorkerLike {
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export interface TimerSeam {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ParseOptions {
  timeLimitMs?: number;
  signal?: AbortSignal;
  makeWorker?: () => WorkerLike;
  timers?: TimerSeam;
}

export class ReadCancelled extends Error {
  constructor() {
    super('Reading was cancelled.');
  }
}

export function sheetWorker(): WorkerLike {
  return new Worker(new URL('./sheetWorker.ts', import.meta.url), { type: 'module' });
}

const realTimers: TimerSeam = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export function parseInWorker(fileName: string, bytes: ArrayBuffer, options: ParseOptions = {}): Promise<SheetRead> {
  const { timeLimitMs = READ_TIME_LIMIT_MS, signal, makeWorker = sheetWorker, timers = realTimers } = options;
  return new Promise<SheetRead>((resolve, reject) => {
    if (signal?.aborted) return reject(new ReadCancelled());
    let worker: WorkerLike;
    try {
      worker = makeWorker();
    } catch {
      return resolve({ ok: false, error: READ_FAILED });
    }
    let done = false;
    const finish = (settle: () => void) => {
      if (done) return;
      done = true;
      timers.clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      worker.terminate();
      settle();
    };
    const onAbort = () => finish(() => reject(new ReadCancelled()));
    const timer = timers.setTimeout(() => finish(() => resolve({ ok: false, error: READ_TIMED_OUT })), timeLimitMs);
    signal?.addEventListener('abort', onAbort);
    worker.onmessage = (event) => finish(() => resolve(normalizeSheetRead(event.data, READ_FAILED)));
    worker.onerror = () => finish(() => resolve({ ok: false, error: READ_FAILED }));
    worker.postMessage({ fileName, bytes }, [bytes]);
  });
}
