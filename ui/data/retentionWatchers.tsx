// The two watchers as widgets without output, mounted once by the application root: the local
// retention prune and the clean-up approval poll. Their timers end when they unmount.
import { useEffect } from 'react';
import { isOnline } from './apiClient';
import { createCleanupApprovalWatcher } from './cleanupWatcher';
import { createLocalDataPruneWatcher } from './retention';
import { onRetentionSyncEngine, retentionSyncEngine, type RetentionSyncEngine } from './retentionEngine';

export function LocalDataPruneWatcher(): null {
  useEffect(() => {
    const watcher = createLocalDataPruneWatcher();
    watcher.start();
    return () => watcher.stop();
  }, []);
  return null;
}

// Follows the sync engine's online flag once the engine is connected; before that the one online
// test of the services and the browser's own events.
function followOnline(setOnline: (online: boolean) => void): () => void {
  let unsubscribe: (() => void) | null = null;
  const browser = () => setOnline(isOnline());
  const attach = (engine: RetentionSyncEngine | null) => {
    unsubscribe?.();
    unsubscribe = null;
    window.removeEventListener('online', browser);
    window.removeEventListener('offline', browser);
    if (engine) {
      unsubscribe = engine.subscribe((s) => setOnline(Boolean(s.online)));
    } else {
      window.addEventListener('online', browser);
      window.addEventListener('offline', browser);
      browser();
    }
  };
  attach(retentionSyncEngine());
  const stopWaiting = onRetentionSyncEngine(attach);
  return () => {
    stopWaiting();
    unsubscribe?.();
    window.removeEventListener('online', browser);
    window.removeEventListener('offline', browser);
  };
}

export function CleanupApprovalWatcher(): null {
  useEffect(() => {
    const watcher = createCleanupApprovalWatcher();
    const stopFollowing = followOnline((online) => watcher.setOnline(online));
    return () => {
      stopFollowing();
      watcher.stop();
    };
  }, []);
  return null;
}
