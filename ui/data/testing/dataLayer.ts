// Loads a fresh copy of the data layer over a test bridge: every import made through the
// returned loader shares the same native side and the same module instances.
import { vi } from 'vitest';
import { SqliteTestBridge, type TestBridgeOptions } from './sqliteTestBridge';

export interface FreshDataLayer {
  bridge: SqliteTestBridge;
  native: typeof import('../../platform/native');
  db: typeof import('../db');
  rows: typeof import('../rows');
  peer: typeof import('../peerJournal');
  dispose(): void;
}

export async function freshDataLayer(options: TestBridgeOptions = {}): Promise<FreshDataLayer> {
  vi.resetModules();
  const native = await import('../../platform/native');
  const bridge = new SqliteTestBridge(options);
  native.setTransportForTests({ call: (cmd, args) => bridge.call(cmd, args) });
  const db = await import('../db');
  const rows = await import('../rows');
  const peer = await import('../peerJournal');
  return {
    bridge,
    native,
    db,
    rows,
    peer,
    dispose() {
      native.setTransportForTests(null);
      bridge.dispose();
    },
  };
}
