// A page for chromium: the sheet worker's time limit, cancelling, and a real read, with the
// worker runner the import page uses.
import { manualTimers } from '../../../../data/testing/manualTimers';
import { parseInWorker, READ_TIME_LIMIT_MS, ReadCancelled, sheetWorker, type WorkerLike } from '../parseInWorker';

const busy = (): WorkerLike => new Worker(new URL('./busyWorker.ts', import.meta.url), { type: 'module' });

function ticks() {
  const channel = new BroadcastChannel('busy-worker');
  let n = 0;
  channel.onmessage = () => n++;
  const until = (want: number) => new Promise<void>((resolve) => {
    const check = () => (n >= want ? resolve() : setTimeout(check, 5));
    check();
  });
  return { count: () => n, until, close: () => channel.close() };
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Ticks after the worker was ended: those already on their way arrive first; a worker still
// running would tick every 5 ms.
async function ticksAfterEnd(t: ReturnType<typeof ticks>): Promise<number> {
  await pause(50);
  const atEnd = t.count();
  await pause(250);
  t.close();
  return t.count() - atEnd;
}

async function limitCase() {
  const t = ticks();
  // The time limit passes when the page says so.
  const timers = manualTimers();
  const result = parseInWorker('menu.xlsx', new ArrayBuffer(8), { makeWorker: busy, timers });
  await t.until(3);
  timers.advance(READ_TIME_LIMIT_MS);
  const answer = await result;
  return { answer, ticksAfter: await ticksAfterEnd(t) };
}

async function cancelCase() {
  const t = ticks();
  const controller = new AbortController();
  const result = parseInWorker('menu.xlsx', new ArrayBuffer(8), { makeWorker: busy, signal: controller.signal });
  await t.until(3);
  controller.abort();
  const cancelled = await result.then(() => false, (e) => e instanceof ReadCancelled);
  return { cancelled, ticksAfter: await ticksAfterEnd(t) };
}

async function readCase() {
  const csv = new TextEncoder().encode('Name,Price,Category,Colour\nTea,12.50,Hot Drinks,red\n').buffer as ArrayBuffer;
  return parseInWorker('menu.csv', csv, { makeWorker: sheetWorker });
}

Object.assign(window, { limitCase, cancelCase, readCase });
document.getElementById('ready')!.textContent = 'ready';
