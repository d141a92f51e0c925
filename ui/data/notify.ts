// Notifications the data layer shows (sign-out, refused changes). One place, so tests can watch
// them and the toaster stays swappable.
import toast from 'react-hot-toast';

export interface NotifyOptions {
  id?: string;
  duration?: number;
}

export const notify = {
  success(message: string, options?: NotifyOptions): void {
    toast.success(message, options);
  },
  error(message: string, options?: NotifyOptions): void {
    toast.error(message, options);
  },
  // Stays until a toast with the same id replaces it.
  loading(message: string, options?: NotifyOptions): void {
    toast.loading(message, options);
  },
  // Neither success nor failure: a mixed outcome.
  message(message: string, options?: NotifyOptions): void {
    toast(message, options);
  },
  dismiss(id?: string): void {
    toast.dismiss(id);
  },
};
