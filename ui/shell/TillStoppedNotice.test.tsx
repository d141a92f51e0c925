import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.webkit;
  delete window.__TILL_EVENT__;
});

describe('the till-stopped notice', () => {
  it('covers the page in the window once the native side stops answering, offers a reload, and goes when it answers again', async () => {
    vi.useFakeTimers();
    let alive = true;
    window.webkit = {
      messageHandlers: {
        till: { postMessage: async () => (alive ? JSON.stringify({ ok: true, value: null }) : Promise.reject(new Error('gone'))) },
      },
    };
    vi.resetModules();
    const native = await import('../platform/native');
    const { TillStoppedNotice, TILL_STOPPED_TITLE, TILL_STOPPED_WINDOW_HINT } = await import('./TillStoppedNotice');
    render(<TillStoppedNotice />);
    expect(screen.queryByRole('alert')).toBeNull();

    alive = false;
    await act(async () => {
      await native.invoke('lan_status').catch(() => undefined);
      await vi.advanceTimersByTimeAsync(0);
    });
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain(TILL_STOPPED_TITLE);
    expect(alert.textContent).toContain(TILL_STOPPED_WINDOW_HINT);
    expect(screen.getByRole('button', { name: 'Reload' })).toBeTruthy();

    alive = true;
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
