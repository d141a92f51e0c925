// What both waiter pickers load on opening: the waiters, and whether a delivery can be started.
import { useEffect, useState } from 'react';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { answeredRefusal, normalizeDeliveryMethods } from './cartRules';
import { waitersOf, type WaiterUser } from './waiterPicking';

export interface WaiterChoices {
  waiters: WaiterUser[];
  loadingWaiters: boolean;
  // At least one delivery method is configured.
  canDeliver: boolean;
}

export function useWaiterChoices(): WaiterChoices {
  const [waiters, setWaiters] = useState<WaiterUser[]>([]);
  const [loadingWaiters, setLoading] = useState(true);
  const [canDeliver, setCanDeliver] = useState(false);

  useEffect(() => {
    // Answers that arrive after the picker is gone change nothing.
    let live = true;
    const failed = (reason: unknown) => {
      logError('Failed to load waiters:', reason);
      notify.error('Failed to load waiters');
      setWaiters([]);
      setLoading(false);
    };
    services.users.getWaiters().then(
      (answer) => {
        if (!live) return;
        // A refusal answered rather than thrown is a failure too, not an empty staff list.
        const refused = answeredRefusal(answer);
        if (refused) return failed(refused);
        setWaiters(waitersOf(answer));
        setLoading(false);
      },
      (e) => {
        if (live) failed(e);
      },
    );
    services.settings.getDeliveryMethods().then(
      (methods) => {
        if (live) setCanDeliver(normalizeDeliveryMethods(Array.isArray(methods) ? methods : []).length > 0);
      },
      () => {
        if (live) setCanDeliver(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  return { waiters, loadingWaiters, canDeliver };
}
