import { useEffect, useState } from 'react';
import { isOnline } from '../../data/apiClient';
import { ONLINE_STATUS_EVENT } from '../../data/syncEngine';

export { ONLINE_STATUS_EVENT };

// The application's online flag, followed as it changes.
export function useOnlineStatus(): boolean {
  const [online, setOnline] = useState(isOnline);
  useEffect(() => {
    const update = () => setOnline(isOnline());
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
    window.addEventListener(ONLINE_STATUS_EVENT, update);
    update();
    return () => {
      window.removeEventListener('online', update);
      window.removeEventListener('offline', update);
      window.removeEventListener(ONLINE_STATUS_EVENT, update);
    };
  }, []);
  return online;
}
