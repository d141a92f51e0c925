// Hands the shell's seams the pieces that exist in this build: background starters and the widgets
// that stay mounted above the routes. Imported once by main.tsx.
import { WaiterCallPopups } from '../announcements/WaiterCallPopups';
import { wireRealtimeToLocalDb } from '../data/realtimeClient';
import { syncEngine } from '../data/syncEngine';
import { persistServerOrders } from '../services/orderSync';
import { recoverOrphanedLocalPayments } from '../services/payments';
import { provideGlobalWidget } from './appSlots';
import { provideBackgroundStarters } from './backgroundServices';
import { setConnectionProbe } from './connection';

export function wireApp(): void {
  provideBackgroundStarters({
    fullSync: () => syncEngine.sync(),
    recoverOrphanedLocalPayments,
    wireRealtimeToLocalDb: () => {
      wireRealtimeToLocalDb({ persistServerOrders, notifyListeners: () => syncEngine.notifyListeners() });
    },
    startAutoSync: () => syncEngine.startAutoSync(),
  });
  // The screens' connection check also keeps the application's online flag.
  setConnectionProbe(() => syncEngine.verifyConnection());
  provideGlobalWidget('WaiterCallPopups', WaiterCallPopups);
}
