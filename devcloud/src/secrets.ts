// Tokens and their stored form: only SHA-256 hashes of tokens are kept, and logs show a short
// fingerprint of a secret, never the secret.
import { createHash, randomBytes, randomUUID } from 'node:crypto';

export function newToken(): string {
  return randomBytes(32).toString('hex');
}

export function newId(): string {
  return randomUUID();
}

export function tokenHash(token: string): string {
  return createHash('sha256').update(token, 'utf8').digest('hex');
}

// What the request log shows in place of a secret: enough to tell two values apart.
export function fingerprint(value: string): string {
  return `sha256:${tokenHash(value).slice(0, 16)}`;
}

export const BCRYPT_HASH = /^\$2[aby]\$\d{2}\$[./A-Za-z0-9]{53}$/;
