// The shell's updater, process and version operations as the till window answers them, for the
// test bridge's extra commands. Download events go out on the listened channel through
// window.__TILL_EVENT__, as the shell sends them; each download waits for the test to play it.
type Args = Record<string, unknown>;

export interface OfferedUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

export interface PlayedDownload {
  rid: number;
  channel: string;
  started(contentLength: number | null): void;
  progress(chunkLength: number): void;
  finished(): void;
  // The native call completes: installed, or failed with the shell's error text.
  complete(): void;
  fail(message: string): void;
}

export interface FakeUpdaterShell {
  commands: Record<string, (args: Args) => unknown>;
  // What the next checks answer; `checkFailure` makes them reject with that text.
  offer: OfferedUpdate | null;
  checkFailure: string | null;
  // While set, checks wait for it (a check that is still running).
  checkGate: Promise<void> | null;
  restartFailure: string | null;
  // Set: the build has no update key and its updater says so (and refuses every check).
  updatesOff: string | null;
  checks: Args[];
  downloads: PlayedDownload[];
  restarts: number;
  listening(): string[];
}

export function offered(version: string, extra: Partial<OfferedUpdate> = {}): OfferedUpdate {
  return {
    rid: 1,
    currentVersion: '0.6.13',
    version,
    date: '2026-12-01T10:00:00Z',
    body: null,
    rawJson: { version },
    ...extra,
  };
}

export function fakeUpdaterShell(appVersion = '0.6.13'): FakeUpdaterShell {
  const listeners = new Map<string, number>();
  let nextEventId = 100;

  const send = (channel: string, payload: unknown) => {
    const id = listeners.get(channel);
    if (id === undefined) throw new Error(`nobody listens on ${channel}`);
    window.__TILL_EVENT__!({ type: 'event', event: channel, id, payload });
  };

  const fake: FakeUpdaterShell = {
    offer: null,
    checkFailure: null,
    checkGate: null,
    restartFailure: null,
    updatesOff: null,
    checks: [],
    downloads: [],
    restarts: 0,
    listening: () => [...listeners.keys()],
    commands: {
      'plugin:app|version': () => appVersion,
      'plugin:event|listen': (args) => {
        const id = ++nextEventId;
        listeners.set(String(args.event), id);
        return id;
      },
      'plugin:event|unlisten': (args) => {
        if (listeners.get(String(args.event)) === args.eventId) listeners.delete(String(args.event));
        return null;
      },
      'plugin:updater|status': () => ({ enabled: fake.updatesOff === null, reason: fake.updatesOff }),
      'plugin:updater|check': async (args) => {
        fake.checks.push(args);
        if (fake.updatesOff) throw fake.updatesOff;
        if (fake.checkGate) await fake.checkGate;
        if (fake.checkFailure) throw fake.checkFailure;
        return fake.offer;
      },
      'plugin:updater|download_and_install': (args) =>
        new Promise((resolve, reject) => {
          const channel = String(args.onEvent);
          fake.downloads.push({
            rid: Number(args.rid),
            channel,
            started: (contentLength) => send(channel, { event: 'Started', data: { contentLength } }),
            progress: (chunkLength) => send(channel, { event: 'Progress', data: { chunkLength } }),
            finished: () => send(channel, { event: 'Finished' }),
            complete: () => resolve(null),
            fail: (message) => reject(message),
          });
        }),
      'plugin:process|restart': () => {
        fake.restarts++;
        if (fake.restartFailure) throw fake.restartFailure;
        return null;
      },
    },
  };
  return fake;
}

export function deferred(): { promise: Promise<void>; resolve: () => void } {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}
