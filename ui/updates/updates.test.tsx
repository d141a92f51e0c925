// The update banner and the App Updates page over a fake shell updater (answering like the till
// window, events on the listened channel), the real data layer on SQLite files and a till enrolled
// with a real devcloud. Timers move only when the test says so.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startDevcloud, type RunningDevcloud } from '../../devcloud/testing/devcloud.mjs';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import { deferred, fakeUpdaterShell, offered, type FakeUpdaterShell, type OfferedUpdate } from './testing/fakeUpdaterShell';
import { WAIT } from '../data/testing/wait';


const UPDATES_OFF = 'Updates are off in this build: no update key';
const SIGNATURE_FAILURE = 'The update package does not match its signature (damaged or tampered with)';
const REQUIRED_TEXT =
  'This version is no longer supported, so the update is required. Check the internet connection and retry — it will ask again in 10 minutes otherwise.';

let cloud: RunningDevcloud;
let layer: FreshCloudLayer | null = null;
let shell: FakeUpdaterShell;
let timers: ManualTimers;

beforeAll(async () => {
  cloud = await startDevcloud();
});
afterAll(async () => {
  await cloud?.stop();
});
afterEach(() => {
  cleanup();
  layer?.dispose();
  layer = null;
  vi.restoreAllMocks();
});

async function till({ enrolled = true, appVersion = '0.6.13' } = {}) {
  await cloud.reset();
  shell = fakeUpdaterShell(appVersion);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase, commands: shell.commands });
  if (enrolled) await layer.enroll();
  timers = manualTimers();
}

// Imported after the layer, so that they share its modules (the stores, the native side).
async function ui() {
  const [banner, page, timersModule, requirement, service] = await Promise.all([
    import('./UpdateBanner'),
    import('./AppUpdatesPage'),
    import('./updateTimers'),
    import('./updateRequirement'),
    import('./updateService'),
  ]);
  return { ...banner, ...page, ...timersModule, ...requirement, ...service };
}

async function mount(which: { banner?: boolean; page?: boolean } = { banner: true }) {
  const m = await ui();
  render(
    <MemoryRouter>
      <m.UpdateTimersProvider value={timers}>
        {which.banner && <m.UpdateBanner />}
        {which.page && <m.AppUpdatesPage />}
      </m.UpdateTimersProvider>
    </MemoryRouter>,
  );
  return m;
}

async function advance(ms: number) {
  await act(async () => timers.advance(ms));
}

async function play(fn: () => void | Promise<void>) {
  await act(async () => fn());
}

const dialog = () => screen.findByTestId('update-dialog', {}, WAIT);
const noDialog = () => expect(screen.queryByTestId('update-dialog')).toBeNull();
const bar = (root: HTMLElement) => within(root).getByRole('progressbar').getAttribute('aria-valuenow');

async function downloadNumber(n: number) {
  await waitFor(() => expect(shell.downloads.length).toBe(n), WAIT);
  return shell.downloads[n - 1];
}

async function checksReach(n: number) {
  await waitFor(() => expect(shell.checks.length).toBe(n), WAIT);
}

// Lets every answer already on its way arrive, so that "nothing more happened" means it.
async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => new Promise((r) => setTimeout(r, 10)));
}

