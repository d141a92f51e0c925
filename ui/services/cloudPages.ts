// Lists the cloud hands out a page at a time. The first page is asked as the caller asked it;
// when the answer's `count` says more matched than it holds, the next pages follow, each with
// the first page's size as `limit`. Every page is handed over before the next is asked, so a
// failure part-way keeps what came before it (the failure is thrown for the caller to log).
import { api, HEALTH_PROBE_TIMEOUT_MS, type ApiResponse } from '../data/apiClient';
import type { Entity } from '../data/rows';

export interface PagedReadResult {
  pages: number;
  rows: number;
  // The number of matches the cloud reported, null when it gave none.
  count: number | null;
}

function bodyOf(res: ApiResponse): Entity | null {
  const body = res?.data as unknown;
  return body && typeof body === 'object' && !Array.isArray(body) ? (body as Entity) : null;
}

// A member of the answer's body: inside its `data` first, else beside it.
function member(res: ApiResponse, key: string): unknown {
  const body = bodyOf(res);
  if (!body) return undefined;
  const inner = body.data;
  if (inner && typeof inner === 'object' && !Array.isArray(inner) && key in (inner as object)) return (inner as Entity)[key];
  return body[key];
}

function rowsOf(res: ApiResponse, key: string): Entity[] {
  const list = member(res, key);
  if (!Array.isArray(list)) return [];
  return list.filter((x): x is Entity => !!x && typeof x === 'object' && !Array.isArray(x));
}

function countOf(res: ApiResponse): number | null {
  const raw = member(res, 'count');
  const n = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN;
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
}

function hasParam(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

export async function readCloudPages(
  path: string,
  params: Entity,
  key: string,
  onPage: (rows: Entity[], answer: ApiResponse) => Promise<void> | void,
  timeoutMs: number = HEALTH_PROBE_TIMEOUT_MS,
): Promise<PagedReadResult> {
  const first = await api.get(path, { params, timeout: timeoutMs });
  const firstRows = rowsOf(first, key);
  await onPage(firstRows, first);
  const count = countOf(first);
  const result: PagedReadResult = { pages: 1, rows: firstRows.length, count };
  // A caller that named a page wants that page only.
  if (hasParam(params.page) || count === null || firstRows.length === 0 || count <= firstRows.length) return result;
  const size = firstRows.length;
  const seen = new Set<string>();
  // Rows new to this read: a row met again (the list grew at its top while it paged, pushing it
  // onto the next page) does not count towards the cloud's count.
  const freshOf = (rows: Entity[]) => {
    let fresh = 0;
    for (const r of rows) {
      const id = hasParam(r.id) ? String(r.id) : null;
      if (id === null || seen.has(id)) continue;
      seen.add(id);
      fresh += 1;
    }
    return fresh;
  };
  let covered = freshOf(firstRows);
  let target = count;
  for (let page = 2; page <= Math.ceil(target / size) && covered < target; page++) {
    const answer = await api.get(path, { params: { ...params, page, limit: size }, timeout: timeoutMs });
    const rows = rowsOf(answer, key);
    const fresh = freshOf(rows);
    await onPage(rows, answer);
    result.pages = page;
    result.rows += rows.length;
    covered += fresh;
    target = countOf(answer) ?? target;
    // The list shrank since the first page, or the cloud does not page it: nothing more to come.
    if (fresh === 0) break;
  }
  return result;
}
