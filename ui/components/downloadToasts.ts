import { useEffect } from 'react';
import { notify } from '../data/notify';
import { onTillDownload, type TillDownloadResult } from '../platform/downloads';

export function downloadToastText(result: TillDownloadResult): string {
  return result.ok ? `Saved to ${result.path}` : `Could not save the file: ${result.error}`;
}

// One toast per finished download of the till's window. Mounted by several screens at once it
// still shows one: the toast's id is the download's own.
export function useTillDownloadToasts(): void {
  useEffect(
    () =>
      onTillDownload((result) => {
        const text = downloadToastText(result);
        if (result.ok) notify.success(text, { id: `till-download:${result.path}`, duration: 6000 });
        else notify.error(text, { id: `till-download-failed:${result.error}`, duration: 8000 });
      }),
    [],
  );
}
