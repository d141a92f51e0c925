// Hands the shell's seams the pieces that exist in this build: background starters and the widgets
// that stay mounted above the routes. Imported once by main.tsx.
import { WaiterCallPopups } from '../announcements/WaiterCallPopups';
import { wireRealtimeToLocalDb } from '../data/realtimeClient';
import { applyDataCleanupEvent } from '../data/retention';
import { connectRetentionSyncEngine } from '../data/retentionEngine';
import { CleanupApprovalWatcher, LocalDataPruneWatcher } from '../data/retentionWatchers';
import { setDataCleanupHandler, syncEngine } from '../data/syncEngine';
import { startDeviceControl } from '../deviceControl/deviceControl';
import { SupportMessageHost } from '../deviceControl/SupportMessageHost';
import { persistServerOrders } from '../services/orderSync';
import { recoverOrphanedLocalPayments } from '../services/payments';
import { installSyncTasks } from '../services/syncTasks';
import { installPrinting } from '../printing/public';
import { startLanBridge, startPhoneRevocationRetry } from '../lan/public';
import { UpdateBanner } from '../updates/UpdateBanner';
import { provideGlobalWidget, provideRescueWidget } from './appSlots';
import { provideBackgroundStarters } from './backgroundServices';
import { setConnectionProbe } from './connection';
import { provideCashierPrinting, provideLayoutPrinting } from './frameSeams';

export function wireApp(): void {
  // The sync engine runs the tasks the services own.
  installSyncTasks();
  provideBackgroundStarters({
    fullSync: () => syncEngine.sync(),
    recoverOrphanedLocalPayments,
    wireRealtimeToLocalDb: () => {
      wireRealtimeToLocalDb({ persistServerOrders, notifyListeners: () => syncEngine.notifyListeners() });
    },
    startAutoSync: () => syncEngine.startAutoSync(),
    startDeviceControl,
    // Phone removals the cloud has not confirmed yet are sent again from the start.
    startLanBridge: () => {
      startPhoneRevocationRetry();
      return startLanBridge();
    },
  });
  // The screens' connection check also keeps the application's online flag.
  setConnectionProbe(() => syncEngine.probeConnection());
  // The owner's clean-up events from the change feed, the approval watcher and the local prune.
  setDataCleanupHandler((payload) => applyDataCleanupEvent(payload));
  connectRetentionSyncEngine(syncEngine);
  provideGlobalWidget('CleanupApprovalWatcher', CleanupApprovalWatcher);
  provideGlobalWidget('LocalDataPruneWatcher', LocalDataPruneWatcher);
  provideGlobalWidget('WaiterCallPopups', WaiterCallPopups);
  provideGlobalWidget('UpdateBanner', UpdateBanner);
  provideRescueWidget('UpdateBanner', UpdateBanner);
  // Support's messages, also over the start-up error screen.
  provideGlobalWidget('SupportMessageHost', SupportMessageHost);
  provideRescueWidget('SupportMessageHost', SupportMessageHost);
  // Tickets for the orders service, the cashier's print queue, the printing set-up at sign-in.
  installPrinting({ provideLayoutPrinting, provideCashierPrinting });
}
