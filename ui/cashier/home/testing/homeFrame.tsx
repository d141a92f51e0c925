// The providers the cashier home needs in a screen test: the station's print queue with quiet
// realtime and an answered sync, and shifts turned off. Imported late, as the layer's modules are
// fresh for each test.
import type { ReactElement, ReactNode } from 'react';
import type { ManualTimers } from '../../../data/testing/manualTimers';
import type { PrintingLayer } from '../../../printing/testing/printingLayer';

export async function cashierHomeFrame(queue: PrintingLayer['queue'], timers: ManualTimers, children: ReactNode): Promise<ReactElement> {
  const { CashierShiftProvider } = await import('../../shift/shiftContext');
  const quiet = () => () => undefined;
  const deps = {
    realtime: { subscribeNewOrder: quiet, subscribeOrderUpdated: quiet, subscribeItemsAdded: quiet, subscribeReprint: quiet, subscribeReconnect: quiet },
    sync: { sync: async () => true },
    notify: { success: () => undefined, error: () => undefined, loading: () => undefined },
    timers,
  };
  const shifts = { current: async () => ({ enabled: false, shift: null, previous: null }), setActiveShiftId: () => undefined };
  return (
    <queue.CashierPrintingProvider deps={deps}>
      <CashierShiftProvider source={shifts} timers={timers}>
        {children}
      </CashierShiftProvider>
    </queue.CashierPrintingProvider>
  );
}
