// Hands the shell's seams the pieces that exist in this build: background starters and the widgets
// that stay mounted above the routes. Imported once by main.tsx.
import { WaiterCallPopups } from '../announcements/WaiterCallPopups';
import { wireRealtimeToLocalDb } from '../data/realtimeClient';
import { persistServerOrders } from '../services/orderSync';
import { recoverOrphanedLocalPayments } from '../services/payments';
import { provideGlobalWidget } from './appSlots';
import { provideBackgroundStarters } from './backgroundServices';

export function wireApp(): void {
  provideBackgroundStarters({
    recoverOrphanedLocalPayments,
    wireRealtimeToLocalDb: () => {
      wireRealtimeToLocalDb({ persistServerOrders });
    },
  });
  provideGlobalWidget('WaiterCallPopups', WaiterCallPopups);
}
