// A fresh data layer (over the SQLite test bridge) wired to a running devcloud: the cloud client
// points at it, and every cloud-side module is loaded anew with the same native side.
import { freshDataLayer, type FreshDataLayer } from './dataLayer';
import type { TestBridgeOptions } from './sqliteTestBridge';

export interface FreshCloudLayer extends FreshDataLayer {
  api: typeof import('../apiClient');
  enrollment: typeof import('../deviceEnrollment') & typeof import('../enrollDevice');
  auth: typeof import('../auth');
  authSession: typeof import('../authSession');
  users: typeof import('../users');
  registry: typeof import('../serviceRegistry');
  guard: typeof import('../signInGuard');
  session: typeof import('../session');
  cache: typeof import('../cache');
  notify: typeof import('../notify');
  // Enrolls this till with the demo code through the real client.
  enroll(): Promise<void>;
  setOnline(online: boolean | undefined): void;
}

export interface CloudLayerOptions extends TestBridgeOptions {
  apiBase: string;
  enrollmentCode?: string;
  // Keep what an earlier layer left in browser storage (a reload, not a new start).
  keepStorage?: boolean;
  // 'node' (default): requests go out through Node's HTTP client with the page's Origin header;
  // the test DOM's XMLHttpRequest has no time limits and drops DELETE bodies. 'page': through
  // the test DOM's XMLHttpRequest, CORS preflights and all.
  transport?: 'node' | 'page';
}

export async function freshCloudLayer(options: CloudLayerOptions): Promise<FreshCloudLayer> {
  if (!options.keepStorage) {
    localStorage.clear();
    sessionStorage.clear();
  }
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  const layer = await freshDataLayer(options);
  const api = await import('../apiClient');
  api.setApiBaseUrl(options.apiBase);
  if ((options.transport ?? 'node') === 'node') {
    api.api.defaults.adapter = 'http';
    api.api.defaults.headers.common.Origin = window.location.origin;
  }
  const enrollment = { ...(await import('../deviceEnrollment')), ...(await import('../enrollDevice')) };
  const auth = await import('../auth');
  const authSession = await import('../authSession');
  const users = await import('../users');
  const registry = await import('../serviceRegistry');
  const guard = await import('../signInGuard');
  const session = await import('../session');
  const cache = await import('../cache');
  const notify = await import('../notify');
  await layer.db.getDb();
  // As the application's start-up does, the engine runs the services' tasks; loaded on first use.
  const services = () => import('../../services/syncTasks');
  (await import('../syncTask')).provideSyncTasks({
    tasks: async () => (await services()).SYNC_TASKS,
    refreshStock: async () => (await services()).SYNC_PROVISION.refreshStock(),
    noteOrderNumberResetAt: async (value) => (await services()).SYNC_PROVISION.noteOrderNumberResetAt(value),
  });
  return {
    ...layer,
    api,
    enrollment,
    auth,
    authSession,
    users,
    registry,
    guard,
    session,
    cache,
    notify,
    async enroll() {
      await enrollment.enrollDevice(options.enrollmentCode ?? 'DEMO-TILL-2025', 'Test till');
    },
    setOnline(online) {
      if (online === undefined) delete (window as { isSyncOnline?: boolean }).isSyncOnline;
      else (window as { isSyncOnline?: boolean }).isSyncOnline = online;
    },
  };
}
