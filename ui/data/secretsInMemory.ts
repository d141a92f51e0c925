// The device token as held in memory, for redaction only (kept apart so the redaction helpers
// need no import of the enrollment module).
let token: string | null = null;

export function setDeviceTokenForRedaction(value: string | null): void {
  token = value && value.length >= 8 ? value : null;
}

export function getDeviceTokenForRedaction(): string | null {
  return token;
}
