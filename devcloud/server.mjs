// Local stand-in for the shop's cloud service, on loopback only.
import http from 'node:http';

const port = Number(process.env.DEVCLOUD_PORT || 8787);

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  res.setHeader('content-type', 'application/json');
  if (url.pathname === '/api/health') {
    res.end(JSON.stringify({ status: 'success', data: { ok: true } }));
    return;
  }
  res.statusCode = 404;
  res.end(JSON.stringify({ status: 'error', message: `Not found: ${url.pathname}` }));
});

server.listen(port, '127.0.0.1', () => {
  console.log(`devcloud listening on http://127.0.0.1:${port}`);
});
