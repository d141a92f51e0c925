// The LAN bridge over a fresh data layer and the file's devcloud, with only the hub's commands
// faked: bridged requests go in as the shell sends them (window.__TILL_EVENT__), and what the
// bridge answers, emits to phones and reports as the station flag is kept for the test.
import { vi } from 'vitest';
import type { RunningDevcloud } from '../../../devcloud/testing/devcloud.mjs';
import { freshCloudLayer, type FreshCloudLayer } from '../../data/testing/cloudLayer';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';
import type { CatalogMenuItem } from '../bridgeState';

type Args = Record<string, unknown>;

export interface Answer {
  reqId: string;
  ok: boolean;
  status?: number;
  body: any;
}

export interface BridgeHarness {
  layer: FreshCloudLayer;
  bridge: typeof import('../bridge');
  state: typeof import('../bridgeState');
  handlers: typeof import('../orderHandlers');
  errors: typeof import('../errors');
  station: typeof import('../../services/printStation');
  settings: typeof import('../../services/settings');
  timers: ManualTimers;
  answers: Answer[];
  emitted: any[];
  stationFlags: boolean[];
  // The waiters whose phone sessions the bridge asked the hub to end.
  endedSessions: string[];
  // What the next lan_respond calls do: fail with this text (one entry per call).
  respondFailures: string[];
  // Sends one bridged request and waits for its (first) answer.
  ask(kind: unknown, payload: unknown, reqId?: string): Promise<Answer>;
  send(event: string, payload: unknown): void;
  answersTo(reqId: string): Answer[];
  setMenu(items: Partial<CatalogMenuItem>[], allowed?: Record<string, string[]>): void;
  waitForEmit(type: string, count?: number): Promise<any[]>;
  dispose(): void;
}

export const DEMO_MENU: Partial<CatalogMenuItem>[] = [
  { id: 'item-macchiato', name: 'Macchiato', price: 45, department: 'drinks' },
  { id: 'item-tea', name: 'Spiced Tea', price: 25, department: 'drinks' },
  { id: 'item-firfir', name: 'Firfir', price: 120, department: 'food' },
];

export function catalogItem(p: Partial<CatalogMenuItem>): CatalogMenuItem {
  return {
    id: String(p.id),
    name: p.name ?? '',
    price: p.price ?? 0,
    department: p.department ?? 'cafe',
    category: '',
    sub_category: '',
    sku: null,
    barcode: null,
    predefined_notes: [],
    is_available: true,
    ...p,
  } as CatalogMenuItem;
}

let nextReq = 1;

export async function bridgeHarness(cloud: RunningDevcloud): Promise<BridgeHarness> {
  const listeners = new Map<string, number>();
  let nextListener = 500;
  const answers: Answer[] = [];
  const emitted: any[] = [];
  const stationFlags: boolean[] = [];
  const respondFailures: string[] = [];
  const endedSessions: string[] = [];
  const commands: Record<string, (args: Args) => unknown> = {
    'plugin:event|listen': (args) => {
      const id = nextListener++;
      listeners.set(String(args.event), id);
      return id;
    },
    'plugin:event|unlisten': () => true,
    lan_respond: (args) => {
      const failure = respondFailures.shift();
      if (failure) throw failure;
      answers.push(args as unknown as Answer);
      return null;
    },
    lan_emit: (args) => {
      emitted.push(args.event);
      return null;
    },
    lan_set_station_ready: (args) => {
      stationFlags.push(args.ready === true);
      return null;
    },
    lan_publish_catalog: () => null,
    lan_end_waiter_sessions: (args) => {
      endedSessions.push(String(args.userId));
      return 0;
    },
  };
  const layer = await freshCloudLayer({ apiBase: cloud.apiBase, commands });
  await layer.enroll();
  await layer.registry.services.users.getAll();
  layer.cache.clearCache();
  const bridge = await import('../bridge');
  const state = await import('../bridgeState');
  const handlers = await import('../orderHandlers');
  const errors = await import('../errors');
  const station = await import('../../services/printStation');
  const settings = await import('../../services/settings');
  const timers = manualTimers(new Date(2024, 6, 15, 12, 0, 0).getTime());
  state.setBridgeTimersForTests(timers);
  // The catalog's debounce and minute tick on a clock of their own that no test moves: each
  // test publishes when it means to.
  (await import('../catalog')).setCatalogTimers(manualTimers());
  await bridge.startLanBridge({ realtime: { subscribeWaiterCalls: () => () => undefined } });

  const send = (event: string, payload: unknown) => {
    const id = listeners.get(event);
    if (id === undefined) throw new Error(`nobody listens on ${event}`);
    window.__TILL_EVENT__!({ type: 'event', event, id, payload });
  };
  const answersTo = (reqId: string) => answers.filter((a) => a.reqId === reqId);
  return {
    layer,
    bridge,
    state,
    handlers,
    errors,
    station,
    settings,
    timers,
    answers,
    emitted,
    stationFlags,
    endedSessions,
    respondFailures,
    async ask(kind, payload, reqId = `req${String(nextReq++).padStart(13, '0')}`) {
      send('lan://request', { req_id: reqId, kind, payload });
      await vi.waitFor(() => {
        if (answersTo(reqId).length === 0) throw new Error(`no answer to ${reqId} yet`);
      }, { timeout: 30_000, interval: 5 });
      return answersTo(reqId)[0];
    },
    send,
    answersTo,
    setMenu(items, allowed = {}) {
      const menu = new Map(items.map((i) => [String(i.id), catalogItem(i)]));
      const allowedMap = new Map(Object.entries(allowed).map(([k, v]) => [k, new Set(v)]));
      state.setCatalogMaps(menu, allowedMap);
    },
    async waitForEmit(type, count = 1) {
      await vi.waitFor(() => {
        if (emitted.filter((e) => e?.type === type).length < count) throw new Error(`no ${type} yet`);
      }, { timeout: 30_000, interval: 5 });
      return emitted.filter((e) => e?.type === type);
    },
    dispose() {
      state.setBridgeTimersForTests(null);
      layer.dispose();
    },
  };
}
