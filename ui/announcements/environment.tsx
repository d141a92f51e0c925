// What the banner and the popups take from their surroundings: the clock, timers, the chime, the
// link opener and the realtime client. Tests put controlled ones in place with the provider.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { realtimeClient, type RealtimeClient } from '../data/realtimeClient';
import { openExternal } from '../platform/openExternal';
import { playWaiterCallChime } from './chime';

export interface AnnouncementsEnvironment {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  playChime(): void;
  openLink(url: string): boolean;
  realtime: Pick<RealtimeClient, 'subscribeWaiterCalls'>;
}

export const defaultAnnouncementsEnvironment: AnnouncementsEnvironment = {
  now: () => Date.now(),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
  playChime: () => playWaiterCallChime(),
  openLink: (url) => openExternal(url),
  realtime: realtimeClient,
};

const Context = createContext<AnnouncementsEnvironment>(defaultAnnouncementsEnvironment);

export function AnnouncementsEnvironmentProvider({
  value,
  children,
}: {
  value: Partial<AnnouncementsEnvironment>;
  children: ReactNode;
}) {
  const merged = useMemo(() => ({ ...defaultAnnouncementsEnvironment, ...value }), [value]);
  return <Context.Provider value={merged}>{children}</Context.Provider>;
}

export function useAnnouncementsEnvironment(): AnnouncementsEnvironment {
  return useContext(Context);
}
