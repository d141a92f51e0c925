// Choosing the shop's network on the screens, over a scripted hub: the home notice and its one
// tap, refusals, the environment's override, and what the phones page says in each state.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransportForTests } from '../platform/native';
import { notify } from '../data/notify';

interface Hub {
  chosen: string[] | null;
  env: { TILL_LAN_INTERFACES: string | null; TILL_LAN_BIND: string | null };
  available: { name: string; addresses: string[]; up: boolean }[];
  running: boolean;
}
let hub: Hub;
let calls: { cmd: string; args: Record<string, unknown> }[];

const WLAN = { name: 'wlan0', addresses: ['192.168.1.10'], up: true };
const ETH = { name: 'eth0', addresses: ['10.0.0.5'], up: false };

function fixed(h: Hub) {
  return h.env.TILL_LAN_INTERFACES !== null || h.env.TILL_LAN_BIND !== null;
}
function served(h: Hub): string[] {
  if (fixed(h)) return [];
  return h.available.filter((i) => (h.chosen ?? []).includes(i.name)).flatMap((i) => i.addresses);
}

async function answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  calls.push({ cmd, args });
  if (cmd === 'lan_network_interfaces')
    return hub.available.map((i) => ({ ...i, chosen: !fixed(hub) && (hub.chosen ?? []).includes(i.name) }));
  if (cmd === 'lan_network')
    return {
      chosen: fixed(hub) || hub.chosen !== null,
      interfaces: fixed(hub) ? [] : (hub.chosen ?? []),
      fixed_by_environment: fixed(hub),
      environment: hub.env,
      listening: served(hub).length ? served(hub) : ['127.0.0.1'],
      addresses: served(hub),
      shop_network: served(hub).length > 0,
    };
  if (cmd === 'lan_set_network') {
    if (fixed(hub)) throw 'The network is fixed by the environment (TILL_LAN_INTERFACES or TILL_LAN_BIND is set): it cannot be chosen on the screen';
    const names = args.interfaces as string[];
    for (const n of names) if (!hub.available.some((i) => i.name === n)) throw `No network interface named "${n}" on this computer`;
    hub.chosen = names;
    return null;
  }
  if (cmd === 'lan_status')
    return {
      running: hub.running,
      error: hub.running ? null : "Couldn't listen on port 47800: Address in use",
      port: 47800,
      tls: true,
      cert_fp: 'ab'.repeat(32),
      addresses: served(hub),
      shop_network: served(hub).length > 0,
      station_ready: true,
      connected_phones: 0,
    };
  if (cmd === 'lan_list_devices') return [];
  throw `unknown command ${cmd}`;
}

beforeEach(() => {
  hub = { chosen: null, env: { TILL_LAN_INTERFACES: null, TILL_LAN_BIND: null }, available: [WLAN], running: true };
  calls = [];
  setTransportForTests({ call: answer });
  vi.spyOn(notify, 'success').mockImplementation(() => '');
  vi.spyOn(notify, 'error').mockImplementation(() => '');
});

afterEach(() => {
  cleanup();
  setTransportForTests(null);
  vi.restoreAllMocks();
});

async function notice() {
  const { ShopNetworkNotice } = await import('./ShopNetworkChooser');
  return render(<ShopNetworkNotice />);
}

