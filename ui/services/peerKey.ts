// The branch key that signs the peer calls between this branch's tills. The cloud hands it out
// with every device-control answer; it is stored as received and passed on to the LAN hub, which
// keeps it too (in its own folder, readable by the till alone) so that it signs from its start.
// The till's code goes with it: the hub names it to the other tills. The key is a secret: it is
// never logged.
import { invoke, isDesktopShell } from '../platform/native';
import { pageStorage } from '../platform/page';
import { getTillCode } from './crossTill';

export const PEER_KEY_KEY = 'pos_peer_key';

// At least 16 bytes written in hexadecimal. An odd count of digits is refused too: the hub reads
// the text as whole bytes and would drop the branch key for such a value.
const PEER_KEY_RE = /^(?:[0-9a-fA-F]{2}){16,}$/;

const storage = pageStorage;

export function isPeerKey(value: unknown): value is string {
  return typeof value === 'string' && PEER_KEY_RE.test(value);
}

export function getStoredPeerKey(): string | null {
  try {
    const v = storage()?.getItem(PEER_KEY_KEY) ?? null;
    return v !== null && v !== '' ? v : null;
  } catch {
    return null;
  }
}

let sentCode: string | null = null;

async function sendToHub(key: string): Promise<void> {
  if (!isDesktopShell()) return;
  const tillCode = getTillCode();
  try {
    await invoke('lan_set_peer_key', tillCode ? { key, tillCode } : { key });
    sentCode = tillCode;
  } catch {
    // the hub is not running; the next start hands the stored key over again
  }
}

// A malformed or missing value keeps the stored key; an unchanged key is not sent again (unless
// the till's code changed since it went).
export async function setPeerKey(value: unknown): Promise<void> {
  const stored = getStoredPeerKey();
  if (!isPeerKey(value) || stored === value) {
    const code = getTillCode();
    if (stored !== null && code !== null && code !== sentCode) await sendToHub(stored);
    return;
  }
  try {
    storage()?.setItem(PEER_KEY_KEY, value);
  } catch {
    // not stored: the hub still gets it for this run
  }
  await sendToHub(value);
}

// The hub forgets the key when the app stops; this hands it the stored one again.
export async function resendPeerKey(): Promise<void> {
  const key = getStoredPeerKey();
  if (key === null) return;
  await sendToHub(key);
}
