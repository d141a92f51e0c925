// A capture printer for a flow: `thermal-capture listen --out DIR` on a free loopback port. Each
// job it takes becomes job-N.bin (the bytes), job-N.txt (the decoded commands), job-N.png (the
// ticket) and job-N-raster-K.png (one per raster image) in DIR.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { endProcess, onLines } from './processes.mjs';
import { TILL_BINARY, sleep } from './till.mjs';

// Beside the till in the same build folder (build/src/kavrel-till, build/plugins/...).
export const CAPTURE_BINARY = process.env.THERMAL_CAPTURE
  ? path.resolve(process.env.THERMAL_CAPTURE)
  : path.resolve(path.dirname(TILL_BINARY), '../plugins/thermal-printer/thermal-capture');

const ADDRESS_LINE = /^tcp:\/\/(127\.0\.0\.1|[0-9.]+):(\d+)$/;
const JOB_LINE = /^job (\d+): (\d+) bytes$/;
// The listing's raster commands ("GS v 0 ..." with the note "raster W x H dots") and cuts.
const RASTER = /^GS v 0 .*; raster (\d+) x (\d+) dots$/;
const CUT = /^GS V .*; (?:.* )?(partial|full) cut$/;

/** The raster images and cuts of a decoded listing, in order: "raster WxH", "partial cut", ... */
export function layoutOf(listing) {
  const out = [];
  for (const line of listing.split('\n')) {
    const r = line.match(RASTER);
    if (r) out.push(`raster ${r[1]}x${r[2]}`);
    const c = line.match(CUT);
    if (c) out.push(`${c[1]} cut`);
  }
  return out;
}

/**
 * `ns`: the network namespace to listen in (`ip netns exec`), with `bind` one of its addresses;
 * `port`: 0 (a free one) unless given; `paper`: the printer's width in dots for its ticket pictures
 * (576 unless given).
 * `jobs()` lists every job that ended as {n, bytes (its size), at (epoch ms, when the printer saw
 * the connection end)}; a discovery probe connects and closes, a job of 0 bytes.
 * @param {{label?: string, bind?: string, ns?: string, port?: number, paper?: number, timeoutMs?: number}} [options]
 * @returns {Promise<{label: string, address: string, port: number, dir: string,
 *   count: () => number, waitForJobs: (n: number, timeoutMs?: number) => Promise<void>,
 *   jobs: () => {n: number, bytes: number, at: number}[], printed: () => {n: number, bytes: number, at: number}[],
 *   probes: () => number, waitForPrinted: (n: number, timeoutMs?: number) => Promise<{n: number, bytes: number, at: number}[]>,
 *   bytes: (n: number) => Promise<Buffer>,
 *   job: (n: number) => Promise<{n: number, bytes: Buffer, listing: string, layout: string[],
 *     ticket: Buffer, ticketFile: string, rasters: Buffer[]}>,
 *   stop: () => Promise<void>}>}
 */
export async function startCapture({ label = 'printer', bind, ns, port, paper, timeoutMs = 30_000 } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), `capture-${label}-`));
  const args = [
    'listen',
    '--out',
    dir,
    ...(bind ? ['--bind', bind] : []),
    ...(port !== undefined ? ['--port', String(port)] : []),
    ...(paper !== undefined ? ['--paper', String(paper)] : []),
  ];
  const argv = ns ? ['ip', 'netns', 'exec', ns, CAPTURE_BINARY, ...args] : [CAPTURE_BINARY, ...args];
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve(code ?? signal));
    child.on('error', (e) => resolve(e.message));
  });
  const onExit = () => child.kill('SIGKILL');
  process.on('exit', onExit);

  let count = 0;
  const ended = [];
  const waiters = new Set();
  const address = await new Promise((resolve, reject) => {
    let seen = false;
    const timer = setTimeout(() => reject(new Error(`${label}: thermal-capture printed no address within ${timeoutMs} ms\n${stderr}`)), timeoutMs);
    onLines(child.stdout, (line) => {
      if (!seen && ADDRESS_LINE.test(line)) {
        seen = true;
        clearTimeout(timer);
        resolve(line);
      }
      const m = line.match(JOB_LINE);
      if (m) {
        count = Math.max(count, Number(m[1]));
        ended.push({ n: Number(m[1]), bytes: Number(m[2]), at: performance.timeOrigin + performance.now() });
        for (const w of [...waiters]) w();
      }
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`${label}: thermal-capture exited (${code}) before listening\n${stderr}`));
    });
  }).catch(async (e) => {
    child.kill('SIGKILL');
    process.off('exit', onExit);
    await rm(dir, { recursive: true, force: true });
    throw e;
  });

  const file = (n, suffix) => path.join(dir, `job-${n}${suffix}`);

  // A job's files are written one after another (each renamed into place whole): the bytes, the
  // listing, the ticket, then the rasters the listing names.
  async function job(n, waitMs = timeoutMs) {
    const end = Date.now() + waitMs;
    for (;;) {
      if (existsSync(file(n, '.txt')) && existsSync(file(n, '.png'))) {
        const listing = await readFile(file(n, '.txt'), 'utf8');
        const layout = layoutOf(listing);
        const rasterCount = layout.filter((l) => l.startsWith('raster')).length;
        const names = Array.from({ length: rasterCount }, (_, k) => file(n, `-raster-${k + 1}.png`));
        if (names.every((f) => existsSync(f))) {
          return {
            n,
            bytes: await readFile(file(n, '.bin')),
            listing,
            layout,
            ticket: await readFile(file(n, '.png')),
            ticketFile: file(n, '.png'),
            rasters: await Promise.all(names.map((f) => readFile(f))),
          };
        }
      }
      if (Date.now() > end) throw new Error(`${label}: the files of job ${n} did not appear in ${dir}`);
      await sleep(25);
    }
  }

  // Resolves once `done()` holds, re-checked at every job's end.
  const until = (done, waitMs, what) =>
    new Promise((resolve, reject) => {
      if (done()) return resolve();
      const check = () => {
        if (!done()) return;
        clearTimeout(timer);
        waiters.delete(check);
        resolve();
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`${label}: ${what()} after ${waitMs} ms`));
      }, waitMs);
      waiters.add(check);
    });
  const printed = () => ended.filter((j) => j.bytes > 0);

  return {
    label,
    address,
    port: Number(address.slice(address.lastIndexOf(':') + 1)),
    dir,
    count: () => count,
    /** Waits until at least n jobs have ended. */
    waitForJobs: (n, waitMs = timeoutMs) => until(() => count >= n, waitMs, () => `${count} jobs, waiting for ${n}`),
    jobs: () => [...ended],
    printed,
    probes: () => ended.length - printed().length,
    /** Waits until at least n jobs with bytes have ended; answers them. */
    async waitForPrinted(n, waitMs = timeoutMs) {
      await until(() => printed().length >= n, waitMs, () => `${printed().length} printed jobs, waiting for ${n}`);
      return printed();
    },
    /** A job's bytes alone (job-N.bin comes first and whole). */
    async bytes(n, waitMs = timeoutMs) {
      const end = Date.now() + waitMs;
      while (!existsSync(file(n, '.bin'))) {
        if (Date.now() > end) throw new Error(`${label}: job ${n}'s bytes did not appear in ${dir}`);
        await sleep(25);
      }
      return readFile(file(n, '.bin'));
    },
    job,
    async stop() {
      process.off('exit', onExit);
      await endProcess(child, exited);
      await rm(dir, { recursive: true, force: true });
    },
  };
}
