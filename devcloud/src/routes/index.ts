// Every route area of the stand-in. A new area adds a register function here.
import type { Router } from '../router.ts';
import { registerAuth } from './auth.ts';
import { registerDevices } from './devices.ts';
import { registerHealth } from './health.ts';
import { registerOrders } from './orders.ts';
import { registerUsers } from './users.ts';

export function registerRoutes(router: Router): void {
  registerHealth(router);
  registerDevices(router);
  registerAuth(router);
  registerUsers(router);
  registerOrders(router);
}
