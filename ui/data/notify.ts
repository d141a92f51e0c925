// Notifications the data layer shows (sign-out, refused changes). One place, so tests can watch
// them and the toaster stays swappable.
import type { ReactElement } from 'react';
import toast from 'react-hot-toast';

export interface NotifyOptions {
  id?: string;
  duration?: number;
  // Drawn in place of the kind's own mark (the shipped fonts have no emoji).
  icon?: ReactElement;
}

// Without an id of its own, a message shown again while it is on screen renews that toast
// instead of stacking a copy.
function once(kind: string, message: string, options?: NotifyOptions): NotifyOptions {
  return { ...options, id: options?.id ?? `${kind}:${message}` };
}

export const notify = {
  success(message: string, options?: NotifyOptions): void {
    toast.success(message, once('success', message, options));
  },
  error(message: string, options?: NotifyOptions): void {
    toast.error(message, once('error', message, options));
  },
  // Stays until a toast with the same id replaces it.
  loading(message: string, options?: NotifyOptions): void {
    toast.loading(message, once('loading', message, options));
  },
  // Neither success nor failure: a mixed outcome.
  message(message: string, options?: NotifyOptions): void {
    toast(message, once('message', message, options));
  },
  dismiss(id?: string): void {
    toast.dismiss(id);
  },
};
