// Starts the real till binary in browser mode for a flow, and tears it down again.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { endProcess, onLines } from './processes.mjs';

export const E2E_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const REPO_DIR = path.resolve(E2E_DIR, '..');
// Set in the environment: relative to the working folder; by default: beside e2e/.
export const TILL_BINARY = process.env.TILL_BINARY
  ? path.resolve(process.env.TILL_BINARY)
  : path.resolve(E2E_DIR, '../build/src/kavrel-till');
export const ARTIFACTS_DIR = process.env.TILL_ARTIFACTS
  ? path.resolve(process.env.TILL_ARTIFACTS)
  : path.resolve(E2E_DIR, '../test-artifacts');

const ADDRESS_LINE = /^Open the till in a browser: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64}))$/;

// The version the build stamps into the binary (the top CMakeLists.txt's project version).
export async function buildVersion() {
  const text = await readFile(path.join(REPO_DIR, 'CMakeLists.txt'), 'utf8');
  const m = text.match(/project\(\s*\S+\s+VERSION\s+([0-9.]+)/);
  if (!m) throw new Error('no project version in CMakeLists.txt');
  return m[1];
}

const running = new Set();
// A flow that dies half-way must not leave a till behind.
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

/**
 * Starts `kavrel-till --browser` on an ephemeral port with fresh configuration and runtime folders
 * and no LAN interfaces. Resolves once it printed its address.
 * `env` holds the folders it was given (TILL_CONFIG_DIR, TILL_RUNTIME_DIR and the rest), for a
 * second copy that must meet this one.
 * `netns`: runs it inside that network namespace (its address is then that namespace's loopback).
 * `configDir`: a folder of the caller's that outlives the till (a restart keeps its database and
 * LAN identity); only the fresh folders made here are removed by `stop()`.
 * A variable given as null is left unset (not inherited either): a till inside a namespace of the
 * flow's own whose network is chosen on its screens runs without TILL_LAN_INTERFACES and
 * TILL_LAN_BIND. Nowhere else: the machine's own interfaces are never offered to a flow's till.
 * @returns {Promise<{url: string, origin: string, port: number, token: string, pid: number,
 *   spawnedAt: number, configDir: string, env: Record<string, string>, stderr: () => string,
 *   exited: Promise<number|null>, kill: (signal: string) => boolean, stop: () => Promise<void>}>}
 */
export async function startTill({ args = [], env = {}, timeoutMs = 60_000, netns, configDir: keptConfig } = {}) {
  const configDir = keptConfig ?? (await mkdtemp(path.join(os.tmpdir(), 'till-config-')));
  const runtimeDir = await mkdtemp(path.join(os.tmpdir(), 'till-runtime-'));
  const cleanup = () =>
    Promise.all((keptConfig ? [runtimeDir] : [configDir, runtimeDir]).map((d) => rm(d, { recursive: true, force: true })));

  const tillEnv = {
    TILL_BROWSER_PORT: '0',
    TILL_CONFIG_DIR: configDir,
    TILL_RUNTIME_DIR: runtimeDir,
    TILL_LAN_INTERFACES: '',
    TILL_LOG: process.env.TILL_LOG ?? 'info',
    ...env,
  };
  const unset = Object.keys(tillEnv).filter((k) => tillEnv[k] === null);
  if (unset.length && !netns) throw new Error(`${unset.join(', ')} may be left unset only inside a flow's own network namespace`);
  const childEnv = { ...process.env, ...tillEnv };
  for (const k of unset) {
    delete childEnv[k];
    delete tillEnv[k];
  }
  const spawnedAt = Date.now();
  const argv = netns ? ['ip', 'netns', 'exec', netns, TILL_BINARY] : [TILL_BINARY];
  const child = spawn(argv[0], [...argv.slice(1), '--browser', ...args], {
    env: childEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    stderr += d;
    if (stderr.length > 1_000_000) stderr = stderr.slice(-500_000);
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code) => {
      running.delete(child);
      resolve(code);
    });
    child.on('error', () => {
      running.delete(child);
      resolve(null);
    });
  });

  const stop = async () => {
    await endProcess(child, exited);
    await cleanup();
  };

  try {
    const address = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the till printed no address within ${timeoutMs} ms\n${stderr}`)), timeoutMs);
      onLines(child.stdout, (line) => {
        const m = line.match(ADDRESS_LINE);
        if (m) {
          clearTimeout(timer);
          resolve({ url: m[1], port: Number(m[2]), token: m[3] });
        }
      });
      child.on('error', (e) => {
        clearTimeout(timer);
        reject(new Error(`cannot start ${TILL_BINARY}: ${e.message}`));
      });
      exited.then((code) => {
        clearTimeout(timer);
        reject(new Error(`the till exited (${code}) before printing its address\n${stderr}`));
      });
    });
    return {
      ...address,
      origin: `http://127.0.0.1:${address.port}`,
      pid: child.pid,
      spawnedAt,
      configDir,
      env: tillEnv,
      stderr: () => stderr,
      kill: (signal) => child.kill(signal),
      exited,
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Asks `check` again and again until it answers something truthy, and answers that.
export async function until(check, what, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Resident memory of a process in KiB (VmRSS of /proc/PID/status).
export async function residentKiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const m = status.match(/^VmRSS:\s+(\d+)\s+kB$/m);
  if (!m) throw new Error(`no VmRSS for process ${pid}`);
  return Number(m[1]);
}
