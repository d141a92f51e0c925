// What passes between a page and the till in browser mode: the till's commands called from the
// flow itself (`/__till/invoke` with the launch token), the local database read that way, and the
// print jobs a page sends, read off its WebSocket to /__till/ipc.

export const LOCAL_DB = 'sqlite:cafe_local.db';
export const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
export const DISCOVER_COMMAND = 'discover_printers';

/** One command of the till, as the page would call it; answers its value or throws its error. */
export async function tillCall(till, cmd, args = {}) {
  const res = await fetch(`${till.origin}/__till/invoke`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-till-token': till.token },
    body: JSON.stringify({ cmd, args }),
  });
  const body = await res.json().catch(() => null);
  if (res.status !== 200 || !body?.ok) throw new Error(`${cmd}: ${res.status} ${JSON.stringify(body)}`);
  return body.value;
}

/** Rows of the UI's local database (the same file the page reads through the till). */
export async function localRows(till, query, values = []) {
  await tillCall(till, 'plugin:sql|load', { db: LOCAL_DB });
  return tillCall(till, 'plugin:sql|select', { db: LOCAL_DB, query, values });
}

function parseFrame(payload) {
  try {
    return JSON.parse(String(payload));
  } catch {
    return null;
  }
}

/**
 * Every print job the page sends from now on, with the till's answer:
 * {printer, request, sections, images (base64 PNGs), settled (Promise of {ok, error})}.
 * `waitFor(test, n)` waits until n sent jobs pass the test and have their answer.
 */
export function watchPrintJobs(page) {
  const jobs = [];
  const changed = new Set();
  const notify = () => {
    for (const fn of [...changed]) fn();
  };
  page.on('websocket', (ws) => {
    if (!new URL(ws.url()).pathname.endsWith('/__till/ipc')) return;
    const open = new Map();
    ws.on('framesent', ({ payload }) => {
      const msg = parseFrame(payload);
      if (msg?.cmd !== PRINT_COMMAND) return;
      const request = msg.args?.printJobRequest ?? {};
      const sections = Array.isArray(request.sections) ? request.sections : [];
      const job = {
        printer: request.printer,
        request,
        sections,
        images: sections.filter((s) => s.Image).map((s) => s.Image.data),
        outcome: null,
      };
      job.settled = new Promise((resolve) => open.set(msg.id, (o) => {
        job.outcome = o;
        resolve(o);
        notify();
      }));
      jobs.push(job);
      notify();
    });
    ws.on('framereceived', ({ payload }) => {
      const msg = parseFrame(payload);
      if (msg?.type !== 'reply' || !open.has(msg.id)) return;
      const done = open.get(msg.id);
      open.delete(msg.id);
      done({ ok: msg.ok === true, error: msg.ok ? null : msg.error });
    });
    ws.on('close', () => {
      for (const done of open.values()) done({ ok: false, error: 'the page closed its connection to the till' });
      open.clear();
    });
  });

  return {
    jobs,
    /** Jobs sent to a printer (its reference as the page names it). */
    to: (printer) => jobs.filter((j) => j.printer === printer),
    waitFor(test, n = 1, timeoutMs = 30_000) {
      const ready = () => jobs.filter((j) => j.outcome && test(j));
      return new Promise((resolve, reject) => {
        const check = () => {
          const got = ready();
          if (got.length < n) return;
          clearTimeout(timer);
          changed.delete(check);
          resolve(got);
        };
        const timer = setTimeout(() => {
          changed.delete(check);
          reject(new Error(`${ready().length} answered print jobs of the kind wanted after ${timeoutMs} ms, waiting for ${n}`));
        }, timeoutMs);
        changed.add(check);
        check();
      });
    },
  };
}

/**
 * Every command the page sends from now on: {cmd, args (small ones whole; a print job as its
 * printer and section count), sentAt, reply: null until answered, then {ok, error, value (small
 * ones whole), at}} (times in epoch ms).
 */
export function watchNativeCalls(page) {
  const calls = [];
  page.on('websocket', (ws) => {
    if (!new URL(ws.url()).pathname.endsWith('/__till/ipc')) return;
    const open = new Map();
    ws.on('framesent', ({ payload }) => {
      const msg = parseFrame(payload);
      if (typeof msg?.cmd !== 'string') return;
      const call = { cmd: msg.cmd, args: callArgs(msg.cmd, msg.args), sentAt: Date.now(), reply: null };
      open.set(msg.id, call);
      calls.push(call);
    });
    ws.on('framereceived', ({ payload }) => {
      const msg = parseFrame(payload);
      if (msg?.type !== 'reply' || !open.has(msg.id)) return;
      const call = open.get(msg.id);
      open.delete(msg.id);
      call.reply = { ok: msg.ok === true, error: msg.ok === true ? null : String(msg.error ?? ''), value: small(msg.value), at: Date.now() };
    });
  });
  return calls;
}

/** The print jobs among the calls from index `from` on: {printer, sections, reply, sentAt}. */
export function printCalls(calls, from = 0) {
  return calls.slice(from).filter((c) => c.cmd === PRINT_COMMAND).map((c) => ({ ...c.args, reply: c.reply, sentAt: c.sentAt }));
}

/** The printer scans among the calls from index `from` on. */
export function discoveries(calls, from = 0) {
  return calls.slice(from).filter((c) => c.cmd === DISCOVER_COMMAND);
}

function callArgs(cmd, args) {
  if (cmd !== PRINT_COMMAND) return small(args ?? {});
  const request = args?.printJobRequest ?? {};
  return { printer: request.printer, sections: Array.isArray(request.sections) ? request.sections.length : 0 };
}

// A value as it came when it is small, else its size.
function small(value) {
  const text = JSON.stringify(value ?? null);
  return text.length <= 4000 ? value : { size: text.length };
}
