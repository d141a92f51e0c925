// The commands a page sends to the till in browser mode, read off its WebSocket: each call's
// command, a short form of its arguments, when it was sent and how it was answered (small answers
// whole). Print jobs are kept as their printer and section count (their pictures are large).
export function watchNativeCalls(page) {
  const calls = [];
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/__till/ipc')) return;
    const waiting = new Map();
    ws.on('framesent', ({ payload }) => {
      const m = parse(payload);
      if (!m || typeof m.cmd !== 'string') return;
      const call = { cmd: m.cmd, args: summary(m.cmd, m.args), sentAt: Date.now(), reply: null };
      waiting.set(m.id, call);
      calls.push(call);
    });
    ws.on('framereceived', ({ payload }) => {
      const m = parse(payload);
      if (!m || m.type !== 'reply' || !waiting.has(m.id)) return;
      const call = waiting.get(m.id);
      waiting.delete(m.id);
      call.reply = { ok: m.ok === true, error: m.ok === true ? null : String(m.error ?? ''), value: small(m.value), at: Date.now() };
    });
  });
  return calls;
}

export const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
export const DISCOVER_COMMAND = 'discover_printers';

// The print jobs among the calls (from index `from` on): {printer, sections, reply, sentAt}.
export function printCalls(calls, from = 0) {
  return calls.slice(from).filter((c) => c.cmd === PRINT_COMMAND).map((c) => ({ ...c.args, reply: c.reply, sentAt: c.sentAt }));
}

export function discoveries(calls, from = 0) {
  return calls.slice(from).filter((c) => c.cmd === DISCOVER_COMMAND);
}

function parse(payload) {
  if (typeof payload !== 'string') return null;
  try {
    return JSON.parse(payload);
  } catch {
    return null;
  }
}

function summary(cmd, args) {
  if (cmd === PRINT_COMMAND) {
    const job = args?.printJobRequest ?? {};
    return { printer: job.printer, sections: Array.isArray(job.sections) ? job.sections.length : 0 };
  }
  return small(args ?? {});
}

// A value as it came when it is small, else its size.
function small(value) {
  const text = JSON.stringify(value ?? null);
  return text.length <= 4000 ? value : { size: text.length };
}
