import type { ReactNode } from 'react';
import { BrowserRouter } from 'react-router';
import { ThemeProvider } from 'next-themes';
import { Toaster } from 'react-hot-toast';
import { useTillDownloadToasts } from '../components/downloadToasts';

export const TOAST_DURATION_MS = 2_000;

export function AppToaster() {
  useTillDownloadToasts();
  return (
    <Toaster
      position="top-center"
      toastOptions={{
        duration: TOAST_DURATION_MS,
        className: '!rounded-full !bg-popover !px-4 !py-2 !text-sm !text-popover-foreground !shadow-md border',
        success: { duration: TOAST_DURATION_MS, iconTheme: { primary: 'var(--color-success)', secondary: 'var(--color-popover)' } },
        error: { duration: TOAST_DURATION_MS, iconTheme: { primary: 'var(--color-destructive)', secondary: 'var(--color-popover)' } },
      }}
    />
  );
}

export function Root({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider attribute="class" defaultTheme="system" enableSystem disableTransitionOnChange storageKey="theme">
      <BrowserRouter>
        {children}
        <AppToaster />
      </BrowserRouter>
    </ThemeProvider>
  );
}
