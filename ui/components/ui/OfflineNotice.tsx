import { WifiOff } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { useOnlineStatus } from './useOnlineStatus';

export const OFFLINE_NOTICE_DEFAULT_MESSAGE =
  'Admin changes require an internet connection. You can still view existing data — reconnect to make changes.';

export interface OfflineNoticeProps {
  online?: boolean;
  message?: string;
  className?: string;
}

export function OfflineNotice({ online, message = OFFLINE_NOTICE_DEFAULT_MESSAGE, className }: OfflineNoticeProps) {
  const appOnline = useOnlineStatus();
  if (online ?? appOnline) return null;
  return (
    <div
      role="status"
      className={mergeClassNames(
        'flex items-start gap-3 rounded-lg border border-amber-300 bg-amber-50 p-3 text-amber-900 dark:border-amber-700 dark:bg-amber-950/50 dark:text-amber-100',
        className,
      )}
    >
      <WifiOff className="mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="space-y-0.5">
        <p className="text-sm font-semibold">You're offline</p>
        <p className="text-sm">{message}</p>
      </div>
    </div>
  );
}
