// Places in the frame where other modules mount their widgets. A slot nobody fills renders nothing.
import { Fragment, type ComponentType } from 'react';

// Always mounted above the routes on an enrolled till, in this order.
export const GLOBAL_WIDGET_SLOTS = [
  'SyncProgressBar',
  'CleanupApprovalWatcher',
  'LocalDataPruneWatcher',
  'UpdateBanner',
  'SupportMessageHost',
  'WaiterCallPopups',
] as const;
export type GlobalWidgetSlot = (typeof GLOBAL_WIDGET_SLOTS)[number];

const globalWidgets = new Map<GlobalWidgetSlot, ComponentType>();
// Shown under the start-up error screen, so that an update or the vendor's support can still reach
// a till whose database will not open.
const rescueWidgets = new Map<string, ComponentType>();

export function provideGlobalWidget(slot: GlobalWidgetSlot, component: ComponentType): void {
  globalWidgets.set(slot, component);
}

export function provideRescueWidget(name: string, component: ComponentType): void {
  rescueWidgets.set(name, component);
}

export function GlobalWidgets() {
  return (
    <>
      {GLOBAL_WIDGET_SLOTS.map((slot) => {
        const Widget = globalWidgets.get(slot);
        return Widget ? <Widget key={slot} /> : null;
      })}
    </>
  );
}

export function RescueWidgets() {
  return (
    <>
      {[...rescueWidgets].map(([name, Widget]) => (
        <Fragment key={name}>
          <Widget />
        </Fragment>
      ))}
    </>
  );
}
