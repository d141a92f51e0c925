// Pages printed through the hidden frame, kept as their HTML: the frame prints at once and is gone
// on the next turn, the test's timers running it all. Call inside a test's set-up, after the data layer.
import { vi } from 'vitest';
import { manualTimers } from '../../data/testing/manualTimers';

export async function captureHtmlPrints(): Promise<string[]> {
  const printed: string[] = [];
  const reports = await import('../reportPrinting');
  const timers = manualTimers();
  reports.setHtmlPrintTimers(timers);
  vi.stubGlobal('fetch', async () => new Response(null, { status: 404 }));
  const append = document.body.appendChild.bind(document.body);
  vi.spyOn(document.body, 'appendChild').mockImplementation(<T extends Node>(node: T): T => {
    const out = append(node);
    if (node instanceof HTMLIFrameElement) {
      (node.contentWindow as Window).print = () => printed.push(node.contentDocument?.documentElement.outerHTML ?? '');
      queueMicrotask(() => timers.advance(3_000));
      setTimeout(() => timers.advance(2_000), 0);
    }
    return out;
  });
  return printed;
}
