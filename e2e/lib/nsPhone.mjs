// A waiter phone run inside a network namespace of a flow (`ip netns exec`): it signs in at a
// till's hub with a waiter PIN and places one order, then prints the hub's answer as one JSON line.
// The flow starts it with NS_PHONE = {host, port, tls, deviceId, user, pin, body}.
import { phoneClient } from './phone.mjs';

const { host, port, tls, deviceId, user, pin, body } = JSON.parse(process.env.NS_PHONE ?? '{}');
const phone = phoneClient({ host, port, tls, deviceId });
const login = await phone.login(user, pin);
if (login.status !== 200) {
  console.log(JSON.stringify({ status: login.status, body: login.body, step: 'login' }));
} else {
  const r = await phone.request('POST', '/v1/orders', { body });
  console.log(JSON.stringify({ status: r.status, body: r.body, step: 'order' }));
}
