// The announcement strip and the waiter-call popups over a real devcloud: REST routes, realtime
// events on its socket.io server, and timers and clock under the test's control.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import { WAIT } from '../data/testing/wait';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let timers: ManualTimers;
let chimes: number;
let opened: string[];
let realtime: import('../data/realtimeClient').RealtimeClient;
let env: Partial<import('./environment').AnnouncementsEnvironment>;

// Each test makes several round trips to a real devcloud; under a loaded test run they outlast
// vitest's default 5 s, while a single wait may take up to WAIT.

beforeEach(async () => {
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier', full_name: 'Dawit Haile', username: 'cashier' });
  const rt = await import('../data/realtimeClient');
  timers = manualTimers(Date.now());
  chimes = 0;
  opened = [];
  realtime = rt.createRealtimeClient({ timers, events: new EventTarget() });
  env = {
    now: timers.now,
    setInterval: timers.setInterval,
    clearInterval: timers.clearInterval,
    playChime: () => void chimes++,
    openLink: (url) => {
      opened.push(url);
      return true;
    },
    realtime,
  };
});
afterEach(() => {
  cleanup();
  realtime.dispose();
  layer.dispose();
  vi.restoreAllMocks();
});

async function mountHost(props: { popups?: boolean } = {}) {
  const { AnnouncementsHost } = await import('./AnnouncementsHost');
  const { AnnouncementsEnvironmentProvider } = await import('./environment');
  return render(
    <AnnouncementsEnvironmentProvider value={env}>
      <AnnouncementsHost {...props} />
    </AnnouncementsEnvironmentProvider>,
  );
}

async function advance(ms: number) {
  await act(async () => timers.advance(ms));
}

// Which of the kit's icons marks the strip (lucide names each svg by class).
const iconOf = (strip: HTMLElement) =>
  [...within(strip).getByTestId('announcement-icon').classList].find((c) => c.startsWith('lucide-'))?.slice('lucide-'.length);

const banner = () => screen.findByRole('region', { name: 'Announcement' }, WAIT);

async function eventsFor(id: string) {
  return (await cloud.announcementEvents()).filter((e) => e.announcement_id === id).map((e) => e.kind);
}