describe('the first check', () => {
  it('a till that is not enrolled never checks; once enrolled the banner checks 4 s later', async () => {
    await till({ enrolled: false });
    const m = await ui();
    const { createStartup } = await import('../shell/startup');
    const { EnrollmentGate } = await import('../shell/EnrollmentGate');
    const { GlobalWidgets, provideGlobalWidget } = await import('../shell/appSlots');
    const { wireApp } = await import('../shell/wiring');
    const { setConnectionProbe } = await import('../shell/connection');
    wireApp();
    // The other global widgets have tests of their own.
    for (const slot of ['CleanupApprovalWatcher', 'LocalDataPruneWatcher', 'WaiterCallPopups'] as const) {
      provideGlobalWidget(slot, () => null);
    }
    setConnectionProbe(null);
    const startup = createStartup({
      initServices: layer!.registry.initServices,
      loadEnrollment: layer!.enrollment.loadEnrollment,
      isEnrolled: layer!.enrollment.isEnrolled,
      getDbStatus: layer!.db.getDbStatus,
      startBackgroundServices: () => undefined,
    });
    render(
      <MemoryRouter>
        <m.UpdateTimersProvider value={timers}>
          <EnrollmentGate startup={startup} onEnrolled={() => undefined}>
            <GlobalWidgets />
          </EnrollmentGate>
        </m.UpdateTimersProvider>
      </MemoryRouter>,
    );
    const code = await screen.findByLabelText('Enrollment code', {}, WAIT);
    await advance(60_000);
    await settle();
    expect(shell.checks).toEqual([]);

    fireEvent.change(code, { target: { value: 'DEMO-TILL-2025' } });
    const enroll = screen.getByRole('button', { name: 'Enroll device' }) as HTMLButtonElement;
    await waitFor(() => expect(enroll.disabled).toBe(false), WAIT);
    fireEvent.click(enroll);
    await waitFor(() => expect(screen.queryByLabelText('Enrollment code')).toBeNull(), WAIT);
    const token = layer!.enrollment.getDeviceToken();
    expect(token).toBeTruthy();

    // The banner mounts once the gate has seen the enrollment, which on a loaded machine can be
    // after the gate let go: move the clock only once its first check is waiting.
    await waitFor(() => expect(timers.pending().some((t) => t.at === timers.now() + 4_000)).toBe(true), WAIT);
    await advance(3_999);
    await settle();
    expect(shell.checks).toEqual([]);
    await advance(1);
    await checksReach(1);
    expect(shell.checks[0]).toEqual({ headers: [['x-device-token', token]], allowDowngrades: true, timeout: 30_000 });
    await advance(600_000);
    await settle();
    expect(shell.checks).toHaveLength(1);
    noDialog();
  });

  it.each([
    ['an enrolled till sends its token', true],
    ['a till without a token sends no header', false],
  ])('%s', async (_name, enrolled) => {
    await till({ enrolled });
    await mount();
    await advance(4_000);
    await checksReach(1);
    const token = layer!.enrollment.getDeviceToken();
    expect(Boolean(token)).toBe(enrolled);
    expect(shell.checks[0]).toEqual(
      enrolled
        ? { headers: [['x-device-token', token]], allowDowngrades: true, timeout: 30_000 }
        : { allowDowngrades: true, timeout: 30_000 },
    );
  });

  it('the wiring also puts the banner under the start-up error screen', async () => {
    await till();
    const m = await ui();
    const { RescueWidgets } = await import('../shell/appSlots');
    const { wireApp } = await import('../shell/wiring');
    wireApp();
    shell.offer = offered('0.7.0');
    render(
      <m.UpdateTimersProvider value={timers}>
        <RescueWidgets />
      </m.UpdateTimersProvider>,
    );
    await advance(4_000);
    await checksReach(1);
    await dialog();
    await downloadNumber(1);
  });
});

interface ProgressCase {
  name: string;
  surface: 'banner' | 'page';
  offer: OfferedUpdate;
  length: number | null;
  chunks: number[];
  fill: string;
  text: string;
}

const NOTES = 'Faster receipts\nNew menu grid';
const PROGRESS_CASES: ProgressCase[] = [
  { name: 'no length, banner', surface: 'banner', offer: offered('0.7.0'), length: null, chunks: [400, 400], fill: '10', text: 'Preparing update…' },
  { name: 'no length, page', surface: 'page', offer: offered('0.7.0'), length: null, chunks: [400], fill: '10', text: 'Downloading…' },
  { name: 'a quarter, banner', surface: 'banner', offer: offered('0.7.0', { body: NOTES }), length: 1000, chunks: [250], fill: '25', text: 'Downloading… 25%' },
  { name: 'a third, page', surface: 'page', offer: offered('0.7.0', { body: NOTES }), length: 999, chunks: [333], fill: '33', text: 'Downloading… 33%' },
  { name: 'more than announced, banner', surface: 'banner', offer: offered('0.7.0'), length: 1000, chunks: [700, 700], fill: '100', text: 'Downloading… 100%' },
  { name: 'more than announced, page', surface: 'page', offer: offered('0.7.0'), length: 10, chunks: [9, 9, 9], fill: '100', text: 'Downloading… 100%' },
  { name: 'an older version, banner', surface: 'banner', offer: offered('0.5.2', { rid: 7 }), length: 100, chunks: [50], fill: '50', text: 'Downloading… 50%' },
];

