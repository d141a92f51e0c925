// Every ticket the receipt renderer drew, so a job's images can be told apart. A test file mocks
// the renderer with `vi.mock('../receiptRenderer', (orig) => recordingRenderer(orig))`.
import type { ReceiptElement } from '../types';

type Drawn = { list: { elements: ReceiptElement[]; pages: string[] }[] };

// One list for the whole test file: the data layer reloads modules for each fresh database.
const holder = globalThis as { __drawnTickets?: Drawn };
export const drawn: Drawn = (holder.__drawnTickets ??= { list: [] });

export async function recordingRenderer(importOriginal: <T>() => Promise<T>) {
  const real = await importOriginal<typeof import('../receiptRenderer')>();
  return {
    ...real,
    renderReceiptPages: async (elements: ReceiptElement[]) => {
      const pages = await real.renderReceiptPages(elements);
      drawn.list.push({ elements, pages });
      return pages;
    },
  };
}
