// Two or three tills of one branch inside one test file. Each till is a data layer of its own
// (its own SQLite file and module instances) whose hub commands `lan_status`, `lan_peers` and
// `lan_peer_call` reach the other tills' `answerPeerCall`, failing with the hub's texts when a
// link is cut or a till is not listed.
//
// Browser storage and the online flag outlive modules, and the page has one of each. Each till
// therefore gets a page of its own through `platform/page` (`setPageForTests` on that till's
// module instance): the modules that keep per-till state read storage and the online flag from
// there at call time, so two tills' awaits may interleave freely. Swapping the global
// localStorage around each call would break as soon as one till's call awaits another's.
import { freshDataLayer, type FreshDataLayer } from '../../data/testing/dataLayer';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';

type Json = Record<string, unknown>;

export const PEER_CALL_KINDS = [
  'hello',
  'changes',
  'nudge',
  'add_items',
  'cancel_item',
  'update_status',
  'reserve',
  'pay',
  'confirm_payment',
  'payment_status',
  'print_role',
] as const;

// Browser storage in memory: one per till.
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    return this.items.has(key) ? this.items.get(key)! : null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
}

export interface PeerCallRecord {
  from: string;
  to: string;
  kind: string;
  body: unknown;
}

export interface Till {
  name: string;
  serverId: string;
  layer: FreshDataLayer;
  storage: MemoryStorage;
  peerSync: typeof import('../peerSync');
  crossTillPeer: typeof import('../crossTillPeer');
  requestKit: typeof import('../requestKit');
  orders: typeof import('../../services/orders');
  payments: typeof import('../../services/payments');
  crossTill: typeof import('../../services/crossTill');
  orderCommon: typeof import('../../services/orderCommon');
  orderRows: typeof import('../../services/orderRows');
  orderSync: typeof import('../../services/orderSync');
  paymentRows: typeof import('../../services/paymentRows');
  printOwner: typeof import('../../services/printOwner');
  // The print queue of this till, for a test to make one with its own ticket operations.
  printQueue: typeof import('../../printing/printQueue');
  rows: typeof import('../../data/rows');
  // Toasts this till showed, as "error: …" / "ok: …" / "plain: …" lines.
  toasts: string[];
  // The sync engine's verdict for this till (true: the cloud answers).
  setOnline(online: boolean): void;
  // The branch key as the hub holds it (null: peer sync off on this till).
  hubKey: string | null;
  startPeerSync(): Promise<void>;
  // Rows of a local table as entities (raw_json over the columns, the column `synced`).
  local(table: 'orders' | 'payments' | 'itemAdditions', where?: string, ...params: unknown[]): Json[];
  localById(table: 'orders' | 'payments' | 'itemAdditions', id: string): Json | undefined;
  // With a cloud: pushes the orders and payments, then pulls the orders, item additions and
  // payments, as "Sync now" and the home do (while the till counts itself offline every cloud
  // request fails).
  syncNow(): Promise<void>;
  // The pulls alone: orders, item additions (a print queue's reconnect runs them first), payments.
  pullNow(): Promise<void>;
}

export interface TillsOptions {
  count?: 2 | 3;
  // Server ids, in till order (sorted ids by default: A's is the smallest).
  serverIds?: string[];
  // Shared by every till's peer sync; a manual clock by default.
  timers?: ManualTimers;
  // Peer sync starts on every till (default true), online false on every till (default false).
  start?: boolean;
  online?: boolean;
  // Each till's branch key reaches its hub (default true).
  peerKey?: boolean;
  // A running devcloud every till is enrolled with (none by default: the cloud is never asked).
  cloud?: { apiBase: string };
}

export interface Tills {
  tills: Till[];
  a: Till;
  b: Till;
  c: Till | undefined;
  timers: ManualTimers;
  // Every peer call that reached a till's hub, in order.
  calls: PeerCallRecord[];
  // Cuts or restores the link between two tills (both directions); a cut link fails every call
  // with `failure` (the hub's "unreachable: …" by default, or e.g. its clock_skew text).
  partition(x: Till, y: Till, failure?: string): void;
  heal(x: Till, y: Till): void;
  // A till the others do not list (its key proof has not gone through): calls get unknown_peer.
  unlist(t: Till): void;
  relist(t: Till): void;
  // The answers a till gives to one kind, in place of its own; `own()` runs the real one.
  replyAs(t: Till, kind: string, reply: ((body: unknown, own: () => Promise<unknown>) => unknown) | null): void;
  // Moves the shared clock and lets every promise the timers started settle.
  advance(ms: number): Promise<void>;
  // Waits until no peer call is in flight and the tills' background work has settled.
  settle(): Promise<void>;
  dispose(): void;
}

const BRANCH_KEY = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';

function jsonCopy(v: unknown): unknown {
  return v === undefined ? null : JSON.parse(JSON.stringify(v));
}

function pairKey(x: string, y: string): string {
  return x < y ? `${x}|${y}` : `${y}|${x}`;
}

async function turns(n = 5): Promise<void> {
  for (let i = 0; i < n; i += 1) await new Promise<void>((r) => setTimeout(r, 0));
}

