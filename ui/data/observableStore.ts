// A value that tells its subscribers when it changes. "Changes" means its JSON text differs, so
// the device-control poll can write the same answer every minute without waking anyone.
export interface ObservableStore<T> {
  get(): T;
  set(value: T): void;
  subscribe(fn: (value: T) => void): () => void;
}

export function createObservableStore<T>(initial: T): ObservableStore<T> {
  let value = initial;
  let text = JSON.stringify(initial);
  const subscribers = new Set<(value: T) => void>();
  return {
    get: () => value,
    set(next) {
      const nextText = JSON.stringify(next);
      if (nextText === text) return;
      value = next;
      text = nextText;
      for (const fn of [...subscribers]) fn(next);
    },
    subscribe(fn) {
      subscribers.add(fn);
      return () => void subscribers.delete(fn);
    },
  };
}
