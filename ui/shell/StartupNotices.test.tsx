import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

afterEach(() => {
  cleanup();
  delete window.webkit;
});

// The window's bridge answering `startup_notices` with `answer`, every other command with null.
function windowAnswering(answer: unknown) {
  const asked: string[] = [];
  window.webkit = {
    messageHandlers: {
      till: {
        postMessage: async (raw: string) => {
          const msg = JSON.parse(raw) as { cmd: string };
          asked.push(msg.cmd);
          return JSON.stringify({ ok: true, value: msg.cmd === 'startup_notices' ? answer : null });
        },
      },
    },
  };
  return asked;
}

describe('the start-up notices', () => {
  it.each([
    ['nothing went wrong', [], null],
    ['the configuration folder could not be used', ['The till’s configuration folder cannot be used (x is not a folder).'], 'x is not a folder'],
  ])('when %s', async (_, answer, expected) => {
    const asked = windowAnswering(answer);
    vi.resetModules();
    const { StartupNotices, STARTUP_NOTICES_TITLE } = await import('./StartupNotices');
    await act(async () => {
      render(<StartupNotices />);
    });
    await vi.waitFor(() => expect(asked).toContain('startup_notices'));
    if (expected === null) {
      expect(screen.queryByRole('status')).toBeNull();
      return;
    }
    const status = await screen.findByRole('status');
    expect(status.textContent).toContain(STARTUP_NOTICES_TITLE);
    expect(status.textContent).toContain(expected);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});