export async function twoTills(options: TillsOptions = {}): Promise<Tills> {
  const count = options.count ?? 2;
  const names = ['A', 'B', 'C'].slice(0, count);
  const ids = options.serverIds ?? names.map((n) => `till${n.toLowerCase()}0000000000000000000`.slice(0, 24));
  const timers = options.timers ?? manualTimers(Date.now());
  const cut = new Map<string, string>();
  const replies = new Map<string, (body: unknown, own: () => Promise<unknown>) => unknown>();
  const unlisted = new Set<string>();
  const calls: PeerCallRecord[] = [];
  let inFlight = 0;
  const byId = new Map<string, Till>();
  const tills: Till[] = [];

  for (const [i, name] of names.entries()) {
    const serverId = ids[i];
    const storage = new MemoryStorage();
    const globals: { isSyncOnline?: boolean } = { isSyncOnline: options.online ?? false };
    // Filled in below; the commands only run once the till is built.
    const self = {} as Till;
    // As the hub answers: every listed till counted and connected.
    const peersOf = () => ({
      has_branch_key: !!self.hubKey,
      peers: tills
        .filter((t) => t !== self && !unlisted.has(t.serverId))
        .map((t, n) => ({
          server_id: t.serverId,
          name: `Till ${t.name}`,
          till_code: null,
          branch_id: 'branch-1',
          addrs: [`10.77.0.${n + 2}`],
          port: 47800,
          tls: true,
          seen_ms: timers.now(),
          state: 'connected',
          since_ms: timers.now(),
          reason: null,
          counted: true,
        })),
    });
    const peerCall = async (args: Json): Promise<unknown> => {
      const kind = String(args.kind ?? '');
      const peerId = String(args.peerId ?? '');
      if (!(PEER_CALL_KINDS as readonly string[]).includes(kind)) throw `invalid_request: unknown peer call ${kind}`;
      const target = byId.get(peerId);
      if (!target || target === self || unlisted.has(peerId)) throw `unknown_peer: till ${peerId} is not on the network`;
      if (!self.hubKey) throw 'peer_sync_off: no branch key yet';
      const failure = cut.get(pairKey(serverId, peerId));
      if (failure !== undefined) throw failure;
      if (!target.hubKey) throw `bad_signature: till ${peerId} answered without a valid signature (HTTP 503)`;
      const body = jsonCopy(args.body);
      calls.push({ from: serverId, to: peerId, kind, body });
      inFlight += 1;
      try {
        // The receiving hub hands the call to its UI; what the UI throws comes back as the
        // bridge's refusal, which the calling hub turns into "code: message".
        const own = () => target.peerSync.answerPeerCall({ kind, from: serverId, body });
        const reply = replies.get(`${peerId}|${kind}`);
        const answer = await (reply ? reply(body, own) : own());
        return jsonCopy(answer);
      } catch (e) {
        const refusal = target.requestKit.toLanRequestError(e);
        throw `${refusal.code}: ${refusal.message}`;
      } finally {
        inFlight -= 1;
      }
    };
    const layer = await freshDataLayer({
      commands: {
        lan_status: () => ({ running: true, server_id: serverId, port: 47800 }),
        lan_peers: () => peersOf(),
        lan_peer_call: (args) => peerCall(args as Json),
        lan_set_peer_key: (args) => {
          self.hubKey = typeof args.key === 'string' && args.key !== '' ? args.key : null;
          return null;
        },
      },
    });
    // Everything below is this till's module instance (same registry as its data layer).
    const page = await import('../../platform/page');
    page.setPageForTests({ storage, globals });
    const peerSync = await import('../peerSync');
    const crossTillPeer = await import('../crossTillPeer');
    const requestKit = await import('../requestKit');
    const orders = await import('../../services/orders');
    const payments = await import('../../services/payments');
    const crossTill = await import('../../services/crossTill');
    const orderCommon = await import('../../services/orderCommon');
    const orderRows = await import('../../services/orderRows');
    const paymentRows = await import('../../services/paymentRows');
    const printOwner = await import('../../services/printOwner');
    const printQueue = await import('../../printing/printQueue');
    const { notify } = await import('../../data/notify');
    const orderSync = await import('../../services/orderSync');
    const apiClient = await import('../../data/apiClient');
    await layer.db.getDb();
    peerSync.setPeerSyncTimers(timers);
    if (options.cloud) {
      const api = apiClient;
      api.setApiBaseUrl(options.cloud.apiBase);
      api.api.defaults.adapter = 'http';
      api.api.defaults.headers.common.Origin = window.location.origin;
      // A till that counts itself offline cannot reach the cloud either.
      api.api.interceptors.request.use((config) => {
        if (globals.isSyncOnline === false) {
          return Promise.reject(Object.assign(new Error('Network Error'), { code: 'ERR_NETWORK', config, request: {} }));
        }
        return config;
      });
      globals.isSyncOnline = true;
      const { enrollDevice } = await import('../../data/enrollDevice');
      await enrollDevice('DEMO-TILL-2025', `Till ${name}`);
      globals.isSyncOnline = options.online ?? false;
    }
    const toasts: string[] = [];
    notify.success = (m) => void toasts.push(`ok: ${m}`);
    notify.error = (m) => void toasts.push(`error: ${m}`);
    notify.message = (m) => void toasts.push(`plain: ${m}`);
    notify.loading = (m) => void toasts.push(`loading: ${m}`);
    notify.dismiss = () => undefined;
    const local = (table: 'orders' | 'payments' | 'itemAdditions', where = '1 = 1', ...params: unknown[]) => {
      const found = layer.bridge.connection().prepare(`SELECT * FROM "${table}" WHERE ${where}`).all(...params) as Json[];
      return found.map((r) => ({ ...r, ...JSON.parse(String(r.raw_json)), synced: r.synced }));
    };
    Object.assign(self, {
      name,
      serverId,
      layer,
      storage,
      peerSync,
      crossTillPeer,
      requestKit,
      orders,
      payments,
      crossTill,
      orderCommon,
      orderRows,
      orderSync,
      paymentRows,
      printOwner,
      printQueue,
      rows: layer.rows,
      toasts,
      hubKey: null,
      setOnline(online: boolean) {
        globals.isSyncOnline = online;
      },
      startPeerSync: () => peerSync.startPeerSync(),
      local,
      localById: (table: 'orders' | 'payments' | 'itemAdditions', id: string) => local(table, 'id = ?', id)[0],
      // The sync tasks import the services lazily, which in one test file would reach the last
      // till's instances: the same steps through this till's own.
      async syncNow() {
        await orderSync.pushUnsyncedOrders();
        await payments.pushUnsyncedPayments();
        await self.pullNow();
      },
      async pullNow() {
        const listed = async (route: string, key: string) => {
          const body = ((await apiClient.api.get(route)).data ?? {}) as Json;
          const inner = (body.data ?? {}) as Json;
          const list = inner[key] ?? body[key];
          return Array.isArray(list) ? list : [];
        };
        await orderSync.persistServerOrders(await listed('/orders', 'orders'));
        for (const a of await listed('/orders/item-additions', 'itemAdditions')) await orderSync.persistServerItemAddition(a);
        // The payments as the cashier home reads them, the cloud's history merged in.
        await payments.paymentsAdapter.getAll();
        await orderCommon.settleBackgroundWork();
        await payments.settlePaymentPushes();
      },
    });
    if (options.peerKey !== false) storage.setItem('pos_peer_key', BRANCH_KEY);
    tills.push(self);
    byId.set(serverId, self);
  }
  if (options.start !== false) for (const t of tills) await t.startPeerSync();

  const settle = async () => {
    for (let round = 0; round < 50; round += 1) {
      await turns();
      for (const t of tills) await t.orderCommon.settleBackgroundWork();
      if (inFlight === 0) {
        await turns();
        if (inFlight === 0) return;
      }
    }
  };

  return {
    tills,
    a: tills[0],
    b: tills[1],
    c: tills[2],
    timers,
    calls,
    partition: (x, y, failure = 'unreachable: connection timed out') => void cut.set(pairKey(x.serverId, y.serverId), failure),
    heal: (x, y) => void cut.delete(pairKey(x.serverId, y.serverId)),
    unlist: (t) => void unlisted.add(t.serverId),
    relist: (t) => void unlisted.delete(t.serverId),
    replyAs(t, kind, reply) {
      if (reply) replies.set(`${t.serverId}|${kind}`, reply);
      else replies.delete(`${t.serverId}|${kind}`);
    },
    async advance(ms) {
      timers.advance(ms);
      await settle();
    },
    settle,
    dispose() {
      for (const t of tills) t.layer.dispose();
    },
  };
}

