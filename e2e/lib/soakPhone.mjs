// One waiter phone request from inside a till's namespace (the hub listens on the till's own link
// only): `node soakPhone.mjs '<json>'` with {host, port, tls, deviceId, deviceToken, userId, pin,
// order, timeoutMs}; signs in (pairing the first time) and sends the order once. Prints one JSON
// line: {deviceToken, status, body} or {error, code} when no answer came.
import { phoneClient } from './phone.mjs';

const ask = JSON.parse(process.argv[2] ?? '{}');
const phone = phoneClient({ port: ask.port, tls: ask.tls, host: ask.host, deviceId: ask.deviceId, name: 'Soak phone' });
if (ask.deviceToken) phone.deviceToken = ask.deviceToken;
const timeoutMs = ask.timeoutMs ?? 15_000;
const out = { stage: 'login' };
try {
  const login = await phone.request('POST', '/v1/login', {
    auth: 'none',
    headers: { 'x-device-id': phone.deviceId, ...(phone.deviceToken ? { 'x-device-token': phone.deviceToken } : {}) },
    body: { user_id: ask.userId, pin: ask.pin, device: { id: phone.deviceId, name: phone.name, platform: 'android' } },
    timeoutMs,
  });
  if (login.status !== 200) {
    Object.assign(out, { status: login.status, body: login.body });
  } else {
    phone.sessionToken = login.body.session_token;
    out.deviceToken = login.body.device_token ?? phone.deviceToken;
    out.stage = 'order';
    const r = await phone.request('POST', '/v1/orders', { body: ask.order, timeoutMs });
    Object.assign(out, { status: r.status, body: r.body });
  }
} catch (e) {
  // Refused before anything was sent is not the same as no answer after sending.
  Object.assign(out, { error: String(e?.message ?? e), code: e?.code ?? null });
} finally {
  phone.close();
}
process.stdout.write(`${JSON.stringify(out)}\n`);
