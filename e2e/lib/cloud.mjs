// Points a browser context's cloud calls at a private devcloud. The UI is built against the default
// cloud base (devcloud on 127.0.0.1:8787); a flow's own devcloud listens on a free port, so the
// context forwards every call for the default base there and hands back its answer.
import { createRequire } from 'node:module';
import path from 'node:path';
import { DEVCLOUD_DIR, startDevcloud } from '../../devcloud/testing/devcloud.mjs';

export const BUILD_CLOUD_ORIGIN = 'http://127.0.0.1:8787';

// One page's own line to the cloud, which a flow can cut while the cloud stays up for the others:
// while cut, its calls fail as with no network and its realtime sockets are dropped.
export function cloudLine() {
  const sockets = new Set();
  const line = {
    cut: false,
    cutOff() {
      line.cut = true;
      for (const drop of [...sockets]) drop();
    },
    restore() {
      line.cut = false;
    },
    // A realtime socket's drop function, kept while it is open.
    hold(drop) {
      sockets.add(drop);
      return () => sockets.delete(drop);
    },
  };
  return line;
}

// `line` (from cloudLine): the context's calls follow its cut.
export async function routeCloud(context, cloud, { line } = {}) {
  await context.route(
    (url) => url.origin === BUILD_CLOUD_ORIGIN,
    async (route) => {
      // A page closed while its call was out leaves the route answered or gone: nothing is left to
      // answer, and the refusal must not outlive the test as an unhandled rejection.
      const settle = (answered) => answered.catch(() => undefined);
      if (line?.cut) return settle(route.abort('connectionfailed'));
      const target = route.request().url().replace(BUILD_CLOUD_ORIGIN, cloud.origin);
      let response;
      try {
        response = await route.fetch({ url: target, maxRedirects: 0 });
      } catch {
        // The devcloud dropped the connection (a 'down' fault): the page sees a network failure.
        return settle(route.abort('connectionfailed'));
      }
      return settle(route.fulfill({ response }));
    },
  );
}

export { startDevcloud };

// The realtime channel's WebSocket goes to the build's cloud base too, and page routes do not see
// WebSockets: each one is carried to the flow's devcloud by a socket of the flow's own (the `ws`
// client devcloud's socket.io brings), with the page's origin, frame for frame.
const requireFromDevcloud = createRequire(path.join(DEVCLOUD_DIR, 'package.json'));
const BUILD_CLOUD_WS = BUILD_CLOUD_ORIGIN.replace(/^http/, 'ws');

export async function routeCloudRealtime(context, cloud, pageOrigin, { line } = {}) {
  const { WebSocket } = requireFromDevcloud('ws');
  await context.routeWebSocket(
    (url) => url.origin === BUILD_CLOUD_WS,
    (route) => {
      if (line?.cut) {
        route.close({ code: 1011, reason: 'devcloud unreachable' }).catch(() => undefined);
        return;
      }
      const target = route.url().replace(BUILD_CLOUD_WS, cloud.origin.replace(/^http/, 'ws'));
      const server = new WebSocket(target, { headers: { origin: pageOrigin } });
      const early = [];
      server.on('open', () => {
        for (const m of early.splice(0)) server.send(m);
      });
      // Once the page's side is closed there is nobody left to tell.
      const closePage = (code, reason) => route.close({ code, reason }).catch(() => undefined);
      server.on('message', (data, isBinary) => {
        try {
          route.send(isBinary ? data : data.toString('utf8'));
        } catch {
          server.terminate();
        }
      });
      // 1005 (no code given) cannot be sent on.
      server.on('close', (code, reason) => closePage(code === 1005 ? 1000 : code, reason.toString('utf8')));
      server.on('error', () => closePage(1011, 'devcloud unreachable'));
      route.onMessage((m) => (server.readyState === WebSocket.OPEN ? server.send(m) : early.push(m)));
      const release = line?.hold(() => {
        server.terminate();
        closePage(1011, 'devcloud unreachable');
      });
      server.on('close', () => release?.());
      // The page is gone: no closing handshake to wait for.
      route.onClose(() => server.terminate());
    },
  );
}