// A table order of two Macchiatos taken on a till, as its service stored it.
export async function takeOrder(till: Till, extra: Record<string, unknown> = {}): Promise<Record<string, any>> {
  const res = await till.orders.createCafe({
    employee_id: 'user-sara',
    created_by_id: 'user-cashier',
    type: 'dine_in',
    table_number: '4',
    items: [{ menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 2, unit_price: 45, subtotal: 90 }],
    total_amount: 90,
    ...extra,
  });
  return (res as any).data.data as Record<string, any>;
}

// Tills whose payment holds run on the shared clock, each with its till code (its name) and its
// cross-till operations installed as peer sync installs them.
export async function linkedTills(options: TillsOptions = {}): Promise<Tills> {
  const t = await twoTills(options);
  for (const till of t.tills) {
    till.storage.setItem('pos_till_code', till.name);
    till.crossTillPeer.setCrossTillClock(t.timers);
    const { listPeers, callPeer, mergePeerOrders, mergePeerPayments, isPeerOnlyRow, ownServerId } = till.peerSync;
    till.crossTillPeer.installPeerCrossTill({ listPeers, callPeer, mergePeerOrders, mergePeerPayments, isPeerOnlyRow, ownServerId });
  }
  return t;
}

// Three linked tills, online, each enrolled with the cloud at `apiBase`.
export function cloudTills(apiBase: string): Promise<Tills> {
  return linkedTills({ count: 3, online: true, cloud: { apiBase } });
}
