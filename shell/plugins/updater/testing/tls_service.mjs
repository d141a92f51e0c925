// Two HTTPS origins on loopback for the updater's tests: an update service (127.0.0.1) and a
// package host standing in for a CDN (localhost, its own port). Each request is appended to
// LOG_FILE as one JSON line {origin, path, headers}. Ends when its standard input closes.
//   service: GET /api/updates/...       -> the offer in OFFER_FILE (JSON), {{cdn}} and {{service}}
//                                          replaced by the two origins
//            GET /hop/N/NAME            -> as on the package host
//   package host: GET /hop/N/NAME       -> 302 to /hop/N-1/NAME, and /hop/0/NAME serves PACKAGES/NAME
//                 GET /to/ORIGIN/N/NAME -> 302 to ORIGIN's /hop/N/NAME (ORIGIN: service, cdn, plain)
//                 GET /loop             -> 302 to /loop, for ever
//                 GET /nowhere          -> 302 without a Location
//   both: GET /hold/NAME  -> PACKAGES/NAME, its first half at once and the rest after GET /release
//                            (from then on all at once)
// Settings: CERT, KEY (PEM files), PORT_FILE (gets {"service":port,"cdn":port}), LOG_FILE,
// OFFER_FILE, PACKAGES (a folder).
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

const env = process.env;
const tls = { cert: fs.readFileSync(env.CERT), key: fs.readFileSync(env.KEY) };
const ports = {};
const held = [];
let released = false;
const origins = {};

function handler(name) {
  return (req, res) => {
    fs.appendFileSync(env.LOG_FILE, JSON.stringify({ origin: name, path: req.url, headers: req.headers }) + '\n');
    const redirect = (to) => {
      res.writeHead(302, { location: to, 'content-length': 0 });
      res.end();
    };
    const url = req.url;
    if (name === 'service' && url.startsWith('/api/updates/')) {
      let offer;
      try {
        offer = fs.readFileSync(env.OFFER_FILE, 'utf8');
      } catch {
        res.writeHead(204);
        return res.end();
      }
      const body = offer.replaceAll('{{cdn}}', origins.cdn).replaceAll('{{service}}', origins.service);
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(body);
    }
    let m = /^\/hop\/(\d+)\/([A-Za-z0-9._-]+)$/.exec(url);
    if (m) {
      const n = Number(m[1]);
      if (n > 0) return redirect(`/hop/${n - 1}/${m[2]}`);
      const data = fs.readFileSync(path.join(env.PACKAGES, m[2]));
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': data.length });
      return res.end(data);
    }
    m = /^\/to\/(service|cdn|plain)\/(\d+)\/([A-Za-z0-9._-]+)$/.exec(url);
    if (m) {
      const base = m[1] === 'plain' ? `http://127.0.0.1:${ports.cdn}` : origins[m[1]];
      return redirect(`${base}/hop/${m[2]}/${m[3]}`);
    }
    m = /^\/hold\/([A-Za-z0-9._-]+)$/.exec(url);
    if (m) {
      const data = fs.readFileSync(path.join(env.PACKAGES, m[1]));
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': data.length });
      if (released) return res.end(data);
      res.write(data.subarray(0, data.length >> 1));
      held.push(() => res.end(data.subarray(data.length >> 1)));
      return;
    }
    if (url === '/release') {
      released = true;
      while (held.length) held.shift()();
      res.writeHead(200, { 'content-length': 0 });
      return res.end();
    }
    if (url === '/loop') return redirect('/loop');
    if (url === '/nowhere') {
      res.writeHead(302, { 'content-length': 0 });
      return res.end();
    }
    res.writeHead(404);
    res.end();
  };
}

function listen(name, host) {
  return new Promise((resolve) => {
    const server = https.createServer(tls, handler(name));
    server.listen(0, '127.0.0.1', () => {
      ports[name] = server.address().port;
      origins[name] = `https://${host}:${ports[name]}`;
      resolve(server);
    });
  });
}

const servers = [await listen('service', '127.0.0.1'), await listen('cdn', 'localhost')];
fs.writeFileSync(env.PORT_FILE + '.tmp', JSON.stringify(ports));
fs.renameSync(env.PORT_FILE + '.tmp', env.PORT_FILE);
process.stdin.resume();
process.stdin.on('end', () => {
  for (const s of servers) s.close();
  process.exit(0);
});
