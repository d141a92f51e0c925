// The delivery colour: every order-entry screen marks a delivery with the same orange, so a
// cashier knows at a glance that no waiter or table goes with it.
export const DELIVERY_TEXT = 'text-orange-700 dark:text-orange-300';
// A light wash behind delivery labels, badges and the chosen-delivery trigger.
export const DELIVERY_TINT = 'border-orange-400/60 bg-orange-500/10';
// The delivery form's own panel.
export const DELIVERY_PANEL = 'rounded-lg border border-orange-400/50 bg-orange-500/5 p-3';
// Filled: step numbers, the form's done button, the delivery start's icon.
export const DELIVERY_SOLID = 'bg-orange-600 text-white hover:bg-orange-600/90 dark:bg-orange-500 dark:hover:bg-orange-500/90';
// The dashed button that starts a delivery.
export const DELIVERY_START = 'border-2 border-dashed border-orange-400/70 bg-orange-500/5 hover:bg-orange-500/15';
