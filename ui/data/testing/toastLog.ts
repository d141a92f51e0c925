// The toasts a test's code shows, as "ok: …", "error: …", "plain: …" and "loading: …" lines,
// instead of on screen. Spies are undone by the test's vi.restoreAllMocks.
import { vi } from 'vitest';

export async function captureToasts(): Promise<string[]> {
  const { notify } = await import('../notify');
  const toasts: string[] = [];
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
  vi.spyOn(notify, 'message').mockImplementation((m) => void toasts.push(`plain: ${m}`));
  vi.spyOn(notify, 'loading').mockImplementation((m) => void toasts.push(`loading: ${m}`));
  vi.spyOn(notify, 'dismiss').mockImplementation(() => undefined);
  return toasts;
}
