// The window's download event as the page reads it, and the toast it becomes: one per download
// however many screens listen, the path or the failure in words.
import { act, cleanup, render, screen } from '@testing-library/react';
import toast, { Toaster } from 'react-hot-toast';
import { afterEach, describe, expect, it } from 'vitest';
import { onTillDownload, readTillDownload, TILL_DOWNLOAD_EVENT, type TillDownloadResult } from '../platform/downloads';
import { useTillDownloadToasts } from './downloadToasts';

const fire = (detail: unknown) => act(() => void window.dispatchEvent(new CustomEvent(TILL_DOWNLOAD_EVENT, { detail })));

afterEach(() => {
  cleanup();
  act(() => toast.remove());
});

describe('readTillDownload', () => {
  it.each<[string, unknown, TillDownloadResult]>([
    ['a saved file', { ok: true, path: '/home/till/Downloads/report (2).xlsx' }, { ok: true, path: '/home/till/Downloads/report (2).xlsx' }],
    ['a failure with its reason', { ok: false, error: 'cannot create /x: Permission denied' }, { ok: false, error: 'cannot create /x: Permission denied' }],
    ['ok without a path', { ok: true }, { ok: false, error: 'the till gave no reason' }],
    ['ok as text', { ok: 'true', path: '/a' }, { ok: false, error: 'the till gave no reason' }],
    ['a blank path and blank error', { ok: true, path: '  ', error: ' ' }, { ok: false, error: 'the till gave no reason' }],
    ['no detail', null, { ok: false, error: 'the till gave no reason' }],
    ['a number', 42, { ok: false, error: 'the till gave no reason' }],
    ['an error that is not text', { ok: false, error: { code: 5 } }, { ok: false, error: 'the till gave no reason' }],
  ])('%s', (_, detail, expected) => {
    expect(readTillDownload(detail)).toEqual(expected);
  });

  it('listens until stopped', () => {
    const heard: TillDownloadResult[] = [];
    const stop = onTillDownload((r) => heard.push(r));
    fire({ ok: true, path: '/d/a.xlsx' });
    stop();
    fire({ ok: true, path: '/d/b.xlsx' });
    expect(heard).toEqual([{ ok: true, path: '/d/a.xlsx' }]);
  });
});

function Screen() {
  useTillDownloadToasts();
  return null;
}

describe('useTillDownloadToasts', () => {
  it('shows each download once, saved or not, even with two screens listening', async () => {
    render(
      <>
        <Toaster />
        <Screen />
        <Screen />
      </>,
    );
    fire({ ok: true, path: '/home/till/Downloads/Sales (2).xlsx' });
    expect(await screen.findAllByText('Saved to /home/till/Downloads/Sales (2).xlsx')).toHaveLength(1);
    fire({ ok: false, error: 'the download folder /srv/x cannot be used: it is not a folder' });
    expect(await screen.findAllByText('Could not save the file: the download folder /srv/x cannot be used: it is not a folder')).toHaveLength(1);
    fire({ ok: true, path: '/home/till/Downloads/Sales (3).xlsx' });
    expect(await screen.findAllByText('Saved to /home/till/Downloads/Sales (3).xlsx')).toHaveLength(1);
  });
});
