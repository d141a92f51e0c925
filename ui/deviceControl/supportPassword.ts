// The password a remote-support set-up gives RustDesk. No copy stays on the till: it goes to the
// native set-up and to the cloud only.
import { deviceControlEnvironment } from './environment';

// Capitals without I and O, small letters without l and o, digits 2 to 9: nothing a person
// reading it out over the phone could mix up.
export const SUPPORT_PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789';
export const SUPPORT_PASSWORD_LENGTH = 20;

// Each random byte modulo the alphabet's 56 letters picks one, as passwords have always been made
// here. The first 32 letters come up a little more often (5/256 against 4/256), which costs well
// under a bit over 20 letters: they still carry over 115 bits.
export function generateSupportPassword(length = SUPPORT_PASSWORD_LENGTH): string {
  const bytes = deviceControlEnvironment().getRandomValues(new Uint8Array(length));
  let out = '';
  for (const b of bytes) out += SUPPORT_PASSWORD_ALPHABET[b % SUPPORT_PASSWORD_ALPHABET.length];
  return out;
}
