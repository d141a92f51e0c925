// An independent mDNS peer for the namespace tests, built on the npm multicast-dns package (not
// on the till's code), so the till's responder and browser are checked against someone else's
// reading of RFC 6762. One JSON line per event on standard output.
//   node mdns_client.mjs browse    --interface IP
//   node mdns_client.mjs advertise --interface IP --name INSTANCE --host HOST --port N --txt k=v,k=v
//   node mdns_client.mjs listen    --interface IP [--quiet 1]   (prints every packet; asks for the
//                                  service unless quiet)
// "quit" on standard input (or its end) ends it; an advertiser says goodbye first.
import { createRequire } from 'node:module';
import readline from 'node:readline';

const require = createRequire(import.meta.url);
const makeMdns = require('multicast-dns');

const SERVICE = '_kavrelpos._tcp.local';
const [mode, ...rest] = process.argv.slice(2);
const opt = {};
for (let i = 0; i < rest.length; i += 2) opt[rest[i].replace(/^--/, '')] = rest[i + 1];

const mdns = makeMdns({ interface: opt.interface, bind: '0.0.0.0', reuseAddr: true, loopback: true });
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const lower = (s) => String(s).toLowerCase();
const txtStrings = (data) => (Array.isArray(data) ? data : [data]).map((b) => b.toString());

let end = () => process.exit(0);
readline.createInterface({ input: process.stdin }).on('line', (l) => l.trim() === 'quit' && end()).on('close', () => end());

if (mode === 'browse' || mode === 'listen') {
  const ptrs = new Map(); // instance (lower) -> name
  const srv = new Map();
  const txt = new Map();
  const addrs = new Map(); // host (lower) -> Set
  const shown = new Map();
  mdns.on('packet', (p, rinfo) => {
    if (mode === 'listen') {
      const names = [...(p.questions || []), ...(p.answers || []), ...(p.additionals || [])].map((r) => r.name);
      const goodbye = (p.answers || []).some((r) => r.ttl === 0);
      out({ event: 'packet', type: p.type, from: rinfo.address, names, goodbye });
    }
  });
  mdns.on('response', (p) => {
    for (const r of [...p.answers, ...p.additionals]) {
      if (r.type === 'PTR' && lower(r.name) === SERVICE) {
        if (r.ttl === 0) {
          if (ptrs.delete(lower(r.data)) && shown.delete(lower(r.data))) out({ event: 'removed', full_name: r.data + '.' });
        } else ptrs.set(lower(r.data), r.data);
      }
      if (r.type === 'SRV') srv.set(lower(r.name), r.data);
      if (r.type === 'TXT') txt.set(lower(r.name), txtStrings(r.data));
      if (r.type === 'A') {
        if (!addrs.has(lower(r.name))) addrs.set(lower(r.name), new Set());
        if (r.ttl === 0) addrs.get(lower(r.name)).delete(r.data);
        else addrs.get(lower(r.name)).add(r.data);
      }
    }
    for (const [key, name] of ptrs) {
      const s = srv.get(key);
      const t = txt.get(key);
      const a = s && addrs.get(lower(s.target));
      if (!s || !t || !a || a.size === 0) continue;
      const rec = { event: 'resolved', full_name: name + '.', port: s.port, host: s.target, ipv4: [...a], txt: Object.fromEntries(t.map((x) => [x.split('=')[0], x.split('=').slice(1).join('=')])) };
      const text = JSON.stringify(rec);
      if (shown.get(key) !== text) {
        shown.set(key, text);
        out(rec);
      }
    }
  });
  mdns.on('ready', () => {
    out({ event: 'ready' });
    // --quiet: only listens, so whatever a hub sends is its own doing.
    if (opt.quiet) return;
    const ask = () => mdns.query({ questions: [{ name: SERVICE, type: 'PTR' }] });
    ask();
    setInterval(ask, 500);
  });
} else if (mode === 'advertise') {
  const instance = `${opt.name}.${SERVICE}`;
  const host = opt.host;
  const records = (ttl) => [
    { name: SERVICE, type: 'PTR', ttl: ttl && 4500, data: instance },
    { name: instance, type: 'SRV', ttl: ttl && 120, flush: true, data: { port: Number(opt.port), target: host, priority: 0, weight: 0 } },
    { name: instance, type: 'TXT', ttl: ttl && 4500, flush: true, data: (opt.txt || '').split(',').filter(Boolean) },
    { name: host, type: 'A', ttl: ttl && 120, flush: true, data: opt.interface },
  ];
  mdns.on('query', (q) => {
    const wanted = q.questions.some((x) => [SERVICE, instance.toLowerCase(), host.toLowerCase()].includes(lower(x.name)));
    if (!wanted) return;
    const [ptr, ...more] = records(1);
    mdns.respond({ answers: [ptr], additionals: more });
  });
  mdns.on('ready', () => {
    mdns.respond({ answers: records(1) });
    out({ event: 'ready' });
  });
  end = () => mdns.respond({ answers: records(0) }, () => { out({ event: 'bye' }); process.exit(0); });
  process.on('SIGTERM', () => end());
} else {
  console.error('usage: mdns_client.mjs browse|advertise|listen ...');
  process.exit(2);
}
