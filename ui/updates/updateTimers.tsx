// The banner's timers (the first check, the retry after a required update failed). Tests put
// controlled ones in place with the provider.
import { createContext, useContext, type ReactNode } from 'react';

export interface UpdateTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const defaultUpdateTimers: UpdateTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

const Context = createContext<UpdateTimers>(defaultUpdateTimers);

export function UpdateTimersProvider({ value, children }: { value: UpdateTimers; children: ReactNode }) {
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useUpdateTimers(): UpdateTimers {
  return useContext(Context);
}
