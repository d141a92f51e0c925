// Points a browser context's cloud calls at a private devcloud. The UI is built against the default
// cloud base (devcloud on 127.0.0.1:8787); a flow's own devcloud listens on a free port, so the
// context forwards every call for the default base there and hands back its answer.
import { startDevcloud } from '../../devcloud/testing/devcloud.mjs';

export const BUILD_CLOUD_ORIGIN = 'http://127.0.0.1:8787';

export async function routeCloud(context, cloud) {
  await context.route(
    (url) => url.origin === BUILD_CLOUD_ORIGIN,
    async (route) => {
      const target = route.request().url().replace(BUILD_CLOUD_ORIGIN, cloud.origin);
      try {
        const response = await route.fetch({ url: target, maxRedirects: 0 });
        await route.fulfill({ response });
      } catch {
        // The devcloud dropped the connection (a 'down' fault): the page sees a network failure.
        await route.abort('connectionfailed');
      }
    },
  );
}

export { startDevcloud };
