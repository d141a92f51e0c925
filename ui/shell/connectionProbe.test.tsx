// The enrollment screen's connection watch over the sync engine's real probe and a real devcloud,
// with the browser reporting no network (a shop LAN that reaches the cloud without internet).
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startDevcloud, type RunningDevcloud } from '../../devcloud/testing/devcloud.mjs';
import { getApiBaseUrl, setApiBaseUrl } from '../data/apiClient';
import { notify } from '../data/notify';
import { SyncEngine } from '../data/syncEngine';
import { WAIT } from '../data/testing/wait';
import { setConnectionProbe } from './connection';
import { EnrollmentScreen } from './EnrollmentScreen';

let cloud: RunningDevcloud;
let engine: SyncEngine;
const earlierBase = getApiBaseUrl();

beforeAll(async () => {
  cloud = await startDevcloud();
  setApiBaseUrl(cloud.apiBase);
});
afterAll(async () => {
  setApiBaseUrl(earlierBase);
  await cloud?.stop();
});
afterEach(() => {
  cleanup();
  setConnectionProbe(null);
  vi.restoreAllMocks();
});

function browserSaysOffline() {
  vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
  vi.spyOn(notify, 'success').mockImplementation(() => undefined);
  engine = new SyncEngine({ tasks: () => [], browserOnline: () => false, signedIn: () => false, listenWindow: false });
  setConnectionProbe(() => engine.probeConnection());
}

const enrollButton = () => screen.getByRole('button', { name: 'Enroll device' }) as HTMLButtonElement;

describe('with the browser offline and the cloud reachable', () => {
  it.each([
    ["the sync engine's probe", true],
    ['the plain health probe', false],
  ])('enrollment follows %s and Retry connection says what it found', async (_name, withEngine) => {
    await cloud.reset();
    browserSaysOffline();
    if (!withEngine) setConnectionProbe(null);
    const enroll = vi.fn(async () => ({}));
    render(<EnrollmentScreen onEnrolled={() => {}} enrollDevice={enroll} />);
    expect(navigator.onLine).toBe(false);
    fireEvent.change(screen.getByPlaceholderText('e.g. A1B2C3D4E5F6'), { target: { value: 'abc' } });
    // The first probe reached the cloud: the form is open although the browser says offline.
    await waitFor(() => expect(enrollButton().disabled).toBe(false), WAIT);
    expect(screen.queryByText('No internet connection')).toBeNull();
    if (withEngine) expect(engine.isAppOnline()).toBe(true);
    fireEvent.click(enrollButton());
    await waitFor(() => expect(enroll).toHaveBeenCalledWith('ABC', ''), WAIT);
  });

  it('a Retry with the cloud gone says it did not answer; back again, the banner goes', async () => {
    await cloud.reset();
    browserSaysOffline();
    let away = false;
    // The same engine probe, with the cloud's address turned away from the devcloud while "gone".
    setConnectionProbe(async () => {
      setApiBaseUrl(away ? 'http://127.0.0.1:1' : cloud.apiBase);
      try {
        return await engine.probeConnection();
      } finally {
        setApiBaseUrl(cloud.apiBase);
      }
    });
    render(<EnrollmentScreen onEnrolled={() => {}} enrollDevice={async () => ({})} />);
    fireEvent.change(screen.getByPlaceholderText('e.g. A1B2C3D4E5F6'), { target: { value: 'abc' } });
    await waitFor(() => expect(enrollButton().disabled).toBe(false), WAIT);
    // The browser's offline event closes the form at once; the retry probes and reports.
    away = true;
    window.dispatchEvent(new Event('offline'));
    await screen.findByText('No internet connection', {}, WAIT);
    fireEvent.click(screen.getByRole('button', { name: 'Retry connection' }));
    const finding = await screen.findByTestId('retry-finding', {}, WAIT);
    expect(finding.textContent).toBe(`The cloud at ${getApiBaseUrl()} did not answer. Check this till's network and try again.`);
    expect(enrollButton().disabled).toBe(true);
    away = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry connection' }));
    await waitFor(() => expect(screen.queryByText('No internet connection')).toBeNull(), WAIT);
    expect(enrollButton().disabled).toBe(false);
  });
});
