// What the retention prune and the clean-up watcher need of the sync engine. The engine hands
// itself over once with connectRetentionSyncEngine; until then a prune is never held back by a
// sync cycle and the clean-up wipe refuses to start.

export interface RetentionSyncStatus {
  online: boolean;
  syncing?: boolean;
  unsyncedCount?: number;
}

export interface RetentionSyncEngine {
  sync(names?: string[], options?: { silent?: boolean }): Promise<boolean>;
  getUnsyncedCount(): Promise<number>;
  isSyncingInProgress(): boolean;
  isAppOnline(): boolean;
  // Calls the listener at once and on every status change; answers the function that removes it.
  subscribe(listener: (status: RetentionSyncStatus) => void): () => void;
}

let engine: RetentionSyncEngine | null = null;
const waiting = new Set<(e: RetentionSyncEngine | null) => void>();

export function connectRetentionSyncEngine(next: RetentionSyncEngine | null): void {
  engine = next;
  for (const listener of waiting) listener(next);
}

export function retentionSyncEngine(): RetentionSyncEngine | null {
  return engine;
}

// Told when an engine is connected (or disconnected); answers the function that stops telling.
export function onRetentionSyncEngine(listener: (e: RetentionSyncEngine | null) => void): () => void {
  waiting.add(listener);
  return () => {
    waiting.delete(listener);
  };
}
