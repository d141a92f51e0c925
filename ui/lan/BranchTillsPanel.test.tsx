// The tills panel over a scripted hub (only `lan_peers` is faked): each state a till can be in as
// the hub reports it, the branch-key warning, and an older hub's answer. Each state's page is
// written to test-artifacts for the screenshots.
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from '../data/testing/dataLayer';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';

let layer: FreshDataLayer;
let timers: ManualTimers;
let answer: unknown;
let ui: typeof import('./BranchTillsPanel');
let tills: typeof import('./peerTills');

const ARTIFACTS = resolve(__dirname, '../../test-artifacts/tills-panel');
const KEY = '00112233445566778899aabbccddeeff';

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  localStorage.clear();
  answer = [];
  layer = await freshDataLayer({
    commands: {
      lan_peers: () => {
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
    } as never,
  });
  timers = manualTimers(Date.now());
  ui = await import('./BranchTillsPanel');
  tills = await import('./peerTills');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  layer.dispose();
});

const at = (h: number, m: number) => new Date(new Date().setHours(h, m, 0, 0)).getTime();
const NOW = at(17, 55);

function till(over: Record<string, unknown>) {
  return { server_id: 'tillb000000000000000000', name: 'Cashier', branch_id: 'branch-1', addrs: ['10.77.0.3'], port: 47800, tls: true, seen_ms: NOW, ...over };
}

async function show(state: string) {
  render(<ui.BranchTillsPanel timers={timers} now={() => NOW} />);
  const panel = await screen.findByTestId('branch-tills-panel');
  await act(async () => undefined);
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(resolve(ARTIFACTS, `${state}.html`), panel.outerHTML);
  return panel;
}

const row = (name: string) => screen.getByRole('listitem', { name });

describe('the other tills of this branch', () => {
  it('shows each till with its code, address, state since when, why it refused, and the last change pulled', async () => {
    localStorage.setItem('pos_peer_key', KEY);
    answer = {
      has_branch_key: true,
      tills: [
        till({ server_id: 'tillb', till_code: 'B', state: 'connected', since_ms: at(17, 40), reason: null }),
        till({ server_id: 'tillc', till_code: 'C', addrs: ['10.77.0.4', '192.168.1.9'], state: 'unreachable', since_ms: at(17, 52), reason: null }),
        till({ server_id: 'tilld', till_code: 'D', state: 'refused', since_ms: at(17, 50), reason: 'different_key' }),
        till({ server_id: 'tille', till_code: 'E', state: 'refused', since_ms: at(17, 51), reason: 'clock_skew' }),
        till({ server_id: 'tillf', state: 'refused', since_ms: at(17, 53), reason: 'no_branch_key', name: 'Bar' }),
      ],
    };
    tills.notePeerPull('tillb', 0, at(17, 44));
    tills.notePeerPull('tillb', 3, at(17, 47));
    tills.notePeerPull('tillb', 0, at(17, 54));
    tills.notePeerPull('tillc', 0, at(17, 49));
    await show('states');
    const cases: [string, string[]][] = [
      ['Till B', ['Connected since 17:40', '10.77.0.3:47800', 'Last change pulled 17:47']],
      ['Till C', ['Unreachable since 17:52', '10.77.0.4:47800, 192.168.1.9:47800', 'Checked 17:49, no change yet']],
      ['Till D', ['Refused since 17:50', 'It holds a different branch key']],
      ['Till E', ['Refused since 17:51', 'Their clocks differ by more than 5 minutes']],
      ['Bar', ['Refused since 17:53', 'That till has no branch key yet', 'Nothing pulled yet']],
    ];
    for (const [name, texts] of cases) for (const t of texts) expect(row(name).textContent).toContain(t);
    expect(screen.queryByTestId('no-branch-key')).toBeNull();
  });

  it('without a branch key here, says the tills do not share while the cloud is out of reach, and why', async () => {
    answer = { has_branch_key: false, tills: [till({ server_id: 'tillb', till_code: 'B', state: 'refused', since_ms: at(17, 30), reason: 'no_branch_key' })] };
    await show('no-branch-key');
    expect(screen.getByTestId('no-branch-key').textContent).toBe(ui.NO_BRANCH_KEY_TEXT);
    expect(row('Till B').textContent).toContain('This till has no branch key yet.');
  });

  it.each([
    // An older hub answers the bare list of the tills that proved the key: shown, never claimed connected.
    { label: 'an older hub', raw: [till({})], stored: KEY, state: 'Found on the network', warned: false },
    { label: 'an older hub, no key stored', raw: [], stored: null, state: null, warned: true },
    // Members the hub does not know are read as their empty forms.
    { label: 'odd members', raw: { tills: [till({ state: 'asleep', since_ms: 'x', till_code: 'b1', reason: 'different_key' }), { name: 'no id' }] }, stored: KEY, state: 'Found on the network', warned: false },
  ])('reads $label defensively', async ({ raw, stored, state, warned }) => {
    if (stored) localStorage.setItem('pos_peer_key', stored);
    answer = raw;
    await show(`older-${String(state ?? 'none').replace(/\W+/g, '-')}-${warned}`);
    if (state) {
      const r = screen.getByRole('listitem', { name: 'Cashier' });
      expect(r.textContent).toContain(state);
      expect(r.textContent).not.toContain('Connected');
      expect(r.textContent).not.toContain('Refused');
    } else {
      screen.getByText(ui.NO_TILLS_TEXT);
    }
    expect(screen.queryByTestId('no-branch-key') !== null).toBe(warned);
  });

  it('follows the hub on its refresh, and says so when the hub cannot be read', async () => {
    localStorage.setItem('pos_peer_key', KEY);
    answer = { has_branch_key: true, tills: [till({ till_code: 'B', state: 'unreachable', since_ms: at(17, 52) })] };
    await show('before-refresh');
    expect(row('Till B').textContent).toContain('Unreachable since 17:52');
    answer = { has_branch_key: true, tills: [till({ till_code: 'B', state: 'connected', since_ms: at(17, 54) })] };
    await act(async () => {
      timers.advance(ui.BRANCH_TILLS_REFRESH_MS);
    });
    expect(within(row('Till B')).getByText('Connected since 17:54')).toBeTruthy();
    answer = new Error('hub unavailable');
    await act(async () => {
      timers.advance(ui.BRANCH_TILLS_REFRESH_MS);
    });
    screen.getByText(/Couldn't read the other tills/);
    // The last answer stays on screen.
    expect(row('Till B').textContent).toContain('Connected since 17:54');
  });
});

describe('the tills peer sync calls', () => {
  it.each([
    {
      label: 'every known till with its standing',
      raw: {
        has_branch_key: true,
        peers: [
          till({ server_id: 'b', state: 'connected', counted: true }),
          till({ server_id: 'c', state: 'refused', reason: 'clock_skew', counted: false }),
          till({ server_id: 'd', state: 'unreachable', counted: false }),
        ],
      },
      ids: ['b'],
    },
    { label: 'something else', raw: { peers: 'x' }, ids: [] },
  ])('from $label: only the counted ones', async ({ raw, ids }) => {
    answer = raw;
    const { listPeers } = await import('./peerSync');
    expect((await listPeers()).map((p) => p.server_id)).toEqual(ids);
  });
});
