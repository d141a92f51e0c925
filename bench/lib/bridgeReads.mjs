// In the page: rows read bare through the till's SQL bridge on a WebSocket of its own (the page's
// transport), timed from the first request to the last answer, each row's JSON parsed as any
// reader does first. `queries`: [{query, values}], sent at once. Answers {ms, rows}.
export function bareReads(page, db, queries) {
  return page.evaluate(async ({ db, queries }) => {
    const token = sessionStorage.getItem('till_browser_token');
    const ws = new WebSocket(`ws://${location.host}/__till/ipc?token=${encodeURIComponent(token)}`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('the till socket did not open'));
    });
    let next = 1;
    const pending = new Map();
    ws.onmessage = (ev) => {
      const msg = JSON.parse(String(ev.data));
      if (msg.type !== 'reply') return;
      const p = pending.get(msg.id);
      pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.value);
      else p.reject(new Error(String(msg.error)));
    };
    const call = (cmd, args) =>
      new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        ws.send(JSON.stringify({ id, cmd, args }));
      });
    await call('plugin:sql|load', { db });
    const started = performance.now();
    const answers = await Promise.all(queries.map((q) => call('plugin:sql|select', { db, query: q.query, values: q.values ?? [] })));
    let parsed = 0;
    for (const r of answers.flat()) parsed += JSON.parse(r.raw_json) ? 1 : 0;
    const ms = performance.now() - started;
    ws.close();
    return { ms, rows: parsed };
  }, { db, queries });
}
