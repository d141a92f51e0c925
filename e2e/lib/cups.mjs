// A private CUPS server for a flow: its own folder, configuration and socket (no network port),
// raw queues whose devices are capture printers. cupsd refuses to run as root and runs its
// backends as lp, so it needs root to start; flows skip with `cupsUnavailable()` otherwise.
import { execFile, spawn } from 'node:child_process';
import { accessSync, constants, readFileSync } from 'node:fs';
import { chmod, chown, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import { endProcess } from './processes.mjs';
import { sleep } from './till.mjs';

const CUPSD = '/usr/sbin/cupsd';
const LPADMIN = '/usr/sbin/lpadmin';
const TOOLS = [CUPSD, LPADMIN, '/usr/sbin/cupsreject', '/usr/sbin/cupsaccept'];

/** Why a private cupsd cannot run here, or null when it can. */
export function cupsUnavailable() {
  if (process.getuid?.() !== 0) return 'a private cupsd needs root (it runs its backends as lp)';
  for (const tool of TOOLS) {
    try {
      accessSync(tool, constants.X_OK);
    } catch {
      return `${tool} is not installed (scripts/setup installs cups)`;
    }
  }
  if (!lpIds()) return 'there is no user lp for cupsd to run as';
  return null;
}

function lpIds() {
  const line = readFileSync('/etc/passwd', 'utf8')
    .split('\n')
    .find((l) => l.startsWith('lp:'));
  if (!line) return null;
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

function answers(socket) {
  return new Promise((resolve) => {
    const c = net.connect(socket);
    c.once('connect', () => {
      c.destroy();
      resolve(true);
    });
    c.once('error', () => resolve(false));
  });
}

function run(tool, args, env) {
  return new Promise((resolve, reject) => {
    execFile(tool, args, { env: { ...process.env, ...env }, timeout: 30_000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${path.basename(tool)} ${args.join(' ')}: ${stderr.trim() || error.message}`));
      else resolve(stdout);
    });
  });
}

/**
 * Starts cupsd in a fresh folder; resolves once its socket takes connections.
 * @returns {Promise<{socket: string, dir: string, env: {CUPS_SERVER: string},
 *   admin: (tool: string, args: string[]) => Promise<string>,
 *   addRawQueue: (name: string, uri: string) => Promise<void>,
 *   reject: (queue: string) => Promise<void>, accept: (queue: string) => Promise<void>,
 *   errorLog: () => string, stop: () => Promise<void>}>}
 */
export async function startPrivateCups({ timeoutMs = 30_000 } = {}) {
  const why = cupsUnavailable();
  if (why) throw new Error(why);
  const lp = lpIds();
  const dir = await mkdtemp('/tmp/tcups-');
  await chmod(dir, 0o755);
  for (const d of ['spool', 'spool/tmp', 'cache', 'state', 'log', 'ppd']) await mkdir(path.join(dir, d), { recursive: true });
  for (const d of ['spool', 'spool/tmp', 'cache', 'state', 'log']) await chown(path.join(dir, d), lp.uid, lp.gid);
  const socket = path.join(dir, 'cups.sock');
  await writeFile(
    path.join(dir, 'cupsd.conf'),
    [
      `Listen ${socket}`,
      'Browsing No',
      'BrowseLocalProtocols none',
      'DefaultShared No',
      'WebInterface No',
      'LogLevel warn',
      '<Location />',
      '  Order allow,deny',
      '  Allow all',
      '</Location>',
      '<Policy default>',
      '  <Limit All>',
      '    Order deny,allow',
      '  </Limit>',
      '</Policy>',
      '',
    ].join('\n'),
  );
  const log = (name) => path.join(dir, 'log', name);
  await writeFile(
    path.join(dir, 'cups-files.conf'),
    [
      `ServerRoot ${dir}`,
      `RequestRoot ${path.join(dir, 'spool')}`,
      `TempDir ${path.join(dir, 'spool/tmp')}`,
      `CacheDir ${path.join(dir, 'cache')}`,
      `StateDir ${path.join(dir, 'state')}`,
      `ErrorLog ${log('error_log')}`,
      `AccessLog ${log('access_log')}`,
      `PageLog ${log('page_log')}`,
      // cupsd will not run as root; its backends run as lp.
      'User lp',
      'Group lp',
      'SystemGroup root',
      '',
    ].join('\n'),
  );

  const child = spawn(CUPSD, ['-f', '-c', path.join(dir, 'cupsd.conf'), '-s', path.join(dir, 'cups-files.conf')], {
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve(code ?? signal));
    child.on('error', (e) => resolve(e.message));
  });
  let gone = false;
  exited.then(() => {
    gone = true;
  });
  const onExit = () => child.kill('SIGKILL');
  // A flow that dies half-way must not leave a cupsd behind.
  process.on('exit', onExit);
  const env = { CUPS_SERVER: socket };
  const errorLog = () => {
    try {
      return readFileSync(log('error_log'), 'utf8');
    } catch {
      return '';
    }
  };

  const stop = async () => {
    process.off('exit', onExit);
    if (!gone) await endProcess(child, exited, 10_000);
    await rm(dir, { recursive: true, force: true });
  };

  const end = Date.now() + timeoutMs;
  while (!(await answers(socket))) {
    if (gone || Date.now() > end) {
      const reason = gone ? `cupsd exited at start (${await exited})` : `cupsd did not open its socket within ${timeoutMs} ms`;
      const text = errorLog();
      await stop();
      throw new Error(`${reason}\n${text}`);
    }
    await sleep(20);
  }

  const admin = (tool, args) => run(tool, args, env);
  return {
    socket,
    dir,
    env,
    admin,
    // A raw queue (no filters): the job's bytes reach the device as they are. CUPS warns that
    // raw queues are deprecated; they work.
    addRawQueue: async (name, uri) => {
      await admin(LPADMIN, ['-p', name, '-E', '-v', uri, '-m', 'raw']);
    },
    // A queue that rejects jobs refuses them when they are sent; one that accepts takes them again.
    reject: async (queue) => {
      await admin('/usr/sbin/cupsreject', [queue]);
    },
    accept: async (queue) => {
      await admin('/usr/sbin/cupsaccept', [queue]);
    },
    errorLog,
    stop,
  };
}

/**
 * A raw queue for each capture printer, under the name it is given here: `{ kitchen: capture }`
 * makes the queue "kitchen" whose device is that capture. Start the captures first (a job to a
 * port not yet open would wait for CUPS's retry).
 */
export async function addCaptureQueues(cups, captures) {
  for (const [name, capture] of Object.entries(captures)) await cups.addRawQueue(name, capture.address.replace('tcp://', 'socket://'));
}
