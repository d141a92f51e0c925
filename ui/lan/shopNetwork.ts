// The shop's network as the till keeps it: which of this computer's interfaces serve phones,
// other tills, mDNS and printer scans. Read and chosen through the hub's commands; screens that
// show it hear of a new choice at once.
import { invoke } from '../platform/native';

export interface ShopInterface {
  name: string;
  addresses: string[];
  up: boolean;
  chosen: boolean;
}

export interface ShopNetworkSetting {
  chosen: boolean;
  interfaces: string[];
  fixedByEnvironment: boolean;
  environment: { interfaces: string | null; bind: string | null };
  // where the hub listens that a phone can reach (loopback left out)
  addresses: string[];
  shopNetwork: boolean;
}

export interface ShopNetwork {
  setting: ShopNetworkSetting;
  available: ShopInterface[];
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : []);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

// The hub's answers are outside input: odd members read as their empty form.
export function toShopNetworkSetting(raw: unknown): ShopNetworkSetting | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const s = raw as Record<string, unknown>;
  const env = s.environment && typeof s.environment === 'object' ? (s.environment as Record<string, unknown>) : {};
  return {
    chosen: s.chosen === true,
    interfaces: texts(s.interfaces),
    fixedByEnvironment: s.fixed_by_environment === true,
    environment: { interfaces: textOrNull(env.TILL_LAN_INTERFACES), bind: textOrNull(env.TILL_LAN_BIND) },
    addresses: texts(s.addresses),
    shopNetwork: s.shop_network === true,
  };
}

export function toShopInterfaces(raw: unknown): ShopInterface[] {
  if (!Array.isArray(raw)) return [];
  const out: ShopInterface[] = [];
  for (const entry of raw) {
    if (!entry || typeof entry !== 'object') continue;
    const r = entry as Record<string, unknown>;
    if (typeof r.name !== 'string' || r.name === '') continue;
    const addresses = texts(r.addresses);
    if (addresses.length === 0) continue;
    out.push({ name: r.name, addresses, up: r.up === true, chosen: r.chosen === true });
  }
  return out;
}

// The sentence that says how the environment fixes the network.
export function environmentLine(setting: ShopNetworkSetting): string {
  const parts: string[] = [];
  if (setting.environment.interfaces !== null) parts.push(`TILL_LAN_INTERFACES=${setting.environment.interfaces || '(empty)'}`);
  if (setting.environment.bind !== null) parts.push(`TILL_LAN_BIND=${setting.environment.bind || '(empty)'}`);
  return `The network is fixed by the environment (${parts.join(', ')}), so it cannot be chosen here.`;
}

export function interfaceLabel(i: ShopInterface): string {
  return `${i.name} · ${i.addresses.join(', ')}`;
}

// Someone should choose: nothing chosen, nothing fixed, and this computer is on a private network.
export function needsChoice(n: ShopNetwork | null): boolean {
  return !!n && !n.setting.fixedByEnvironment && !n.setting.chosen && n.available.length > 0;
}

type Listener = (n: ShopNetwork) => void;
const listeners = new Set<Listener>();

export function subscribeShopNetwork(fn: Listener): () => void {
  listeners.add(fn);
  return () => void listeners.delete(fn);
}

export async function loadShopNetwork(): Promise<ShopNetwork | null> {
  const [rawSetting, rawInterfaces] = await Promise.all([invoke<unknown>('lan_network'), invoke<unknown>('lan_network_interfaces')]);
  const setting = toShopNetworkSetting(rawSetting);
  return setting ? { setting, available: toShopInterfaces(rawInterfaces) } : null;
}

// Takes effect at once: the till listens there when this resolves. Rejects with the till's reason.
export async function chooseShopNetwork(names: string[]): Promise<ShopNetwork | null> {
  await invoke('lan_set_network', { interfaces: names });
  const next = await loadShopNetwork();
  if (next) for (const fn of [...listeners]) fn(next);
  return next;
}
