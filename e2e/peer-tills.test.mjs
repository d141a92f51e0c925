// The tills of one branch selling together on a LAN of the test's own: each till in a network
// namespace of its own, joined by a bridge in another, its UI in a chromium inside its namespace,
// and one devcloud on the host's loopback that hands out the till codes and the branch key. The
// tills find each other and prove the key; then the cloud goes away and they keep selling.
// Every namespace is removed afterwards, also when the flow fails.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { branchLanSkipReason, buildBranchLan, startBranchTill, untilPeersListed } from './lib/branchLan.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { leftoverNamespaces } from './lib/netnsLab.mjs';

const PREFIX = 'tpeer';
const CASHIER = { username: 'cashier', password: 'cashier123' };
const skip = branchLanSkipReason();
if (skip) console.warn(`# SKIPPED peer-tills: ${skip}`);

describe('tills of one branch on their own LAN', { skip: skip ?? false, concurrency: 1 }, () => {
  const peerKey = randomBytes(32).toString('hex');
  let cloud;
  let lan;
  let a;
  let b;

  const shot = (t, name) => saveShot(t.page, `peer-tills-${t.role}-${name}`, { settle: true });

  before(async () => {
    cloud = await startDevcloud();
    lan = buildBranchLan(PREFIX, ['a', 'b']);
    a = await startBranchTill(lan, 'a', { cloud, tillCode: 'A', peerKey });
    b = await startBranchTill(lan, 'b', { cloud, tillCode: 'B', peerKey });
    for (const t of [a, b]) {
      await signIn(t.page, CASHIER.username, CASHIER.password);
      await passShiftGate(t.page);
    }
  });

  after(async () => {
    if (process.exitCode) {
      for (const t of [a, b].filter(Boolean)) {
        console.error(`till ${t.role} page console:\n${t.consoleLines.slice(-40).join('\n')}\ntill log:\n${t.till?.stderr().slice(-3000)}`);
      }
    }
    await lan?.close();
    await cloud?.stop();
    assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
  });

  test('each till lists the other once it has proven the branch key', async () => {
    assert.notEqual(a.serverId, b.serverId);
    // Each hub serves on its own link, not on loopback.
    for (const t of [a, b]) assert.match(t.till.stderr(), new RegExp(`\\[lan\\] waiter server listening on \\w+://${t.ip.replaceAll('.', '\\.')}:`));
    await untilPeersListed([a, b]);
    const [seenByA] = await a.call('lan_peers');
    assert.equal(seenByA.server_id, b.serverId);
    assert.deepEqual(seenByA.addrs, [b.ip]);
    const [seenByB] = await b.call('lan_peers');
    assert.deepEqual(seenByB.addrs, [a.ip]);
    await shot(a, 'home');
  });
});
