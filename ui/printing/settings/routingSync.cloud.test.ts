// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The department routing between this till (real SQLite through the test bridge) and the branch
// copy in a devcloud: who wins at a load, what is sent, and the same rule at sign-in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FreshCloudLayer } from '../../data/testing/cloudLayer';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { printingLayer, type PrintingLayer } from '../testing/printingLayer';

const cloud = devcloudPerFile();
let t: PrintingLayer;
let sync: typeof import('./routingSync');

const ROUTE = '/api/settings/system/printer-routing';
const local = { kitchen: { printer: 'Kitchen_Queue', stations: [] } };
const branch = { bar: { printer: 'profile:pp_b', stations: [] } };

// With a cloud the layer is a cloud layer too.
function withCloud(): FreshCloudLayer {
  return t as unknown as FreshCloudLayer;
}

function token() {
  return withCloud().enrollment.getDeviceToken()!;
}

async function branchCopy() {
  const res = await cloud.api('GET', '/settings/system/printer-routing', { token: token() });
  return res.body.data.printer_department_routing;
}

async function setBranchCopy(routing: unknown) {
  const res = await cloud.api('PUT', '/settings/system/printer-routing', { token: token(), body: { user_id: 'user-admin', printer_department_routing: routing } });
  expect(res.status).toBe(200);
}

async function puts() {
  return (await cloud.log()).filter((e) => e.method === 'PUT' && e.path === ROUTE);
}

function setOnline(online: boolean) {
  withCloud().setOnline(online);
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  t = await printingLayer([], cloud);
  // The cloud takes printer changes from staff only.
  withCloud().session.setSessionUser({ id: 'user-cashier', role: 'cashier' } as never);
  sync = await import('./routingSync');
});
afterEach(() => {
  vi.restoreAllMocks();
  t?.dispose();
});

describe('loading the routing with no change waiting here', () => {
  it.each([
    { name: 'a non-empty branch copy replaces the local one', arrange: () => setBranchCopy(branch), expected: branch },
    { name: 'an emptied branch copy empties the local one (the cloud answered)', arrange: () => setBranchCopy({}), expected: {} },
    {
      name: 'a branch copy with odd entries is normalised',
      arrange: () => setBranchCopy({ ' Bar ': 'profile:pp_b', soup: { stations: 'x' }, '': 'Nowhere' }),
      expected: branch,
    },
    { name: 'offline: the local routing stays', arrange: async () => setOnline(false), expected: local },
    { name: 'the cloud fails: the local routing stays', arrange: () => cloud.fault({ path: ROUTE, method: 'GET', status: 503 }), expected: local },
    {
      name: 'the cloud answers without a routing: the local one stays',
      arrange: () => cloud.fault({ path: ROUTE, method: 'GET', status: 200, body: { status: 'success', data: {} } }),
      expected: local,
    },
  ])('$name', async ({ arrange, expected }) => {
    t.registry.setDepartmentPrinterMap(local);
    await arrange();
    await cloud.clearLog();
    expect(await sync.syncBranchRouting()).toEqual(expected);
    expect(t.registry.getDepartmentPrinterMap()).toEqual(expected);
    expect(await puts()).toEqual([]);
  });
});

describe('a change made here and not yet taken by the cloud', () => {
  it('wins at the next load, is sent, and then the branch wins again', async () => {
    await setBranchCopy(branch);
    setOnline(false);
    sync.markRoutingUnsent();
    t.registry.setDepartmentRoute('kitchen', 'Kitchen_Queue');
    expect(await sync.pushLocalRouting()).toBe(false);
    expect(await sync.syncBranchRouting()).toEqual(local);
    expect(await branchCopy()).toEqual(branch);

    setOnline(true);
    expect(await sync.syncBranchRouting()).toEqual(local);
    expect(await branchCopy()).toEqual(local);
    expect(sync.hasUnsentRouting()).toBe(false);

    await setBranchCopy({});
    expect(await sync.syncBranchRouting()).toEqual({});
  });

  it('stays marked when the cloud refuses it, and goes out at the next load', async () => {
    await setBranchCopy(branch);
    sync.markRoutingUnsent();
    t.registry.setDepartmentPrinterMap(local);
    await cloud.fault({ path: ROUTE, method: 'PUT', status: 500, times: 1 });
    expect(await sync.pushLocalRouting()).toBe(false);
    expect(sync.hasUnsentRouting()).toBe(true);
    expect(await branchCopy()).toEqual(branch);
    expect(await sync.syncBranchRouting()).toEqual(local);
    expect(await branchCopy()).toEqual(local);
    expect(sync.hasUnsentRouting()).toBe(false);
  });

  it('a second send while the first is held reaches the cloud after it, so the branch keeps the newer map', async () => {
    sync.markRoutingUnsent();
    t.registry.setDepartmentPrinterMap(local);
    await cloud.fault({ mode: 'hold', method: 'PUT', path: ROUTE, times: 1 });
    const first = sync.pushLocalRouting();
    await vi.waitFor(async () => expect(await cloud.held()).toBe(1));
    t.registry.setDepartmentRoute('soup', 'Soup_Queue');
    const second = sync.pushLocalRouting();
    // Time for a second send that did not wait to arrive ahead of the held one.
    await new Promise((r) => setTimeout(r, 300));
    await cloud.release();
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(await branchCopy()).toEqual({ ...local, soup: { printer: 'Soup_Queue', stations: [] } });
    expect(sync.hasUnsentRouting()).toBe(false);
  });

  it('made while the branch answer is on its way, is not overwritten by it', async () => {
    await setBranchCopy(branch);
    t.registry.setDepartmentPrinterMap(local);
    await cloud.fault({ mode: 'hold', method: 'GET', path: ROUTE });
    const loading = sync.syncBranchRouting();
    await vi.waitFor(async () => expect(await cloud.held()).toBe(1));
    sync.markRoutingUnsent();
    t.registry.setDepartmentRoute('soup', 'Soup_Queue');
    await cloud.release();
    const mine = { ...local, soup: { printer: 'Soup_Queue', stations: [] } };
    expect(await loading).toEqual(mine);
    expect(t.registry.getDepartmentPrinterMap()).toEqual(mine);
    expect(sync.hasUnsentRouting()).toBe(true);
  });
});

it('sign-in applies the same rule: an emptied branch copy empties this till, a waiting change is sent', async () => {
  const handed: Record<string, any> = {};
  const { installPrinting } = await import('../install');
  installPrinting({ provideLayoutPrinting: (s) => Object.assign(handed, s) });

  t.registry.setDepartmentPrinterMap(local);
  await setBranchCopy({});
  expect(await handed.getPrinterRoutingSettings()).toEqual({});
  expect(t.registry.getDepartmentPrinterMap()).toEqual({});

  sync.markRoutingUnsent();
  t.registry.setDepartmentPrinterMap(local);
  await setBranchCopy(branch);
  expect(await handed.getPrinterRoutingSettings()).toEqual(local);
  expect(await branchCopy()).toEqual(local);
});
