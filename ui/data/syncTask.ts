// One entity's share of a sync pass, and the seam through which the services hand the engine
// their tasks. Its own module so the task list and the engine that runs it need not import each
// other, and installing the tasks does not start the engine.
export interface SyncTask {
  name: string;
  push?: () => Promise<number>;
  countUnsynced?: () => Promise<number>;
  pull?: () => Promise<unknown>;
}

// What the services give the engine: the tasks it runs and the change feed's hooks into them.
export interface SyncProvision {
  tasks: () => SyncTask[] | Promise<SyncTask[]>;
  refreshStock?: () => unknown;
  noteOrderNumberResetAt?: (value: unknown) => unknown;
}

let provided: SyncProvision | null = null;

// Installed by the start-up wiring; an engine built with its own `tasks` keeps those.
export function provideSyncTasks(p: SyncProvision | null): void {
  provided = p;
}

export function providedSyncTasks(): SyncProvision | null {
  return provided;
}
