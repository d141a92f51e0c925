// Starts the stand-in for the shop's cloud service on 127.0.0.1.
//
//   DEVCLOUD_PORT       port (default 8787; 0 picks a free one)
//   DEVCLOUD_DB         SQLite file (default: $XDG_CACHE_HOME/kavrel-devcloud/devcloud.db)
//   DEVCLOUD_PORT_FILE  when set, the chosen port is written there once listening
//   DEVCLOUD_QUIET=1    print only the first line; DEVCLOUD_VERBOSE=1 prints every request
//   DEVCLOUD_EXIT_WITH_STDIN=1  exit when standard input closes (the starter went away)
//   DEVCLOUD_ORDERS_PAGE_LIMIT  GET /api/orders answers at most this many rows without a `limit`
//   DEVCLOUD_DEMO_PRINTER  tcp://127.0.0.1:PORT: the demo branch prints there (src/demoPrinter.ts)
//
// The first line on standard output is always "devcloud listening on http://127.0.0.1:PORT".
import { renameSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import { openStore, type Store } from './db.ts';
import { createDevcloud } from './server.ts';
import { DEMO, isEmpty, seed, topUpDemo } from './seed.ts';
import { demoPrinterAddress, pointDemoPrinter } from './demoPrinter.ts';

function fail(message: string): never {
  process.stderr.write(`devcloud: ${message}\n`);
  process.exit(1);
}

function portSetting(): number {
  const raw = process.env.DEVCLOUD_PORT;
  if (raw === undefined || raw === '') return 8787;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 0 || n > 65535) fail(`DEVCLOUD_PORT must be a port number, not "${raw}"`);
  return n;
}

function dbSetting(): string {
  if (process.env.DEVCLOUD_DB) return process.env.DEVCLOUD_DB;
  const cache = process.env.XDG_CACHE_HOME || join(homedir(), '.cache');
  return join(cache, 'kavrel-devcloud', 'devcloud.db');
}

const ROLE_LABELS: Record<string, string> = { admin: 'administrator', cashier: 'cashier', cafe_waiter: 'waiter', waiter: 'waiter' };

function banner(base: string, dbFile: string): string {
  const lines = [
    `  API base:         ${base}/api`,
    `  data:             ${dbFile}`,
    `  enrollment code:  ${DEMO.enrollmentCode}`,
    '  demo sign-ins (user name / password / PIN):',
    ...DEMO.users.map(
      (u) => `    ${u.username.padEnd(9)} ${u.password.padEnd(11)} ${u.pin}   ${ROLE_LABELS[u.role] ?? u.role}, ${u.full_name}`,
    ),
  ];
  return lines.join('\n') + '\n';
}

const port = portSetting();
const dbFile = dbSetting();
const demoPrinter = demoPrinterAddress(process.env.DEVCLOUD_DEMO_PRINTER);
if (demoPrinter instanceof Error) fail(demoPrinter.message);
let store: Store;
try {
  store = openStore(dbFile);
  if (isEmpty(store)) seed(store, new Date());
  else topUpDemo(store, new Date());
  if (demoPrinter) store.tx(() => pointDemoPrinter(store, demoPrinter, new Date()));
} catch (e) {
  fail(`cannot open ${dbFile}: ${e instanceof Error ? e.message : String(e)}`);
}
const cloud = createDevcloud({ store, verbose: process.env.DEVCLOUD_VERBOSE === '1' });

let stopping = false;
async function stop(code = 0) {
  if (stopping) return;
  stopping = true;
  await cloud.close();
  store.close();
  process.exit(code);
}
process.on('SIGTERM', () => void stop());
process.on('SIGINT', () => void stop());
if (process.env.DEVCLOUD_EXIT_WITH_STDIN === '1') {
  process.stdin.on('end', () => void stop());
  process.stdin.on('close', () => void stop());
  process.stdin.resume();
}

cloud.server.on('error', (e: NodeJS.ErrnoException) => {
  if (e.code === 'EADDRINUSE') fail(`port ${port} on 127.0.0.1 is in use (is another devcloud running?)`);
  fail(e.message);
});

cloud.server.listen(port, '127.0.0.1', () => {
  const actual = (cloud.server.address() as AddressInfo).port;
  const base = `http://127.0.0.1:${actual}`;
  process.stdout.write(`devcloud listening on ${base}\n`);
  const portFile = process.env.DEVCLOUD_PORT_FILE;
  if (portFile) {
    writeFileSync(`${portFile}.tmp`, `${actual}\n`);
    renameSync(`${portFile}.tmp`, portFile);
  }
  if (process.env.DEVCLOUD_QUIET !== '1') process.stdout.write(banner(base, dbFile));
});
