// The cloud calls of the banner and the popups. Every failure is the caller's to swallow: these
// widgets never toast.
import { api } from '../data/apiClient';
import { getSessionUser } from '../data/session';
import { announcementItems, waiterCallItems, type Announcement, type WaiterCall } from './announcementRules';

export type AnnouncementEventKind = 'view' | 'click' | 'dismiss';

export async function fetchActiveAnnouncements(): Promise<Announcement[]> {
  const res = await api.get('/announcements/active');
  return announcementItems(res.data);
}

export async function postAnnouncementEvent(id: Announcement['id'], kind: AnnouncementEventKind): Promise<void> {
  await api.post(`/announcements/${encodeURIComponent(String(id))}/events`, { kind });
}

export async function fetchWaiterCalls(): Promise<WaiterCall[]> {
  const res = await api.get('/waiter-calls');
  return waiterCallItems(res.data);
}

function signedInName(): string | undefined {
  const user = getSessionUser();
  if (!user) return undefined;
  for (const key of ['full_name', 'username', 'name']) {
    const v = user[key];
    if (typeof v === 'string' && v.trim() !== '') return v;
  }
  return undefined;
}

export async function acknowledgeWaiterCall(id: WaiterCall['id']): Promise<void> {
  const by = signedInName();
  await api.post(`/waiter-calls/${encodeURIComponent(String(id))}/ack`, by === undefined ? {} : { by });
}