describe('announcements', () => {
  it('shows the newest, counts the others, and a dismissal holds across a restart', async () => {
    await cloud.announce({ id: 'a-old', kind: 'feature', title: 'Split bills', body: 'Now on the payment screen.' });
    await cloud.announce({ id: 'a-new', kind: 'notice', title: 'New menu', body: 'Line one\nLine two' });
    const view = await mountHost({ popups: false });
    const strip = await banner();
    expect(within(strip).getByText('New menu')).toBeTruthy();
    expect(within(strip).getByText('+1 more')).toBeTruthy();
    expect(iconOf(strip)).toBe('megaphone');
    expect(strip.getAttribute('data-emphasis')).toBe('blue');
    await vi.waitFor(async () => expect(await eventsFor('a-new')).toEqual(['view']), WAIT);

    fireEvent.click(within(strip).getByRole('button', { name: 'Dismiss' }));
    const next = await banner();
    expect(within(next).getByText('Split bills')).toBeTruthy();
    expect(iconOf(next)).toBe('sparkles');
    expect(within(next).queryByText(/more/)).toBeNull();
    expect(JSON.parse(localStorage.getItem('till_dismissed_announcements')!)).toEqual(['a-new']);
    await vi.waitFor(async () => expect(await eventsFor('a-new')).toEqual(['view', 'dismiss']), WAIT);
    await vi.waitFor(async () => expect(await eventsFor('a-old')).toEqual(['view']), WAIT);

    // A restart: the dismissed one stays hidden, and the view is reported once per mount.
    view.unmount();
    await mountHost({ popups: false });
    expect(within(await banner()).getByText('Split bills')).toBeTruthy();
    await vi.waitFor(async () => expect(await eventsFor('a-old')).toEqual(['view', 'view']), WAIT);

    // Dismissing the last one leaves nothing on screen.
    fireEvent.click(within(await banner()).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('region', { name: 'Announcement' })).toBeNull();
    expect(JSON.parse(localStorage.getItem('till_dismissed_announcements')!)).toEqual(['a-new', 'a-old']);
  });

  it('drops from the stored list the ids the cloud no longer sends, at the next dismissal', async () => {
    localStorage.setItem('till_dismissed_announcements', JSON.stringify(['gone-1', 'a-2', 7]));
    await cloud.announce({ id: 'a-2', title: 'Two' });
    await cloud.announce({ id: 'a-3', title: 'Three' });
    await mountHost({ popups: false });
    const strip = await banner();
    expect(within(strip).getByText('Three')).toBeTruthy();
    expect(within(strip).queryByText(/more/)).toBeNull();
    fireEvent.click(within(strip).getByRole('button', { name: 'Dismiss' }));
    expect(JSON.parse(localStorage.getItem('till_dismissed_announcements')!)).toEqual(['a-2', 'a-3']);
  });

  it('reads unusable stored dismissals as none', async () => {
    const { readDismissed } = await import('./announcementRules');
    const cases: [string | null, string[]][] = [
      [null, []],
      ['not json', []],
      ['{"a":1}', []],
      ['"a-1"', []],
      ['[1,"b"]', ['1', 'b']],
    ];
    for (const [raw, want] of cases) {
      if (raw === null) localStorage.removeItem('till_dismissed_announcements');
      else localStorage.setItem('till_dismissed_announcements', raw);
      expect(readDismissed(), String(raw)).toEqual(want);
    }
  });

  it('picks English or Amharic texts', async () => {
    const { announcementTitle, announcementBody } = await import('./announcementRules');
    const cases: [Record<string, string>, string, string][] = [
      [{ title: ' Hello ', body: ' Body ', title_am: 'ሰላም', body_am: 'አካል' }, 'Hello', 'Body'],
      [{ title: '', body: '', title_am: ' ሰላም ', body_am: ' አካል ' }, 'ሰላም', 'አካል'],
      [{ title: 'Hello', body: '', body_am: 'አካል' }, 'Hello', ''],
      [{ title: '', body: 'Body only', title_am: 'ሰላም', body_am: 'አካል' }, 'ሰላም', 'Body only'],
    ];
    for (const [a, title, body] of cases) {
      expect(announcementTitle({ id: 1, ...a }), JSON.stringify(a)).toBe(title);
      expect(announcementBody({ id: 1, ...a }), JSON.stringify(a)).toBe(body);
    }
    await cloud.announce({ id: 'am', title_am: 'አዲስ ምናሌ', body_am: 'ዛሬ ይጀምራል' });
    await mountHost({ popups: false });
    const strip = await banner();
    expect(within(strip).getByText('አዲስ ምናሌ')).toBeTruthy();
    expect(within(strip).getByText('ዛሬ ይጀምራል')).toBeTruthy();
  });

  it('counts a maintenance window down from the fetch, and drops the line once it has ended', async () => {
    await cloud.announce({ id: 'm', kind: 'notice', title: 'Maintenance', window: { starts_in_ms: 5_400_000, ends_in_ms: 9_000_000 } });
    await mountHost({ popups: false });
    const strip = await banner();
    expect(strip.getAttribute('data-emphasis')).toBe('amber');
    expect(iconOf(strip)).toBe('wrench');
    expect(within(strip).getByText('Starts in 1 h 30 min')).toBeTruthy();
    expect(within(strip).getByTestId('countdown-icon')).toBeTruthy();
    // Later polls fail, so the countdown runs from the first answer (the cloud's clock does not
    // move with the test's).
    await cloud.fault({ method: 'GET', path: '/api/announcements/active', status: 503 });
    await advance(30 * 60_000);
    expect(within(strip).getByText('Starts in 1 h')).toBeTruthy();
    await advance(61 * 60_000);
    expect(within(strip).getByText('Under way — ends in 59 min')).toBeTruthy();
    await advance(59 * 60_000);
    expect(within(strip).queryByTestId('countdown-icon')).toBeNull();
    expect(strip.textContent).not.toContain('ends in');
    expect(strip.getAttribute('data-emphasis')).toBe('amber');
  });

  it('keeps an ended window amber with its icon, without a countdown', async () => {
    await cloud.announce({ id: 'm', title: 'Done', window: { starts_in_ms: -7_200_000, ends_in_ms: -60_000 } });
    await mountHost({ popups: false });
    const strip = await banner();
    expect(strip.getAttribute('data-emphasis')).toBe('amber');
    expect(iconOf(strip)).toBe('wrench');
    expect(within(strip).queryByTestId('countdown-icon')).toBeNull();
  });

  it.each([
    ['feature', undefined, 'Sparkles'],
    ['notice', undefined, 'Megaphone'],
    ['tutorial', undefined, 'Clapperboard'],
    ['urgent', undefined, 'TriangleAlert'],
    ['something new', undefined, 'Megaphone'],
    ['urgent', { starts_in_ms: 1, ends_in_ms: 2 }, 'Wrench'],
  ])('marks a %s announcement (window %o) with the %s icon', async (kind, window, name) => {
    const lucide = await import('lucide-react');
    const { announcementIcon } = await import('./announcementRules');
    expect(announcementIcon({ id: 1, kind, window })).toBe(lucide[name as keyof typeof lucide]);
  });

  it('formats countdowns', async () => {
    const { formatCountdown } = await import('./announcementRules');
    const cases: [number, string][] = [
      [-5_000, '0 min'],
      [29_000, '0 min'],
      [45 * 60_000, '45 min'],
      [59 * 60_000 + 29_000, '59 min'],
      [59 * 60_000 + 31_000, '1 h'],
      [90 * 60_000, '1 h 30 min'],
      [120 * 60_000, '2 h'],
      [26 * 3_600_000 + 5 * 60_000, '26 h 5 min'],
    ];
    for (const [ms, want] of cases) expect(formatCountdown(ms), String(ms)).toBe(want);
  });

  it('opens a web link in the system browser and reports the click; other links are not shown', async () => {
    await cloud.announce({ id: 'bad', title: 'Bad link', link_url: 'javascript:alert(1)', link_label: 'Run' });
    await cloud.announce({ id: 'web', kind: 'tutorial', title: 'Watch', link_url: 'https://help.example.com/v?x=1', link_label: 'Watch now' });
    await mountHost({ popups: false });
    const strip = await banner();
    const link = within(strip).getByRole('link', { name: 'Watch now' });
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toContain('noreferrer');
    const before = window.location.href;
    fireEvent.click(link);
    expect(opened).toEqual(['https://help.example.com/v?x=1']);
    expect(window.location.href).toBe(before);
    await vi.waitFor(async () => expect(await eventsFor('web')).toEqual(['view', 'click']), WAIT);

    fireEvent.click(within(strip).getByRole('button', { name: 'Dismiss' }));
    const next = await banner();
    expect(within(next).getByText('Bad link')).toBeTruthy();
    expect(within(next).queryByRole('link')).toBeNull();
  });

  it('fetches only while online, every 15 minutes, and keeps its list when a fetch fails', async () => {
    layer.setOnline(false);
    await cloud.announce({ id: 'a-1', title: 'First' });
    await mountHost({ popups: false });
    await advance(60 * 60_000);
    expect((await cloud.log()).filter((e) => e.path === '/api/announcements/active')).toHaveLength(0);

    layer.setOnline(true);
    act(() => void window.dispatchEvent(new Event('online')));
    expect(within(await banner()).getByText('First')).toBeTruthy();

    await cloud.fault({ method: 'GET', path: '/api/announcements/active', status: 500, times: 1 });
    await advance(15 * 60_000);
    await vi.waitFor(async () => expect((await cloud.log()).filter((e) => e.path === '/api/announcements/active')).toHaveLength(2), WAIT);
    expect(within(await banner()).getByText('First')).toBeTruthy();

    await cloud.announce({ id: 'a-2', title: 'Second' });
    await advance(15 * 60_000);
    await vi.waitFor(() => expect(screen.getByText('Second')).toBeTruthy(), WAIT);
    expect(screen.getByText('+1 more')).toBeTruthy();
  });
});