describe('download progress', () => {
  it.each(PROGRESS_CASES.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    await till();
    shell.offer = c.offer;
    let root: HTMLElement;
    if (c.surface === 'banner') {
      await mount();
      await advance(4_000);
      root = await dialog();
      within(root).getByText('Updating Kavrel Services');
      within(root).getByText(
        `Installing version ${c.offer.version} (currently on 0.6.13). The app will restart automatically when it's done.`,
      );
    } else {
      await mount({ page: true });
      fireEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
      root = await screen.findByTestId('update-offer', {}, WAIT);
      within(root).getByText(`Version ${c.offer.version} is available`);
      await settle();
      expect(shell.downloads).toHaveLength(0);
      fireEvent.click(within(root).getByRole('button', { name: 'Install & restart' }));
    }
    const download = await downloadNumber(1);
    expect(download.rid).toBe(c.offer.rid);
    if (c.offer.body) expect(within(root).getByTestId('release-notes').textContent).toBe(c.offer.body);
    else expect(within(root).queryByTestId('release-notes')).toBeNull();

    await play(() => download.started(c.length));
    for (const n of c.chunks) await play(() => download.progress(n));
    expect(bar(root)).toBe(c.fill);
    within(root).getByText(c.text);

    await play(() => download.finished());
    await play(() => download.complete());
    await within(root).findByText('Installed — restarting…', {}, WAIT);
    expect(bar(root)).toBe('100');
    await waitFor(() => expect(shell.restarts).toBe(1), WAIT);
    expect(shell.listening()).toEqual([]);
    if (c.surface === 'page') noDialog();
  });

  it('the percentage is rounded, capped at 100 and absent without a length', async () => {
    const { progressPercent } = await import('./useUpdater');
    const cases: [{ total: number | null; downloaded: number } | null, number | null][] = [
      [null, null],
      [{ total: null, downloaded: 500 }, null],
      [{ total: 0, downloaded: 5 }, null],
      [{ total: 3, downloaded: 1 }, 33],
      [{ total: 3, downloaded: 2 }, 67],
      [{ total: 10, downloaded: 25 }, 100],
    ];
    for (const [progress, want] of cases) expect(progressPercent(progress), JSON.stringify(progress)).toBe(want);
  });
});

describe('a failed install', () => {
  it.each([
    ['the download', SIGNATURE_FAILURE],
    ['the restart', 'the new version could not be started'],
  ])('%s fails: the error dialog, Retry, Continue offline, and the next check installs again', async (where, message) => {
    await till();
    shell.offer = offered('0.7.0');
    if (where === 'the restart') shell.restartFailure = message;
    const m = await mount();
    await advance(4_000);
    const first = await downloadNumber(1);
    if (where === 'the download') {
      await play(() => first.fail(message));
    } else {
      await play(() => first.started(10));
      await play(() => first.progress(10));
      await play(() => first.finished());
      await play(() => first.complete());
    }
    const box = await dialog();
    await within(box).findByText(`Update failed: ${message}`, {}, WAIT);
    expect(within(box).queryByText(REQUIRED_TEXT)).toBeNull();
    expect(within(box).queryByRole('progressbar')).toBeNull();
    expect(within(box).queryByRole('button', { name: 'Try again in 10 min' })).toBeNull();
    expect(within(box).queryByRole('button', { name: 'Close' })).toBeNull();

    // Nothing closes it but its buttons.
    fireEvent.keyDown(box, { key: 'Escape' });
    fireEvent.pointerDown(screen.getByTestId('dialog-overlay'));
    fireEvent.click(screen.getByTestId('dialog-overlay'));
    await settle();
    expect(screen.getByTestId('update-dialog')).toBe(box);

    shell.restartFailure = null;
    fireEvent.click(within(box).getByRole('button', { name: 'Retry' }));
    const second = await downloadNumber(2);
    expect(second.rid).toBe(1);
    await play(() => second.fail('error decoding response body'));
    await within(await dialog()).findByText('Update failed: error decoding response body', {}, WAIT);

    fireEvent.click(within(await dialog()).getByRole('button', { name: 'Continue offline' }));
    await waitFor(noDialog, WAIT);
    expect(shell.checks).toHaveLength(1);

    // Idle again: the support's next install command finds the update and installs it at once.
    window.dispatchEvent(new Event(m.REMOTE_INSTALL_UPDATE_EVENT));
    await checksReach(2);
    const third = await downloadNumber(3);
    await play(() => third.complete());
    await waitFor(() => expect(shell.restarts).toBe(where === 'the restart' ? 2 : 1), WAIT);
  });

  it('a check started from the error dialog installs what it finds', async () => {
    await till();
    shell.offer = offered('0.7.0');
    const m = await mount();
    await advance(4_000);
    const first = await downloadNumber(1);
    await play(() => first.fail(SIGNATURE_FAILURE));
    await within(await dialog()).findByText(`Update failed: ${SIGNATURE_FAILURE}`, {}, WAIT);

    shell.offer = offered('0.7.1', { rid: 2 });
    await play(() => m.updateRequirementStore.set({ required: true, min_version: '0.7.0' }));
    await checksReach(2);
    const next = await downloadNumber(2);
    expect(next.rid).toBe(2);
    await within(await dialog()).findByText(/^Installing version 0\.7\.1 /, {}, WAIT);
  });
});

