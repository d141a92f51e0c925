// Every route area of the stand-in. A new area adds a register function here.
import type { Router } from '../router.ts';
import { registerAnnouncements, registerAnnouncementsDev } from './announcements.ts';
import { registerAuth } from './auth.ts';
import { registerDevices } from './devices.ts';
import { registerHealth } from './health.ts';
import { registerUsers } from './users.ts';

export function registerRoutes(router: Router): void {
  registerHealth(router);
  registerDevices(router);
  registerAuth(router);
  registerUsers(router);
  registerAnnouncements(router);
}

// Admin routes of the areas, served under /__dev beside the stand-in's own.
export function registerDevRoutes(router: Router): void {
  registerAnnouncementsDev(router);
}
