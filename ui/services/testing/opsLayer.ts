// A fresh cloud layer with the shift, staff-meal, delivery-material, stock-location, expense, menu
// and recipe services loaded over it, signed in as a demo user of the running devcloud.
import Database from 'better-sqlite3';
import { afterEach, beforeEach, vi } from 'vitest';
import type { RunningDevcloud } from '../../../devcloud/testing/devcloud.mjs';
import { freshCloudLayer, type FreshCloudLayer } from '../../data/testing/cloudLayer';
import { liveProxy } from '../../data/testing/liveProxy';

export interface OpsLayer extends FreshCloudLayer {
  shifts: typeof import('../shifts');
  staffMeals: typeof import('../staffMeals');
  materials: typeof import('../deliveryMaterials');
  stock: typeof import('../stockLocations');
  expenses: typeof import('../expenses');
  kit: typeof import('../serviceKit');
  menu: typeof import('../menu');
  recipes: typeof import('../recipes');
  signIn(username: string): void;
  // Rows of a local table as entities (raw_json over the columns).
  local(table: string, where?: string, ...params: unknown[]): Record<string, any>[];
  // Rows of a devcloud table, read from its file.
  cloudRows(sql: string, ...params: unknown[]): Record<string, any>[];
  // The next answer of a request whose path contains `pathPart` is lost on its way back: the
  // cloud has done the work, the till sees a dropped connection.
  // The next answer on a path is lost after the cloud acted on it: no answer, or `status` instead.
  loseNextAnswer(pathPart: string, status?: number): void;
}

export async function opsLayer(cloud: RunningDevcloud): Promise<OpsLayer> {
  const layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  const shifts = await import('../shifts');
  const staffMeals = await import('../staffMeals');
  const materials = await import('../deliveryMaterials');
  const stock = await import('../stockLocations');
  const expenses = await import('../expenses');
  const kit = await import('../serviceKit');
  const menu = await import('../menu');
  const recipes = await import('../recipes');
  const lost = new Map<string, number | undefined>();
  layer.api.api.interceptors.response.use((res) => {
    const url = String(res.config?.url ?? '');
    for (const [part, status] of lost) {
      if (url.includes(part)) {
        lost.delete(part);
        const e =
          status === undefined
            ? Object.assign(new Error('socket hang up'), { code: 'ECONNRESET', config: res.config, request: {} })
            : Object.assign(new Error(`Request failed with status code ${status}`), { config: res.config, request: {}, response: { status, data: {} } });
        return Promise.reject(e);
      }
    }
    return res;
  });
  return {
    ...layer,
    shifts,
    staffMeals,
    materials,
    stock,
    expenses,
    kit,
    menu,
    recipes,
    signIn(username) {
      const u = cloud.demo.users.find((x) => x.username === username)!;
      layer.session.setSessionUser({ id: u.id, role: u.role, username: u.username, full_name: u.full_name });
    },
    local(table, where = '1 = 1', ...params) {
      const rows = layer.bridge.connection().prepare(`SELECT * FROM "${table}" WHERE ${where}`).all(...params) as Record<string, any>[];
      return rows.map((r) => ({ ...r, ...JSON.parse(String(r.raw_json)), synced: r.synced }));
    },
    cloudRows(sql, ...params) {
      const db = new Database(cloud.dbFile, { readonly: true, fileMustExist: true });
      try {
        return db.prepare(sql).all(...params) as Record<string, any>[];
      } finally {
        db.close();
      }
    },
    loseNextAnswer(pathPart, status) {
      lost.set(pathPart, status);
    },
  };
}

// A fresh ops layer for every test of the file, signed in as `username`; the services' warnings
// and errors are kept off the console.
export function opsLayerPerTest(cloud: RunningDevcloud, username: string): OpsLayer {
  let current: OpsLayer | null = null;
  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    current = await opsLayer(cloud);
    current.signIn(username);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    current?.dispose();
    current = null;
  });
  return liveProxy(() => current, 'the ops layer of this test');
}
