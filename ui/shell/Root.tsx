import type { ReactNode } from 'react';
import { BrowserRouter } from 'react-router';
import { ThemeProvider } from 'next-themes';
import { ToastHost } from './ToastHost';

export function Root({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider attribute="class" defaultTheme="system" enableSystem disableTransitionOnChange storageKey="theme">
      <BrowserRouter>
        {children}
        <ToastHost />
      </BrowserRouter>
    </ThemeProvider>
  );
}
