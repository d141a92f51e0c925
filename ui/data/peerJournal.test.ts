import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Journal = typeof import('./peerJournal');

async function fresh(): Promise<Journal> {
  vi.resetModules();
  return import('./peerJournal');
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('peer journal', () => {
  it('lists each changed row once, at its latest revision, in revision order', async () => {
    const j = await fresh();
    j.recordPeerChanges([{ table: 'orders', id: 'a' }]);
    j.recordPeerChanges([{ table: 'orders', id: 'b' }]);
    j.recordPeerChanges([{ table: 'orders', id: 'a' }]);
    const all = j.peerChangesSince(0, null);
    expect(all.rev).toBe(3);
    expect(all.changes).toEqual([
      { table: 'orders', id: 'b', rev: 2 },
      { table: 'orders', id: 'a', rev: 3 },
    ]);
    expect(j.peerChangesSince(2, all.epoch).changes).toEqual([{ table: 'orders', id: 'a', rev: 3 }]);
    expect(j.peerChangesSince(-5, all.epoch).changes).toHaveLength(2);
    // A peer that knows another epoch gets everything.
    expect(j.peerChangesSince(3, 'old-epoch').changes).toHaveLength(2);
  });

  it('stamps versions that always increase and notes whether the row reached the cloud', async () => {
    const j = await fresh();
    const a = j.stampIfPeerTracked<Record<string, unknown>>('orders', { id: 'o', synced: 0 });
    const b = j.stampIfPeerTracked<Record<string, unknown>>('orders', { ...a.entity });
    expect(Number(b.entity.peer_v)).toBeGreaterThan(Number(a.entity.peer_v));
    expect(a.touch).toEqual({ table: 'orders', id: 'o' });
    const ahead = Date.now() + 1e6;
    expect(j.nextPeerVersion(ahead)).toBe(ahead + 1);
    expect(j.nextPeerVersion('x')).toBe(ahead + 2);
    expect(j.stampIfPeerTracked<Record<string, unknown>>('payments', { id: 'p', synced: 1 }).entity.peer_uploaded).toBe(true);
    expect(j.stampIfPeerTracked('users', { id: 'u' })).toEqual({ entity: { id: 'u' }, touch: null });
    expect(j.stampIfPeerTracked('orders', 'not an object')).toEqual({ entity: 'not an object', touch: null });
    // Stamping alone does not journal: the write must land first.
    expect(j.peerChangesSince(0, null).changes).toEqual([]);
  });

  it('flushes within 250 ms, dropping entries older than 72 hours and keeping the newest 5000', async () => {
    vi.useFakeTimers();
    const now = Date.now();
    const old = now - 73 * 3600_000;
    const index: Record<string, [number, number]> = {};
    for (let i = 1; i <= 5200; i++) index[`orders:n${i}`] = [i, now - 1000];
    for (let i = 1; i <= 30; i++) index[`payments:old${i}`] = [6000 + i, old];
    localStorage.setItem('pos_peer_index', JSON.stringify(index));
    localStorage.setItem('pos_peer_rev', '6030');
    localStorage.setItem('pos_peer_epoch', 'ep1');
    const j = await fresh();
    j.recordPeerChanges([{ table: 'orders', id: 'fresh' }]);
    expect(localStorage.getItem('pos_peer_rev')).toBe('6030');
    vi.advanceTimersByTime(250);
    expect(localStorage.getItem('pos_peer_rev')).toBe('6031');
    const stored = JSON.parse(localStorage.getItem('pos_peer_index')!);
    const keys = Object.keys(stored);
    expect(keys).toHaveLength(5000);
    expect(keys.some((k) => k.startsWith('payments:old'))).toBe(false);
    expect(stored['orders:fresh']).toEqual([6031, expect.any(Number)]);
    expect(stored['orders:n202']).toBeDefined();
    expect(stored['orders:n201']).toBeUndefined();
    expect(j.peerChangesSince(6030, 'ep1').changes).toEqual([{ table: 'orders', id: 'fresh', rev: 6031 }]);
  });

  it('reads a journal from an earlier run and starts an epoch when there is none', async () => {
    localStorage.setItem('pos_peer_rev', 'nonsense');
    localStorage.setItem('pos_peer_index', '{broken');
    let j = await fresh();
    const first = j.peerChangesSince(0, null);
    expect(first.rev).toBe(0);
    expect(first.epoch).toMatch(/^[0-9a-z]{8,}$/);
    expect(localStorage.getItem('pos_peer_epoch')).toBe(first.epoch);

    localStorage.setItem('pos_peer_rev', '7');
    localStorage.setItem('pos_peer_index', JSON.stringify({ 'orders:a': [7, Date.now()], legacy: [5, Date.now()] }));
    j = await fresh();
    expect(j.peerChangesSince(0, first.epoch)).toEqual({
      epoch: first.epoch,
      rev: 7,
      changes: [
        { table: 'orders', id: 'legacy', rev: 5 },
        { table: 'orders', id: 'a', rev: 7 },
      ],
    });
  });

  it('resets to a new epoch and seeds missing rows without telling listeners', async () => {
    const j = await fresh();
    const heard = vi.fn();
    const stop = j.onPeerJournalChange(heard);
    j.recordPeerChanges([{ table: 'orders', id: 'a' }]);
    expect(heard).toHaveBeenCalledTimes(1);
    const before = j.peerChangesSince(0, null).epoch;
    j.resetPeerJournal();
    const after = j.peerChangesSince(0, null);
    expect(after.epoch).not.toBe(before);
    expect(localStorage.getItem('pos_peer_epoch')).toBe(after.epoch);
    expect(after).toMatchObject({ rev: 0, changes: [] });
    j.seedPeerJournal([
      { table: 'orders', id: 'a' },
      { table: 'payments', id: 'p' },
    ]);
    j.seedPeerJournal([{ table: 'orders', id: 'a' }]);
    expect(j.peerChangesSince(0, after.epoch).changes.map((c) => [c.id, c.rev])).toEqual([
      ['a', 1],
      ['p', 2],
    ]);
    expect(heard).toHaveBeenCalledTimes(1);
    stop();
    j.recordPeerChanges([{ table: 'orders', id: 'b' }]);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('lives in memory when storage fails', async () => {
    const j = await fresh();
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    try {
      j.onPeerJournalChange(() => {
        throw new Error('a broken listener');
      });
      j.recordPeerChanges([{ table: 'orders', id: 'a' }]);
      j.flushPeerJournal();
      expect(j.peerChangesSince(0, null).changes).toHaveLength(1);
    } finally {
      spy.mockRestore();
    }
  });
});
