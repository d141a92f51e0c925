// The names saved printers are given and the Printers tab's notifications, shared by its cards
// and the add-by-address form.
import { TriangleAlert } from 'lucide-react';
import { createElement } from 'react';
import { notify } from '../../data/notify';
import type { ProfilePrinter } from '../registry';

export const MAC_WARNING =
  'MAC address not readable — this printer will be matched by IP only. Give it a fixed IP or DHCP reservation.';
export const NAME_REQUIRED = 'Give the printer a name first (e.g. Kitchen, Bar, Cashier)';

// The tab's notifications, in one place so tests can watch them.
export const printersTabToasts = {
  success: (message: string, duration?: number) => notify.success(message, duration ? { duration } : undefined),
  error: (message: string, duration?: number) => notify.error(message, duration ? { duration } : undefined),
  warning: (message: string, duration: number) =>
    notify.message(message, { duration, icon: createElement(TriangleAlert, { className: 'size-5 shrink-0 text-warning', 'aria-hidden': true }) }),
};

export const duplicateNameMessage = (name: string) => `A printer named "${name}" already exists`;

// Why a name cannot be given to a printer (null when it can). `except` is the printer renamed.
export function nameRefusal(name: string, printers: readonly ProfilePrinter[], except?: string): string | null {
  const n = name.trim();
  if (!n) return NAME_REQUIRED;
  const lower = n.toLowerCase();
  if (printers.some((p) => p.id !== except && p.label.trim().toLowerCase() === lower)) return duplicateNameMessage(n);
  return null;
}
