// An enrolled till over real SQLite and a real devcloud, with a fake native side for the
// remote-support, device-information, updater and LAN commands, and the device-control client
// loaded fresh with timers, events and reload under the test's control.
import { vi } from 'vitest';
import type { RunningDevcloud } from '../../../devcloud/testing/devcloud.mjs';
import { freshCloudLayer, type FreshCloudLayer } from '../../data/testing/cloudLayer';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';
import type { DeviceControlEnvironment } from '../environment';

export type NativeHandler = (args: Record<string, unknown>) => unknown;

export interface Harness {
  layer: FreshCloudLayer;
  deviceId: string;
  timers: ManualTimers;
  events: EventTarget;
  dispatched: string[];
  reloads: number;
  calls: { cmd: string; args: Record<string, unknown> }[];
  native: Record<string, NativeHandler>;
  notices: (() => unknown)[];
  reconnects: (() => unknown)[];
  setShell(inShell: boolean): void;
  env(overrides?: Partial<DeviceControlEnvironment>): void;
  dc: typeof import('../deviceControl');
  commands: typeof import('../remoteCommands');
  ledger: typeof import('../ranLedger');
  messages: typeof import('../supportMessages');
  status: typeof import('../statusReport');
  remote: typeof import('../remoteSupport');
  peerKey: typeof import('../../services/peerKey');
  requirement: typeof import('../../updates/updateRequirement');
  gets(): Promise<number>;
  dispose(): void;
}

export const NATIVE_COMMANDS = [
  'remote_support_status',
  'remote_support_setup',
  'device_info',
  'lan_set_peer_key',
  'plugin:updater|check',
  'plugin:process|restart',
  'plugin:app|version',
];

// `beforeLoad` runs after the data layer is fresh and enrolled but before the client's modules
// load (the ran-ledger is read once at load).
export async function openHarness(
  cloud: RunningDevcloud,
  options: { beforeLoad?: () => void | Promise<void>; realtime?: DeviceControlEnvironment['realtime'] } = {},
): Promise<Harness> {
  const native: Record<string, NativeHandler> = {
    remote_support_status: () => ({ supported: true, bundled: false, installed: false, id: null, version: null }),
    device_info: () => ({ computer_name: 'counter-1', os: 'linux', arch: 'x86_64' }),
    lan_set_peer_key: () => null,
    'plugin:updater|check': () => null,
    'plugin:process|restart': () => null,
    'plugin:app|version': () => '0.6.13',
  };
  const calls: Harness['calls'] = [];
  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {};
  for (const name of NATIVE_COMMANDS) {
    commands[name] = async (args) => {
      calls.push({ cmd: name, args });
      const handler = native[name];
      if (!handler) throw `command ${name} not found`;
      return handler(args);
    };
  }
  const layer = await freshCloudLayer({ apiBase: cloud.apiBase, commands: commands as never });
  await layer.enroll();
  const devices = await cloud.devices();
  const deviceId = devices[devices.length - 1].id;
  await options.beforeLoad?.();

  const timers = manualTimers(Date.now());
  const events = new EventTarget();
  const dispatched: string[] = [];
  for (const name of ['kavrel:remote-install-update', 'kavrel:remote-sign-out']) {
    events.addEventListener(name, () => dispatched.push(name));
  }
  const notices: (() => unknown)[] = [];
  const reconnects: (() => unknown)[] = [];
  let inShell = true;

  const envModule = await import('../environment');
  const h: Harness = {
    layer,
    deviceId,
    timers,
    events,
    dispatched,
    reloads: 0,
    calls,
    native,
    notices,
    reconnects,
    setShell(flag) {
      inShell = flag;
    },
    env(overrides = {}) {
      envModule.setDeviceControlEnvironment({
        now: timers.now,
        setTimeout: timers.setTimeout,
        setInterval: timers.setInterval,
        reload: () => {
          h.reloads++;
        },
        events,
        inDesktopShell: () => inShell,
        realtime: options.realtime ?? {
          subscribeDeviceControl: (fn) => {
            notices.push(fn);
            return () => undefined;
          },
          subscribeReconnect: (fn) => {
            reconnects.push(fn);
            return () => undefined;
          },
        },
        ...overrides,
      });
    },
    dc: await import('../deviceControl'),
    commands: await import('../remoteCommands'),
    ledger: await import('../ranLedger'),
    messages: await import('../supportMessages'),
    status: await import('../statusReport'),
    remote: await import('../remoteSupport'),
    peerKey: await import('../../services/peerKey'),
    requirement: await import('../../updates/updateRequirement'),
    async gets() {
      return (await cloud.log()).filter((e) => e.method === 'GET' && e.path === '/api/device-control/me').length;
    },
    dispose() {
      envModule.setDeviceControlEnvironment({});
      layer.dispose();
      vi.restoreAllMocks();
    },
  };
  h.env();
  return h;
}
