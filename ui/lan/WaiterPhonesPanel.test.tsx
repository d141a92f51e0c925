// The phones page over a scripted hub (only the lan_* commands are faked) and a real devcloud:
// what it shows of the hub, the removal with its three cloud outcomes, and its refresh timer.
import { formatDateTime } from '../data/dateTime';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let timers: ManualTimers;
let hub: { status: Record<string, unknown>; devices: Record<string, unknown>[]; fail: boolean };
let calls: { cmd: string; args: Record<string, unknown> }[];
let toasts: { kind: string; message: string; duration?: number }[];
let warnings: unknown[][];

const STATUS = {
  running: true,
  error: null,
  server_id: 'abc',
  port: 47800,
  tls: true,
  tls_error: null,
  cert_fp: '0123456789abcdef0123456789abcdef',
  addresses: ['10.0.0.5', '192.168.1.10'],
  shop_network: true,
  station_ready: true,
  branch_name: 'Cashier',
  catalog_version: null,
  connected_phones: 2,
  active_sessions: 2,
};

const PHONE = {
  id: 'phone-1',
  name: 'Abebe’s phone',
  platform: 'android',
  token_hash: 'x'.repeat(64),
  paired_at: '2026-01-05T08:00:00Z',
  paired_by: 'Abebe Kebede',
  last_seen: '2026-01-05T09:00:00Z',
};

beforeEach(async () => {
  hub = { status: { ...STATUS }, devices: [PHONE], fail: false };
  calls = [];
  const answer = (cmd: string) => async (args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    if (hub.fail) throw 'hub unavailable';
    if (cmd === 'lan_status') return hub.status;
    if (cmd === 'lan_list_devices') return hub.devices;
    hub.devices = hub.devices.filter((d) => d.id !== args.deviceId);
    return true;
  };
  layer = await freshCloudLayer({
    apiBase: cloud.apiBase,
    commands: { lan_status: answer('lan_status'), lan_list_devices: answer('lan_list_devices'), lan_revoke_device: answer('lan_revoke_device') } as never,
  });
  await layer.enroll();
  timers = manualTimers(Date.now());
  toasts = [];
  vi.spyOn(layer.notify.notify, 'success').mockImplementation((message, o) => void toasts.push({ kind: 'success', message, duration: o?.duration }));
  vi.spyOn(layer.notify.notify, 'error').mockImplementation((message, o) => void toasts.push({ kind: 'error', message, duration: o?.duration }));
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...a) => void warnings.push(a));
});

afterEach(async () => {
  cleanup();
  (await import('./phoneRevocation')).stopPhoneRevocationRetry();
  layer.dispose();
  vi.restoreAllMocks();
});

async function mount() {
  const { WaiterPhonesPanel } = await import('./WaiterPhonesPanel');
  return render(<WaiterPhonesPanel timers={timers} />);
}

async function tick() {
  await act(async () => timers.advance(5_000));
}

