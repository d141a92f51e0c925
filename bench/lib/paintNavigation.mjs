// The back-office page benchmarks' navigation: from the administrator's dashboard to a page,
// inside the app as a link goes, timed in the page to the page's paint mark.
import { goInApp } from '../../e2e/lib/adminPage.mjs';

const HOME_PATH = '/dashboard';

/** In the page: from where it is to `to`, timed to the `mark` the page sets once painted. */
export function navigateToMark(page, { to, mark, limitMs }) {
  return page.evaluate(
    async ({ to, mark, limitMs }) => {
      performance.clearMarks(mark);
      const started = performance.now();
      history.pushState(null, '', to);
      dispatchEvent(new PopStateEvent('popstate'));
      for (;;) {
        await new Promise((r) => setTimeout(r, 5));
        const [entry] = performance.getEntriesByName(mark);
        if (entry) return entry.startTime - started;
        if (performance.now() - started > limitMs) throw new Error(`${to} set no ${mark} within ${limitMs} ms`);
      }
    },
    { to, mark, limitMs },
  );
}

/** Back on the administrator's dashboard. */
export async function leaveToDashboard(page, wait) {
  await goInApp(page, HOME_PATH);
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(wait);
}

/** `runs` navigations from the dashboard to the page, each timed to its mark. */
export async function timedNavigations(page, runs, target, wait) {
  const out = [];
  for (let i = 0; i < runs; i++) {
    await leaveToDashboard(page, wait);
    out.push(await navigateToMark(page, target));
  }
  return out;
}
