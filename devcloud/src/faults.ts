// Scriptable faults: the stand-in can play a cloud that is down (connections dropped), that
// hangs (no answer ever), that does the work and then drops the connection instead of
// answering (`drop`: the till cannot tell whether it landed), that holds requests until a test releases them (then answers them as
// usual), or that answers a given status on a given route, for a number of requests or until
// cleared. The admin routes (/__dev/...) are never faulted.
import { HttpError, isObject } from './http.ts';

export type FaultMode = 'down' | 'hang' | 'hold' | 'status' | 'drop';

export interface Fault {
  id: number;
  mode: FaultMode;
  // '*' or a method; a fault without one leaves CORS preflights alone.
  method: string | null;
  // Path pattern: '*' stands for any text within one segment, a final '**' for the rest.
  path: string | null;
  status: number;
  body: unknown;
  // Requests left before the fault clears itself; null: until cleared.
  times: number | null;
  hits: number;
}

function patternRegex(pattern: string): RegExp {
  let src = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '*' && pattern[i + 1] === '*') {
      src += '.*';
      i++;
    } else if (c === '*') src += '[^/]*';
    else src += c.replace(/[.+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${src}/?$`);
}

export class Faults {
  private list: Fault[] = [];
  private nextId = 1;

  add(input: unknown): Fault {
    if (!isObject(input)) throw new HttpError(400, 'A fault is an object');
    const mode = input.mode ?? (input.status !== undefined ? 'status' : undefined);
    if (mode !== 'down' && mode !== 'hang' && mode !== 'hold' && mode !== 'status' && mode !== 'drop') {
      throw new HttpError(400, 'mode must be "down", "hang", "hold", "drop" or "status"');
    }
    const method = input.method === undefined || input.method === null ? null : String(input.method).toUpperCase();
    const path = input.path === undefined || input.path === null ? null : String(input.path);
    if (path !== null && !path.startsWith('/')) throw new HttpError(400, 'path must start with "/"');
    const status = mode === 'status' ? Number(input.status) : 0;
    if (mode === 'status' && !(Number.isInteger(status) && status >= 200 && status <= 599)) {
      throw new HttpError(400, 'status must be an HTTP status from 200 to 599');
    }
    const times = input.times === undefined || input.times === null ? null : Number(input.times);
    if (times !== null && !(Number.isInteger(times) && times > 0)) throw new HttpError(400, 'times must be a whole number above 0');
    const body =
      input.body !== undefined ? input.body : { status: 'error', message: `Injected fault: status ${status}` };
    const fault: Fault = { id: this.nextId++, mode, method, path, status, body, times, hits: 0 };
    this.list.push(fault);
    return fault;
  }

  // The fault that takes this request, counting it.
  take(method: string, path: string): Fault | null {
    for (const f of this.list) {
      if (f.method === null ? method === 'OPTIONS' && f.mode !== 'down' && f.mode !== 'drop' : f.method !== '*' && f.method !== method) continue;
      if (f.path !== null && !patternRegex(f.path).test(path)) continue;
      f.hits++;
      if (f.times !== null && --f.times <= 0) this.list = this.list.filter((x) => x !== f);
      return f;
    }
    return null;
  }

  all(): Fault[] {
    return [...this.list];
  }

  clear(): void {
    this.list = [];
  }
}