describe('waiter calls', () => {
  const popups = () => screen.findByRole('alert', { name: 'Waiter calls' }, WAIT);

  it('pops up a call from the realtime channel with a chime, and "On my way" acknowledges it', async () => {
    for (const t of ['3', '4', '5']) await cloud.waiterCall({ id: `c-${t}`, table_number: t, quiet: true });
    await mountHost();
    const stack = await popups();
    await vi.waitFor(() => expect(within(stack).getAllByRole('button', { name: 'On my way' })).toHaveLength(3), WAIT);
    expect(chimes).toBe(0);
    await vi.waitFor(() => expect(realtime.isConnected()).toBe(true), WAIT);

    const call = await cloud.waiterCall({ id: 'c-7', table_number: 7, kind: 'bill' });
    expect(call.delivered).toBe(1);
    await vi.waitFor(() => expect(screen.getByText('Table 7 is ready to pay')).toBeTruthy(), WAIT);
    expect(chimes).toBe(1);
    expect(screen.getByText('Table 3 is calling a waiter')).toBeTruthy();
    const texts = within(stack).getAllByText(/^Table /).map((n) => n.textContent);
    expect(texts).toEqual(['Table 3 is calling a waiter', 'Table 4 is calling a waiter', 'Table 5 is calling a waiter', 'Table 7 is ready to pay']);
    expect(screen.getAllByText('From the table QR menu · just now')).toHaveLength(4);

    // The same call again chimes but is not listed twice.
    await cloud.realtimeEmit('waiter_call', { call });
    await vi.waitFor(() => expect(chimes).toBe(2), WAIT);
    expect(screen.getAllByText('Table 7 is ready to pay')).toHaveLength(1);

    const row = screen.getByText('Table 7 is ready to pay').closest('div')!.parentElement!;
    fireEvent.click(within(row).getByRole('button', { name: 'On my way' }));
    expect(screen.queryByText('Table 7 is ready to pay')).toBeNull();
    await vi.waitFor(async () => {
      const log = await cloud.log();
      const ack = log.find((e) => e.method === 'POST' && e.path === '/api/waiter-calls/c-7/ack');
      expect(ack?.status).toBe(200);
      expect(ack?.body).toMatchObject({ by: 'Dawit Haile' });
    }, WAIT);
    const open = await cloud.api('GET', '/waiter-calls', { token: layer.enrollment.getDeviceToken()! });
    expect(open.body.data.map((c: { id: string }) => c.id)).toEqual(['c-3', 'c-4', 'c-5']);
  });

  it('removes a call another till answered', async () => {
    await mountHost();
    await vi.waitFor(() => expect(realtime.isConnected()).toBe(true), WAIT);
    await cloud.waiterCall({ id: 'c-1', table_number: '2' });
    await vi.waitFor(() => expect(screen.getByText('Table 2 is calling a waiter')).toBeTruthy(), WAIT);
    const other = await cloud.enroll('Second till');
    const r = await cloud.api('POST', '/waiter-calls/c-1/ack', { token: other.token, body: { by: 'Sara' } });
    expect(r.status).toBe(200);
    await vi.waitFor(() => expect(screen.queryByText('Table 2 is calling a waiter')).toBeNull(), WAIT);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('an acknowledgement that fails brings the call back with the next fetch', async () => {
    await cloud.waiterCall({ id: 'c-1', table_number: '9', quiet: true });
    await mountHost();
    await vi.waitFor(() => expect(screen.getByText('Table 9 is calling a waiter')).toBeTruthy(), WAIT);
    await cloud.fault({ mode: 'down', method: 'POST', path: '/api/waiter-calls/*/ack', times: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'On my way' }));
    expect(screen.queryByText('Table 9 is calling a waiter')).toBeNull();
    await vi.waitFor(() => expect(screen.getByText('Table 9 is calling a waiter')).toBeTruthy(), WAIT);
    expect(chimes).toBe(0);
  });

  it('polls every 30 s, chiming for calls it had not seen, and ages the popups', async () => {
    const t0 = new Date(timers.now() - 20_000).toISOString();
    await cloud.waiterCall({ id: 'c-1', table_number: '1', quiet: true, created_at: t0 });
    await mountHost();
    await vi.waitFor(() => expect(screen.getByText('From the table QR menu · just now')).toBeTruthy(), WAIT);
    await cloud.waiterCall({ id: 'c-2', table_number: '2', quiet: true, created_at: new Date(timers.now() - 90_000).toISOString() });
    await advance(30_000);
    await vi.waitFor(() => expect(screen.getByText('Table 2 is calling a waiter')).toBeTruthy(), WAIT);
    expect(chimes).toBe(1);
    // 50 s and 120 s old now.
    expect(screen.getByText('From the table QR menu · 1 min ago')).toBeTruthy();
    expect(screen.getByText('From the table QR menu · 2 min ago')).toBeTruthy();
    // Nothing new: no chime.
    await advance(30_000);
    await vi.waitFor(async () => expect((await cloud.log()).filter((e) => e.path === '/api/waiter-calls')).toHaveLength(3), WAIT);
    expect(chimes).toBe(1);
  });

  it('formats call ages', async () => {
    const { formatCallAge } = await import('./announcementRules');
    const now = Date.parse('2026-01-05T09:00:00.000Z');
    const ago = (ms: number) => new Date(now - ms).toISOString();
    const cases: [unknown, string][] = [
      [ago(20_000), 'just now'],
      [ago(29_000), 'just now'],
      [ago(30_000), '1 min ago'],
      [ago(90_000), '2 min ago'],
      [ago(-60_000), 'just now'],
      [ago(3 * 3_600_000), '180 min ago'],
      ['not a time', 'just now'],
      [null, 'just now'],
    ];
    for (const [at, want] of cases) expect(formatCallAge(at, now), String(at)).toBe(want);
  });
});

describe('links from the cloud', () => {
  it('passes on only web links', async () => {
    const native = await import('../platform/native');
    const links = await import('../platform/openExternal');
    const cases: [unknown, string | null][] = [
      ['https://kavrel.example.com/help', 'https://kavrel.example.com/help'],
      ['  http://example.com/a?b=c#d ', 'http://example.com/a?b=c#d'],
      ['HTTPS://EXAMPLE.COM', 'https://example.com/'],
      ['javascript:alert(1)', null],
      ['JavaScript:alert(1)', null],
      ['data:text/html,<script>alert(1)</script>', null],
      ['file:///etc/passwd', null],
      ['till://app/index.html', null],
      ['mailto:help@example.com', null],
      ['//example.com/no-scheme', null],
      ['/dashboard', null],
      ['', null],
      [null, null],
      [42, null],
    ];
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    for (const [raw, want] of cases) {
      expect(native.externalWebUrl(raw), String(raw)).toBe(want);
      open.mockClear();
      expect(links.openExternal(raw), String(raw)).toBe(want !== null);
      if (want === null) expect(open).not.toHaveBeenCalled();
      else expect(open).toHaveBeenCalledWith(want, '_blank', 'noopener,noreferrer');
    }
  });
});

describe('chime', () => {
  it('plays two 880 Hz beeps and closes its audio context; stays silent without audio', async () => {
    const { playWaiterCallChime } = await import('./chime');
    const calls: string[] = [];
    let closeLater: (() => void) | null = null;
    class FakeContext {
      currentTime = 10;
      destination = {};
      createOscillator() {
        return {
          type: '',
          frequency: { setValueAtTime: (v: number, t: number) => calls.push(`freq ${v}@${t}`) },
          connect: () => undefined,
          start: (t: number) => calls.push(`start ${t}`),
          stop: (t: number) => calls.push(`stop ${t}`),
        };
      }
      createGain() {
        return {
          gain: {
            setValueAtTime: (v: number, t: number) => calls.push(`gain ${v}@${t}`),
            exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`ramp ${v}@${+t.toFixed(3)}`),
          },
          connect: () => undefined,
        };
      }
      close() {
        calls.push('close');
        return Promise.resolve();
      }
    }
    playWaiterCallChime({
      AudioContext: FakeContext as never,
      setTimeout: (fn, ms) => {
        calls.push(`later ${ms}`);
        closeLater = fn;
      },
    });
    expect(calls).toEqual([
      'freq 880@10', 'gain 0.0001@10', 'ramp 0.35@10.02', 'ramp 0.0001@10.35', 'start 10', 'stop 10.4',
      'freq 880@10.45', 'gain 0.0001@10.45', 'ramp 0.35@10.47', 'ramp 0.0001@10.8', 'start 10.45', 'stop 10.85',
      'later 1200',
    ]);
    closeLater!();
    expect(calls[calls.length - 1]).toBe('close');

    class Broken {
      constructor() {
        throw new Error('no audio device');
      }
    }
    expect(() => playWaiterCallChime({ AudioContext: Broken as never })).not.toThrow();
    expect(() => playWaiterCallChime({})).not.toThrow();
  });
});