describe('a required update', () => {
  it.each([
    ['required already at mount', true],
    ['turning required after the first check', false],
  ])('%s: checks at once, and after a failure asks again 10 minutes later', async (_name, atMount) => {
    await till();
    const m = await ui();
    if (atMount) {
      shell.offer = offered('0.7.0');
      m.updateRequirementStore.set({ required: true, min_version: '0.7.0' });
      await mount();
      await checksReach(1);
    } else {
      await mount();
      await advance(4_000);
      await checksReach(1);
      await settle();
      noDialog();
      shell.offer = offered('0.7.0');
      await play(() => m.updateRequirementStore.set({ required: true, min_version: '0.7.0' }));
      await checksReach(2);
    }
    const first = await downloadNumber(1);
    const checks = shell.checks.length;
    await advance(4_000); // the first check's timer, if still waiting, meets the running install
    await settle();
    expect(shell.checks).toHaveLength(checks);

    await play(() => first.fail('error sending request: connection refused'));
    const box = await dialog();
    await within(box).findByText('Update failed: error sending request: connection refused', {}, WAIT);
    within(box).getByText(REQUIRED_TEXT);
    expect(within(box).queryByRole('button', { name: 'Continue offline' })).toBeNull();
    within(box).getByRole('button', { name: 'Retry' });

    // The minute's poll writes the same requirement again: no new check.
    await play(() => m.updateRequirementStore.set({ required: true, min_version: '0.7.0' }));
    await settle();
    expect(shell.checks).toHaveLength(checks);

    fireEvent.click(within(box).getByRole('button', { name: 'Try again in 10 min' }));
    await waitFor(noDialog, WAIT);
    await advance(599_999);
    await settle();
    expect(shell.checks).toHaveLength(checks);
    await advance(1);
    await checksReach(checks + 1);
    expect(shell.checks.at(-1)).toMatchObject({ allowDowngrades: true, timeout: 30_000 });
    const again = await downloadNumber(2);
    await play(() => again.complete());
    await waitFor(() => expect(shell.restarts).toBe(1), WAIT);
  });
});

describe('one check or install at a time', () => {
  it('drops a remote install command and a requirement change that arrive while a check or install runs', async () => {
    await till();
    const gate = deferred();
    shell.checkGate = gate.promise;
    const m = await mount();
    await advance(4_000);
    await checksReach(1);
    window.dispatchEvent(new Event(m.REMOTE_INSTALL_UPDATE_EVENT));
    await play(() => m.updateRequirementStore.set({ required: true, min_version: '0.7.0' }));
    await settle();
    expect(shell.checks).toHaveLength(1);

    // The first check's own answer decides: nothing offered, nothing more happens.
    shell.checkGate = null;
    await play(() => gate.resolve());
    await settle();
    expect(shell.checks).toHaveLength(1);
    noDialog();

    // Idle again: the next command checks, and one that comes while the install runs is dropped.
    shell.offer = offered('0.7.0');
    window.dispatchEvent(new Event(m.REMOTE_INSTALL_UPDATE_EVENT));
    await checksReach(2);
    const download = await downloadNumber(1);
    window.dispatchEvent(new Event(m.REMOTE_INSTALL_UPDATE_EVENT));
    await settle();
    expect(shell.checks).toHaveLength(2);
    expect(shell.downloads).toHaveLength(1);
    await play(() => download.complete());
    await waitFor(() => expect(shell.restarts).toBe(1), WAIT);
  });
});

