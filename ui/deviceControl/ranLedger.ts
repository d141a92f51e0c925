// The commands this till has started, kept across restarts so that none runs twice. An entry is
// written before its command runs ({id}) and completed with the outcome once its result is known
// ({id, ok, result}); an entry left without an outcome means the app stopped half-way. Older
// versions kept plain ids, which read as started with an unknown outcome.
import { readStoredJson } from './storedJson';

export const REMOTE_COMMANDS_RAN_KEY = 'device_remote_commands_ran_v1';
export const RAN_LEDGER_LIMIT = 300;

export interface CommandResult {
  message: string;
  [member: string]: unknown;
}

export interface CommandOutcome {
  ok: boolean;
  result: CommandResult;
}

export interface RanEntry {
  id: string;
  // null: started, but no outcome was recorded.
  outcome: CommandOutcome | null;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function entryFrom(raw: unknown): RanEntry | null {
  if (typeof raw === 'string') return raw === '' ? null : { id: raw, outcome: null };
  if (typeof raw === 'number' && Number.isFinite(raw)) return { id: String(raw), outcome: null };
  if (!isRecord(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
  if (typeof raw.ok !== 'boolean' || !isRecord(raw.result)) return { id: raw.id, outcome: null };
  const message = typeof raw.result.message === 'string' ? raw.result.message : '';
  return { id: raw.id, outcome: { ok: raw.ok, result: { ...raw.result, message } } };
}

function load(): RanEntry[] {
  const stored = readStoredJson<unknown>(REMOTE_COMMANDS_RAN_KEY, []);
  if (!Array.isArray(stored)) return [];
  const out: RanEntry[] = [];
  for (const raw of stored) {
    const e = entryFrom(raw);
    if (!e) continue;
    const at = out.findIndex((x) => x.id === e.id);
    if (at >= 0) out.splice(at, 1);
    out.push(e);
  }
  return out.slice(-RAN_LEDGER_LIMIT);
}

const ledger: RanEntry[] = load();

function save(): void {
  const stored = ledger.map((e) => (e.outcome ? { id: e.id, ok: e.outcome.ok, result: e.outcome.result } : { id: e.id }));
  try {
    localStorage.setItem(REMOTE_COMMANDS_RAN_KEY, JSON.stringify(stored));
  } catch {
    // the list in memory still holds for this page
  }
}

export function hasRunRemoteCommand(id: string): boolean {
  return ledger.some((e) => e.id === id);
}

export function ranEntry(id: string): RanEntry | null {
  const e = ledger.find((x) => x.id === id);
  return e ? { id: e.id, outcome: e.outcome } : null;
}

// Marks a command as started: written before it runs.
export function rememberRemoteCommand(id: string): void {
  const at = ledger.findIndex((e) => e.id === id);
  if (at >= 0) ledger.splice(at, 1);
  ledger.push({ id, outcome: null });
  if (ledger.length > RAN_LEDGER_LIMIT) ledger.splice(0, ledger.length - RAN_LEDGER_LIMIT);
  save();
}

// Completes the entry with what the command's result said; a later result replaces an earlier one.
export function recordRemoteCommandOutcome(id: string, ok: boolean, result: CommandResult): void {
  const e = ledger.find((x) => x.id === id);
  if (!e) {
    rememberRemoteCommand(id);
    return recordRemoteCommandOutcome(id, ok, result);
  }
  e.outcome = { ok, result: { ...result } };
  save();
}

export function ranLedgerIds(): string[] {
  return ledger.map((e) => e.id);
}
