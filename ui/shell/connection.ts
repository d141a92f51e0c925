// The connection probe the sign-in and enrollment screens run. The sync engine installs its own
// probe (which keeps the application's online flag) through `setConnectionProbe`; until then a
// plain health probe stands in.
import { api, HEALTH_PROBE_TIMEOUT_MS } from '../data/apiClient';
import type { ConnectionReading } from '../data/onlineState';

export type { ConnectionReading };

// A probe answers the online flag alone, or the flag with whether the cloud answered this probe.
export type ConnectionProbe = () => Promise<boolean | ConnectionReading>;

// Asks the cloud whatever the browser's online flag says (a shop LAN may reach it without internet).
async function healthProbe(): Promise<boolean> {
  try {
    const res = await api.get('/health', { timeout: HEALTH_PROBE_TIMEOUT_MS });
    const body = res.data as { status?: unknown } | undefined;
    return res.status === 200 || body?.status === 'success';
  } catch {
    return false;
  }
}

let probe: ConnectionProbe = healthProbe;

export function setConnectionProbe(next: ConnectionProbe | null): void {
  probe = next ?? healthProbe;
}

export async function readConnection(): Promise<ConnectionReading> {
  try {
    const r = await probe();
    return typeof r === 'boolean' ? { reachable: r, online: r } : { reachable: !!r?.reachable, online: !!r?.online };
  } catch {
    return { reachable: false, online: false };
  }
}