describe('the App Updates page', () => {
  it.each([
    ['nothing offered', null, "You're on the latest version."],
    ['a failed check', 'error sending request: operation timed out', 'error sending request: operation timed out'],
  ])('%s', async (_name, failure, text) => {
    await till();
    shell.checkFailure = failure;
    const gate = deferred();
    shell.checkGate = gate.promise;
    await mount({ page: true });
    screen.getByRole('heading', { level: 1, name: 'App Updates' });
    screen.getByText('Check for and install the latest version of the desktop app.');
    screen.getByText('Version');
    screen.getByText('Current version');
    await waitFor(() => expect(screen.getByTestId('current-version').textContent).toBe('0.6.13'), WAIT);
    expect(screen.queryByText('Updates are only available in the installed desktop app.')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    const busy = (await screen.findByRole('button', { name: 'Checking…' })) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await play(() => gate.resolve());
    await screen.findByText(text, {}, WAIT);
    expect(screen.queryByTestId('update-offer')).toBeNull();
    expect((screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement).disabled).toBe(false);
    expect(shell.checks).toHaveLength(1);
  });

  it("a manual check that finds an update does not start the banner's install", async () => {
    await till();
    shell.offer = offered('0.7.0');
    await mount({ banner: true, page: true });
    fireEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
    const offer = await screen.findByTestId('update-offer', {}, WAIT);
    await settle();
    expect(shell.downloads).toHaveLength(0);
    noDialog();

    fireEvent.click(within(offer).getByRole('button', { name: 'Install & restart' }));
    const download = await downloadNumber(1);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Check for updates' })).toBeNull(), WAIT);
    await play(() => download.fail(SIGNATURE_FAILURE));
    await screen.findByText(SIGNATURE_FAILURE, {}, WAIT);
    noDialog();
  });
});

describe('a build without an update key', () => {
  it('the page says updates are off and checks nothing; the banner never checks', async () => {
    await till();
    shell.updatesOff = UPDATES_OFF;
    shell.offer = offered('0.7.0');
    const m = await mount({ banner: true, page: true });
    await screen.findByText(UPDATES_OFF, {}, WAIT);
    expect((screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement).disabled).toBe(true);
    await advance(4_000);
    window.dispatchEvent(new Event(m.REMOTE_INSTALL_UPDATE_EVENT));
    await play(() => m.updateRequirementStore.set({ required: true, min_version: '9.9.9' }));
    await settle();
    expect(shell.checks).toHaveLength(0);
    expect(shell.downloads).toHaveLength(0);
    noDialog();
  });
});

describe('one install for the whole page', () => {
  it("the page's Install & restart does nothing while the banner's install runs", async () => {
    await till();
    shell.offer = offered('0.7.0');
    await mount({ banner: true, page: true });
    fireEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
    const offer = await screen.findByTestId('update-offer', {}, WAIT);
    // The banner's own first check finds it too and installs at once.
    await advance(4_000);
    const download = await downloadNumber(1);
    // (The banner's dialog hides the page from the accessibility tree; the click still lands.)
    fireEvent.click(within(offer).getByRole('button', { name: 'Install & restart', hidden: true }));
    await settle();
    expect(shell.downloads).toHaveLength(1);
    await play(() => download.fail(SIGNATURE_FAILURE));
    await screen.findByText(`Update failed: ${SIGNATURE_FAILURE}`, {}, WAIT);
    // Free again once it ended: the page may install now.
    fireEvent.click(within(screen.getByTestId('update-offer')).getByRole('button', { name: 'Install & restart', hidden: true }));
    await downloadNumber(2);
  });
});

describe('outside the desktop shell', () => {
  it('the page shows "dev", a disabled button and the notice; the banner never opens', async () => {
    vi.resetModules();
    const native = await import('../platform/native');
    native.setTransportForTests(null);
    timers = manualTimers();
    const m = await mount({ banner: true, page: true });
    expect(native.isDesktopShell()).toBe(false);
    await waitFor(() => expect(screen.getByTestId('current-version').textContent).toBe('dev'), WAIT);
    expect((screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement).disabled).toBe(true);
    screen.getByText('Updates are only available in the installed desktop app.');

    await play(() => m.updateRequirementStore.set({ required: true, min_version: '9.9.9' }));
    window.dispatchEvent(new Event(m.REMOTE_INSTALL_UPDATE_EVENT));
    expect(timers.pending()).toEqual([]);
    await advance(600_000);
    await settle();
    noDialog();
    await expect(m.checkForUpdate()).resolves.toBeNull();
  });
});
