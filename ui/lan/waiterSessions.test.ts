// Waiters who lose their PIN lose their phones' sessions: the bridge over real SQLite and the
// file's devcloud, the hub's command recorded.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { bridgeHarness, type BridgeHarness } from './testing/bridgeHarness';

const cloud = devcloudPerFile();
let h: BridgeHarness;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  h = await bridgeHarness(cloud);
  h.layer.setOnline(false);
  (await import('./waiterSessions')).forgetWaiterStandingsForTests();
});

afterEach(() => {
  vi.restoreAllMocks();
  h.dispose();
});

function run(sql: string, ...params: unknown[]) {
  h.layer.bridge.connection().prepare(sql).run(...params);
}

it('ends the sessions of waiters deactivated, removed, no longer waiters or given another PIN, and no others', async () => {
  const { endStaleWaiterSessions } = await import('./waiterSessions');
  const { publishLanCatalog } = await import('./catalog');
  await endStaleWaiterSessions();
  expect(h.endedSessions).toEqual([]);
  const waiters = (
    h.layer.bridge.connection().prepare("SELECT id FROM users WHERE role IN ('waiter', 'cafe_waiter') ORDER BY id").all() as { id: string }[]
  ).map((r) => r.id);
  expect(waiters.length).toBeGreaterThanOrEqual(2);
  const [first, second] = waiters;
  const cases: [string, () => void, string[]][] = [
    ['deactivated', () => run('UPDATE users SET is_active = 0 WHERE id = ?', first), [first]],
    ['nothing changed', () => undefined, []],
    ['another PIN', () => run("UPDATE users SET pin = 'another-hash' WHERE id = ?", second), [second]],
    ['back as active: nothing to end', () => run('UPDATE users SET is_active = 1 WHERE id = ?', first), []],
    ['no longer a waiter', () => run("UPDATE users SET role = 'cashier' WHERE id = ?", first), [first]],
    ['removed', () => run('DELETE FROM users WHERE id = ?', second), [second]],
  ];
  for (const [name, change, ended] of cases) {
    h.endedSessions.length = 0;
    change();
    // A publication (as the users change, or every minute) makes the check.
    await publishLanCatalog();
    await endStaleWaiterSessions();
    expect(h.endedSessions, name).toEqual(ended);
  }
});

it("keeps the session of a phone that changed the waiter's own PIN (the hub ends the others)", async () => {
  const { endStaleWaiterSessions } = await import('./waiterSessions');
  await endStaleWaiterSessions();
  const a = await h.ask('change_pin', { waiter_id: 'user-sara', input: { current_pin: '4444', new_pin: '4545' } });
  expect(a.ok).toBe(true);
  await endStaleWaiterSessions();
  expect(h.endedSessions).toEqual([]);
  // The cloud takes the change and sends its own hash of the same PIN back: still the phone's.
  run("UPDATE users SET pin = 'the-clouds-hash', raw_json = json_remove(raw_json, '$.pending_pin') WHERE id = 'user-sara'");
  await endStaleWaiterSessions();
  expect(h.endedSessions).toEqual([]);
  // A later change from elsewhere is no longer the phone's own.
  run("UPDATE users SET pin = 'set-by-the-owner' WHERE id = 'user-sara'");
  await endStaleWaiterSessions();
  expect(h.endedSessions).toEqual(['user-sara']);
});
