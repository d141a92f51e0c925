// One entity's share of a sync pass. Its own module so the task list and the engine that runs it
// need not import each other.
export interface SyncTask {
  name: string;
  push?: () => Promise<number>;
  countUnsynced?: () => Promise<number>;
  pull?: () => Promise<unknown>;
}
