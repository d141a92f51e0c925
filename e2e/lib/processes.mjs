// Ending a helper process a flow started: SIGTERM, then SIGKILL after a grace time. The grace
// timer is cleared once the process is gone, so it never keeps the test process alive.

/** @param {import('node:child_process').ChildProcess} child  @param {Promise<unknown>} exited */
export async function endProcess(child, exited, graceMs = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(true), graceMs);
  });
  const killed = await Promise.race([exited.then(() => false), late]);
  clearTimeout(timer);
  if (killed) {
    child.kill('SIGKILL');
    await exited;
  }
}

/** Calls fn with each whole line (trimmed) a child writes to the stream. */
export function onLines(stream, fn) {
  let buffered = '';
  stream.setEncoding('utf8');
  stream.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl).trim();
      buffered = buffered.slice(nl + 1);
      fn(line);
    }
  });
}
