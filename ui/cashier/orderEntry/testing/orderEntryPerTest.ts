// What order-entry tests over the ops layer share, fresh for each test: the layer's services and
// order helpers, toasts recorded instead of shown, manual timers for the address lookup, the demo
// menu stored as a sync would store it and the devcloud's log cleared; after each test the
// screen is unmounted and the background pushes are settled.
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import type { RunningDevcloud } from '../../../../devcloud/testing/devcloud.mjs';
import { liveProxy } from '../../../data/testing/liveProxy';
import { manualTimers, type ManualTimers } from '../../../data/testing/manualTimers';

export interface OrderEntryTestKit {
  services: typeof import('../../../data/serviceRegistry').services;
  common: typeof import('../../../services/orderCommon');
  // "ok: ..." and "error: ..." in the order shown.
  toasts: string[];
  timers: ManualTimers;
}

// Call after `opsLayerPerTest`, whose fresh layer these modules come from.
export function orderEntryPerTest(cloud: RunningDevcloud): OrderEntryTestKit {
  let current: OrderEntryTestKit | null = null;
  beforeEach(async () => {
    const { services } = await import('../../../data/serviceRegistry');
    const common = await import('../../../services/orderCommon');
    const { notify } = await import('../../../data/notify');
    const toasts: string[] = [];
    vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
    vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
    await services.menu.getCafeMenu(true);
    await cloud.clearLog();
    current = { services, common, toasts, timers: manualTimers() };
  });
  afterEach(async () => {
    cleanup();
    await current?.common.settleBackgroundWork();
    current = null;
  });
  return liveProxy(() => current, 'the order-entry kit of this test');
}
