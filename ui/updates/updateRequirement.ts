// Whether the cloud says the running version is no longer supported. Held in memory only: the
// device-control poll writes it from every answer, the update banner reads `required`.
import { createObservableStore } from '../data/observableStore';

export interface UpdateRequirement {
  required: boolean;
  min_version: string | null;
}

export const updateRequirementStore = createObservableStore<UpdateRequirement>({ required: false, min_version: null });

export function getUpdateRequirement(): UpdateRequirement {
  return updateRequirementStore.get();
}

export function subscribeUpdateRequirement(fn: (value: UpdateRequirement) => void): () => void {
  return updateRequirementStore.subscribe(fn);
}
