// The worker runner with a stand-in worker and timers that move when the test says: every way
// a read ends (an answer, odd answers, an error, the time limit, a cancel) ends the worker too.
import { describe, expect, it } from 'vitest';
import { manualTimers } from '../../../data/testing/manualTimers';
import { parseInWorker, READ_FAILED, READ_TIME_LIMIT_MS, READ_TIMED_OUT, ReadCancelled, type WorkerLike } from './parseInWorker';

function fakeWorker() {
  const w = {
    posted: [] as unknown[],
    transferred: [] as Transferable[][],
    terminated: 0,
    onmessage: null as ((event: MessageEvent) => void) | null,
    onerror: null as ((event: ErrorEvent) => void) | null,
    postMessage(message: unknown, transfer: Transferable[]) {
      w.posted.push(message);
      w.transferred.push(transfer);
    },
    terminate() {
      w.terminated++;
    },
    answer(data: unknown) {
      w.onmessage?.({ data } as MessageEvent);
    },
  };
  return w satisfies WorkerLike;
}

function start(options: { signal?: AbortSignal } = {}) {
  const worker = fakeWorker();
  const timers = manualTimers();
  const bytes = new ArrayBuffer(4);
  const result = parseInWorker('menu.xlsx', bytes, { makeWorker: () => worker, timers, ...options });
  return { worker, timers, bytes, result };
}

describe('reading in a worker', () => {
  it('hands the file over and keeps only plain rows of known columns', async () => {
    const { worker, bytes, result, timers } = start();
    expect(worker.posted).toEqual([{ fileName: 'menu.xlsx', bytes }]);
    expect(worker.transferred).toEqual([[bytes]]);
    worker.answer({
      ok: true,
      rows: [{ row: 2, cells: { name: 'Tea', price: 12, category: { error: '#N/A' }, colour: 'red', notes: { nested: true }, sku: Infinity } }],
      ignoredColumns: ['Colour', 7],
      extra: 'dropped',
    });
    expect(await result).toEqual({
      ok: true,
      rows: [{ row: 2, cells: { name: 'Tea', price: 12, category: { error: '#N/A' }, notes: null, sku: 'Infinity' } }],
      ignoredColumns: ['Colour'],
    });
    expect(worker.terminated).toBe(1);
    expect(timers.pending()).toEqual([]);
  });

  it.each([
    ['nothing', undefined],
    ['a text', 'rows'],
    ['rows that are no list', { ok: true, rows: 'many' }],
    ['a row without its number', { ok: true, rows: [{ cells: {} }] }],
    ['a refusal without a reason', { ok: false }],
  ])('turns %s into a clear failure', async (_what, data) => {
    const { worker, result } = start();
    worker.answer(data);
    expect(await result).toEqual({ ok: false, error: READ_FAILED });
    expect(worker.terminated).toBe(1);
  });

  it('passes on the reader\'s own refusal', async () => {
    const { worker, result } = start();
    worker.answer({ ok: false, error: 'The sheet is empty.' });
    expect(await result).toEqual({ ok: false, error: 'The sheet is empty.' });
  });

  it('ends a worker that fails or outlives its time limit', async () => {
    const failing = start();
    failing.worker.onerror?.({} as ErrorEvent);
    expect(await failing.result).toEqual({ ok: false, error: READ_FAILED });
    expect(failing.worker.terminated).toBe(1);

    const slow = start();
    slow.timers.advance(READ_TIME_LIMIT_MS - 1);
    expect(slow.worker.terminated).toBe(0);
    slow.timers.advance(1);
    expect(await slow.result).toEqual({ ok: false, error: READ_TIMED_OUT });
    expect(slow.worker.terminated).toBe(1);
    // A late answer changes nothing.
    slow.worker.answer({ ok: true, rows: [], ignoredColumns: [] });
    expect(slow.worker.terminated).toBe(1);
  });

  it('ends the worker when the person cancels', async () => {
    const controller = new AbortController();
    const { worker, result, timers } = start({ signal: controller.signal });
    controller.abort();
    await expect(result).rejects.toBeInstanceOf(ReadCancelled);
    expect(worker.terminated).toBe(1);
    expect(timers.pending()).toEqual([]);
  });
});
