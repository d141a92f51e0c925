// The worker that reads one sheet: it answers once with plain rows (or a reason) and is then
// ended by the page, so whatever the spreadsheet reader left behind goes with it.
import { readSheet } from './readSheet';

interface Job {
  fileName: string;
  bytes: ArrayBuffer;
}

self.onmessage = (event: MessageEvent<Job>) => {
  const { fileName, bytes } = event.data ?? ({} as Job);
  let answer;
  try {
    answer = bytes instanceof ArrayBuffer ? readSheet(String(fileName ?? ''), bytes) : { ok: false, error: 'Nothing to read.' };
  } catch {
    answer = { ok: false, error: 'This file could not be read as a spreadsheet.' };
  }
  // Through JSON: only plain rows leave the worker, whatever the reader's objects carried.
  self.postMessage(JSON.parse(JSON.stringify(answer)));
};
