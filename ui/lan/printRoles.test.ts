import { describe, expect, it } from 'vitest';
import { refreshPrintRoles } from './printRoles';
import { printingTills, setOwnTill } from '../services/printOwner';

describe('asking the tills which of them print', () => {
  it('a till going away while it lists its peers ends the round quietly, and the next round still asks', async () => {
    setOwnTill('till-self', () => 'A');
    const closed = { listPeers: () => Promise.reject('The connection to the till was closed.'), callPeer: async () => ({}) };
    await expect(refreshPrintRoles(closed)).resolves.toBeUndefined();
    const back = {
      listPeers: async () => [{ server_id: 'till-b' }],
      callPeer: async () => ({ prints_tickets: true, till_code: 'B' }),
    };
    await refreshPrintRoles(back);
    expect(printingTills()).toContain('till-b');
  });
});
