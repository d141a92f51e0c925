// What became of a page's download inside the till's window: the native side saves it in the
// user's download folder and dispatches a `till:download` DOM event with where it went, or why it
// was not saved. In a plain browser the browser keeps its own downloads and no event comes.

export const TILL_DOWNLOAD_EVENT = 'till:download';

export type TillDownloadResult = { ok: true; path: string } | { ok: false; error: string };

const UNKNOWN_FAILURE = 'the till gave no reason';

// The event's detail, whatever arrived: a saved file needs a path, anything else is a failure.
export function readTillDownload(detail: unknown): TillDownloadResult {
  const d = detail && typeof detail === 'object' ? (detail as Record<string, unknown>) : {};
  const path = typeof d.path === 'string' ? d.path.trim() : '';
  if (d.ok === true && path) return { ok: true, path };
  const error = typeof d.error === 'string' && d.error.trim() ? d.error.trim() : UNKNOWN_FAILURE;
  return { ok: false, error };
}

// Calls `listener` for every download the window finished; returns the function that stops it.
export function onTillDownload(listener: (result: TillDownloadResult) => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  const handle = (e: Event) => listener(readTillDownload((e as CustomEvent).detail));
  window.addEventListener(TILL_DOWNLOAD_EVENT, handle);
  return () => window.removeEventListener(TILL_DOWNLOAD_EVENT, handle);
}

// The same listener under the name the back office's pages were promised.
export const onDownloadDone = onTillDownload;