describe('WaiterPhonesPanel', () => {
  it('renders nothing and calls nothing outside the shell', async () => {
    layer.native.setTransportForTests(null);
    const { container } = await mount();
    expect(container.innerHTML).toBe('');
    expect(calls).toEqual([]);
  });

  it('shows the header and the empty list before the first answer, then the hub and its phones', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const realInvoke = layer.bridge.call.bind(layer.bridge);
    vi.spyOn(layer.bridge, 'call').mockImplementation(async (cmd, args) => {
      if (cmd === 'lan_status') await gate;
      return realInvoke(cmd, args);
    });
    await mount();
    expect(screen.getByText('Waiter phones')).toBeTruthy();
    expect(screen.getByText(/No phones paired yet\./)).toBeTruthy();
    expect(screen.queryByTestId('phone-hub-status')).toBeNull();
    release();

    const block = await screen.findByTestId('phone-hub-status');
    for (const label of ['Listening', 'Taking orders', 'Encrypted', '2 connected now']) expect(within(block).getByText(label)).toBeTruthy();
    expect(within(block).getByText('10.0.0.5:47800, 192.168.1.10:47800')).toBeTruthy();
    expect(within(block).getByText('0123456789abcdef…')).toBeTruthy();
    const row = screen.getByTestId('paired-phone');
    expect(within(row).getByText('Abebe’s phone')).toBeTruthy();
    expect(row.textContent).toContain('Android · ID phone-1 · Paired by Abebe Kebede');
    expect(row.textContent).toContain(`No request since the till started · last sign-in ${formatDateTime('2026-01-05T09:00:00Z')}`);
    expect(within(row).getByText('Not connected')).toBeTruthy();
  });

  it('tells phones of one name apart: platform, a short id, the last request and whether connected now', async () => {
    const twin = (id: string, platform: string, extra: Record<string, unknown>) => ({ ...PHONE, id, name: 'Waiter phone', platform, ...extra });
    hub.devices = [
      twin('3f2a9c1e-77aa-4b1c-9d0e-5a6b7c8d9e01', 'android', { connected: true, last_request: '2026-01-05T09:30:00Z' }),
      twin('3f2a9c1e-77aa-4b1c-9d0e-5a6b7c8d9e02', 'ios', { connected: false, last_request: null }),
      twin('tab', '', { connected: 'yes', last_request: 12 }),
    ];
    await mount();
    const rows = await screen.findAllByTestId('paired-phone');
    expect(rows.map((r) => r.textContent?.match(/^Waiter phone(Connected now|Not connected)(.*?) · Paired by/)?.slice(1))).toEqual([
      ['Connected now', 'Android · ID …8d9e01'],
      ['Not connected', 'iPhone · ID …8d9e02'],
      ['Not connected', 'Unknown platform · ID tab'],
    ]);
    expect(rows[0].textContent).toContain(`Last request ${formatDateTime('2026-01-05T09:30:00Z')}`);
    expect(rows[1].textContent).toContain('No request since the till started');
    expect(rows[2].textContent).toContain('No request since the till started');
    expect(screen.queryByRole('searchbox')).toBeNull();
    expect(screen.queryByLabelText('Search paired phones')).toBeNull();
  });

  it('offers a search field once more than ten phones are paired', async () => {
    const many = (n: number) =>
      Array.from({ length: n }, (_, i) => ({ ...PHONE, id: `phone-${i}`, name: i === 7 ? 'Kitchen tablet' : `Phone ${i}`, paired_by: i === 3 ? 'Sara Tadesse' : 'Abebe Kebede' }));
    hub.devices = many(10);
    const view = await mount();
    expect(await screen.findAllByTestId('paired-phone')).toHaveLength(10);
    expect(screen.queryByLabelText('Search paired phones')).toBeNull();
    view.unmount();

    hub.devices = many(11);
    await mount();
    expect(await screen.findAllByTestId('paired-phone')).toHaveLength(11);
    const search = screen.getByLabelText('Search paired phones');
    const cases: [string, string[]][] = [
      ['kitchen', ['Kitchen tablet']],
      ['  SARA ', ['Phone 3']],
      ['phone-1', ['Phone 1', 'Phone 10']],
      ['android', many(11).map((p) => p.name)],
    ];
    for (const [query, names] of cases) {
      fireEvent.change(search, { target: { value: query } });
      const rows = screen.getAllByTestId('paired-phone');
      expect(rows.map((r) => within(r).getAllByText(/./)[0].textContent), query).toEqual(names);
    }
    fireEvent.change(search, { target: { value: 'nobody here' } });
    expect(screen.queryByTestId('paired-phone')).toBeNull();
    expect(screen.getByText('No paired phone matches “nobody here”.')).toBeTruthy();
  });

  const states: { name: string; status: Record<string, unknown>; shown: string[]; absent: string[] }[] = [
    {
      name: 'a stopped hub on plain HTTP, signed out, with no address',
      status: { running: false, error: 'address in use', tls: false, tls_error: 'no certificate: disk full', addresses: [], station_ready: false, cert_fp: null, connected_phones: 0 },
      shown: ['Not running', 'address in use', 'Sign in as cashier to take phone orders', 'Not encrypted', 'no certificate: disk full', 'no network', '0 connected now'],
      absent: ['Listening', 'Taking orders', 'Encrypted'],
    },
    {
      name: 'odd members from the hub',
      status: { running: 'yes', error: 7, tls: 1, addresses: 'x', station_ready: null, connected_phones: -3, port: 'p', cert_fp: 5 },
      shown: ['Not running', 'Not encrypted', 'no network', '0 connected now'],
      absent: ['Listening', 'Encrypted', 'Security fingerprint:'],
    },
  ];
  it.each(states)('shows $name', async ({ status, shown, absent }) => {
    hub.status = { ...STATUS, ...status };
    await mount();
    const block = await screen.findByTestId('phone-hub-status');
    for (const text of shown) expect(within(block).getByText(text)).toBeTruthy();
    for (const text of absent) expect(within(block).queryByText(text)).toBeNull();
  });

  it('shows a last-seen time that does not parse as stored, and skips entries without an id', async () => {
    hub.devices = [{ ...PHONE, last_seen: 'yesterday-ish' }, { name: 'no id' }, 'junk' as never];
    await mount();
    const rows = await screen.findAllByTestId('paired-phone');
    expect(rows).toHaveLength(1);
    expect(rows[0].textContent).toContain('last sign-in yesterday-ish');
  });

  it('refreshes every 5 seconds, keeps the last display when the hub fails, and stops when gone', async () => {
    const view = await mount();
    await screen.findByTestId('phone-hub-status');
    const asked = () => calls.filter((c) => c.cmd === 'lan_status').length;
    expect(asked()).toBe(1);

    hub.status = { ...STATUS, connected_phones: 5 };
    await tick();
    await screen.findByText('5 connected now');

    hub.fail = true;
    await tick();
    await waitFor(() => expect(warnings.some((w) => w[0] === '[lan] status unavailable')).toBe(true));
    expect(screen.getByText('5 connected now')).toBeTruthy();
    expect(screen.getByTestId('paired-phone')).toBeTruthy();

    view.unmount();
    const before = asked();
    await tick();
    expect(asked()).toBe(before);
    expect(timers.pending()).toEqual([]);
  });

  async function removeFirstPhone() {
    const row = await screen.findByTestId('paired-phone');
    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText(`Remove "Abebe’s phone"? It will be signed out and must sign in with a waiter PIN again to reconnect.`)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Remove' }));
  }

  const removals: { name: string; prepare: () => Promise<unknown>; toast: { kind: string; message: string; duration?: number }; kept: boolean }[] = [
    {
      name: 'online, the cloud confirms',
      prepare: () => cloud.fault({ method: 'DELETE', path: '/api/devices/waiter-phones/*', status: 200, body: { status: 'success' } }),
      toast: { kind: 'success', message: 'Abebe’s phone removed' },
      kept: false,
    },
    {
      name: 'offline',
      prepare: async () => layer.setOnline(false),
      toast: {
        kind: 'success',
        message: "Abebe’s phone removed here. The till is offline, so its internet access stays until you remove it from the owner's device list.",
        duration: 8_000,
      },
      kept: true,
    },
    {
      name: 'the cloud refuses',
      prepare: () => cloud.fault({ method: 'DELETE', path: '/api/devices/waiter-phones/*', status: 403 }),
      toast: {
        kind: 'error',
        message: "Abebe’s phone removed here, but the cloud didn't confirm removing its internet access yet. The till will keep trying.",
        duration: 8_000,
      },
      kept: true,
    },
  ];
  it.each(removals)('removes a phone: $name', async ({ prepare, toast, kept }) => {
    await prepare();
    await mount();
    await removeFirstPhone();
    await waitFor(() => expect(toasts).toEqual([toast]));
    expect(calls.filter((c) => c.cmd === 'lan_revoke_device').map((c) => c.args)).toEqual([{ deviceId: 'phone-1' }]);
    await waitFor(() => expect(screen.queryByTestId('paired-phone')).toBeNull());
    expect(screen.queryByRole('dialog')).toBeNull();
    const { pendingPhoneRevocations } = await import('./phoneRevocation');
    expect(pendingPhoneRevocations()).toEqual(kept ? ['phone-1'] : []);
  });

  it('cancelling the question removes nothing', async () => {
    await mount();
    const row = await screen.findByTestId('paired-phone');
    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(calls.some((c) => c.cmd === 'lan_revoke_device')).toBe(false);
    expect(screen.getByTestId('paired-phone')).toBeTruthy();
  });

  it('a failed hub removal shows "Could not remove the phone" and asks the cloud nothing', async () => {
    await mount();
    await screen.findByTestId('paired-phone');
    hub.fail = true;
    const before = await cloud.lastSeq();
    await removeFirstPhone();
    await waitFor(() => expect(toasts).toEqual([{ kind: 'error', message: 'Could not remove the phone', duration: undefined }]));
    expect((await cloud.log(before)).filter((e) => e.method === 'DELETE')).toEqual([]);
  });
});