describe('ShopNetworkNotice', () => {
  it.each([
    { name: 'nothing chosen, one private network', change: () => undefined, shown: true },
    { name: 'a network chosen', change: () => void (hub.chosen = ['wlan0']), shown: false },
    { name: 'chosen to serve none', change: () => void (hub.chosen = []), shown: false },
    { name: 'no private network on this computer', change: () => void (hub.available = []), shown: false },
    { name: 'fixed by the environment', change: () => void (hub.env.TILL_LAN_INTERFACES = ''), shown: false },
  ])('$name: shown $shown', async ({ change, shown }) => {
    change();
    await notice();
    await waitFor(() => expect(calls.some((c) => c.cmd === 'lan_network_interfaces')).toBe(true));
    await act(async () => undefined);
    expect(screen.queryByTestId('shop-network-notice') !== null).toBe(shown);
  });

  it('one tap serves the one network, and the notice goes', async () => {
    await notice();
    const button = await screen.findByRole('button', { name: 'Use wlan0 · 192.168.1.10' });
    fireEvent.click(button);
    await waitFor(() => expect(screen.queryByTestId('shop-network-notice')).toBeNull());
    expect(calls.find((c) => c.cmd === 'lan_set_network')?.args).toEqual({ interfaces: ['wlan0'] });
    expect(notify.success).toHaveBeenCalledWith('This till now serves the network wlan0');
  });

  it('offers each network of a computer with two, marks one that is not connected, and shows a refusal', async () => {
    hub.available = [ETH, WLAN];
    await notice();
    const list = await screen.findByRole('list', { name: 'Networks of this computer' });
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['Use eth0 · 10.0.0.5', 'Use wlan0 · 192.168.1.10']);
    expect(within(list).getByText('(not connected now)')).toBeTruthy();
    hub.available = [WLAN]; // eth0 went away meanwhile: the hub refuses it
    fireEvent.click(within(list).getByRole('button', { name: 'Use eth0 · 10.0.0.5' }));
    expect((await screen.findByRole('alert')).textContent).toBe('No network interface named "eth0" on this computer');
    expect(notify.error).toHaveBeenCalledWith('No network interface named "eth0" on this computer');
    expect(screen.getByTestId('shop-network-notice')).toBeTruthy();
  });
});

describe('WaiterPhonesPanel and the shop network', () => {
  async function panel() {
    const { WaiterPhonesPanel } = await import('./WaiterPhonesPanel');
    const timers = { setInterval: () => 0, clearInterval: () => undefined };
    return render(<WaiterPhonesPanel timers={timers} />);
  }

  it.each([
    {
      name: 'nothing chosen',
      change: () => undefined,
      shown: ['Not on the shop\'s network', 'Phones can’t reach this till yet: it serves only this computer.', 'Use wlan0 · 192.168.1.10'],
      absent: ['Listening', 'If a phone can\'t find this computer', 'Phones find this computer automatically'],
    },
    {
      name: 'a network chosen',
      change: () => void (hub.chosen = ['wlan0']),
      shown: ['Listening', '192.168.1.10:47800', 'In use: wlan0 · 192.168.1.10', 'Stop serving the network', 'Phones find this computer automatically'],
      absent: ['Not on the shop\'s network', 'Phones can’t reach this till yet'],
    },
    {
      name: 'fixed by the environment',
      change: () => void (hub.env = { TILL_LAN_INTERFACES: '', TILL_LAN_BIND: '127.0.0.1' }),
      shown: ['The network is fixed by the environment (TILL_LAN_INTERFACES=(empty), TILL_LAN_BIND=127.0.0.1), so it cannot be chosen here.'],
      absent: ['Listening', 'Use wlan0 · 192.168.1.10'],
    },
    {
      name: 'the hub could not listen',
      change: () => void (hub.running = false),
      shown: ['Not running', "Couldn't listen on port 47800: Address in use"],
      absent: ['Listening'],
    },
  ])('$name', async ({ change, shown, absent }) => {
    change();
    await panel();
    await screen.findByTestId('phone-hub-status');
    await screen.findByTestId('phones-network');
    const text = () => document.body.textContent ?? '';
    for (const s of shown) await waitFor(() => expect(text()).toContain(s));
    for (const s of absent) expect(text()).not.toContain(s);
  });

  it('choosing on the phones page shows the new address at once', async () => {
    await panel();
    fireEvent.click(await screen.findByRole('button', { name: 'Use wlan0 · 192.168.1.10' }));
    await waitFor(() => expect(screen.getByText('192.168.1.10:47800')).toBeTruthy());
    expect(screen.getByText('Listening')).toBeTruthy();
  });
});
