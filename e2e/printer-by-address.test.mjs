// A printer added by its address on the Printers tab, against the real till in browser mode and
// a private devcloud, with a capture printer on loopback (no scan could ever find it there). Bad
// addresses are refused with their reason; the test page comes out at the capture printer before
// Save is offered; the printer is saved in the branch profile, routed a department, and that
// department's ticket of a new order prints there.
import assert from 'node:assert/strict';
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { ARTIFACTS_DIR, until } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const SCREEN = '/dashboard/cashier/printer-settings';

let capture;
let flow;
let page;
let office;

const shot = (name) => saveShot(page, `printer-by-address-${name}`, { settle: true, small: true, fullPage: true });
const form = () => page.getByRole('group', { name: 'Add a printer by its address' });
const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);

// The quoted text runs of a printed job, as the capture printer's decoder lists them.
async function printedTexts(n) {
  const job = await capture.job(n);
  return [...job.listing.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
}

async function testAddress(typed) {
  await form().getByRole('textbox', { name: 'Address' }).fill(typed);
  await form().getByRole('button', { name: 'Test print' }).click();
}

before(async () => {
  capture = await startCapture({ label: 'by-address' });
  flow = await startTillFlow({
    realtime: true,
    prepare: async (cloud) => {
      office = await startBackOffice(cloud);
      await office.openShift('user-cashier');
    },
  });
  ({ page } = flow);
  await signIn(page, 'cashier', 'cashier123');
  await passShiftGate(page);
  await goInApp(page, SCREEN);
  await page.getByRole('heading', { level: 1, name: 'Printers' }).waitFor(WAIT);
});

after(async () => {
  await flow?.stop();
  await capture?.stop();
});

test('bad addresses are refused with their reason, and nothing is sent', async () => {
  const cases = [
    ['tcp://', 'The address has no host: write it as tcp://192.168.1.50 or tcp://192.168.1.50:9100'],
    ['tcp://127.0.0.1:99999', '"99999" is not a port number: use 1 to 65535 (printers listen on 9100)'],
    ['usb:///etc/passwd', 'A USB printer is named by its device under /dev, e.g. /dev/usb/lp0'],
    ['usb://', 'The address has no device path: write it as usb:///dev/usb/lp0'],
    ['ipp://192.168.1.50/ipp/print', 'ipp:// printers cannot be added here: use tcp://, a USB device such as /dev/usb/lp0, or a print queue of this PC'],
  ];
  for (const [typed, reason] of cases) {
    await testAddress(typed);
    await form().getByRole('alert').filter({ hasText: reason }).waitFor(WAIT);
    assert.equal(await form().getByRole('button', { name: 'Save' }).isDisabled(), true, `${typed}: Save stays off`);
  }
  await shot('refused');
  assert.equal(capture.count(), 0);
});

test('the test page comes out at the address before the printer is saved in the branch profile', async () => {
  assert.equal(await form().getByRole('button', { name: 'Save' }).isDisabled(), true);
  await testAddress(capture.address);
  await toast(`Test print sent to "127.0.0.1:${capture.port}" ✓`);
  const [job] = await capture.waitForPrinted(1);
  const texts = await printedTexts(job.n);
  assert.ok(texts.includes('PRINTER TEST') && texts.includes(`Printer: 127.0.0.1:${capture.port}`), texts.join(' | '));

  await form().getByRole('textbox', { name: 'Name' }).fill('Office');
  await form().getByRole('button', { name: 'Save' }).click();
  // Loopback has no neighbour entry: the printer is known by its address alone.
  await toast('MAC address not readable');
  await toast('"Office" saved — choose it for departments in the Departments tab');
  const card = page.getByRole('group', { name: 'Office', exact: true });
  await card.getByText('By address', { exact: true }).waitFor(WAIT);
  await card.getByText(`Network · 127.0.0.1:${capture.port}`).waitFor(WAIT);
  await shot('saved');

  const branch = async () => (await flow.cloud.api('GET', '/settings/system/printer-profile', { token: office.token })).body?.data?.printer_profile;
  await until(async () => (await branch())?.printers?.length === 1, 'the branch profile to hold the printer');
  const [saved] = (await branch()).printers;
  assert.deepEqual([saved.label, saved.transport, saved.address, saved.match], ['Office', 'tcp', capture.address, { ip: '127.0.0.1', port: capture.port }]);
});

test('a department routed to it prints its ticket of a new order there', async () => {
  await page.getByRole('tab', { name: 'Departments' }).click();
  await page.getByRole('combobox', { name: 'Printer for Food' }).click();
  await page.getByRole('option', { name: /Office/ }).click();
  await until(
    async () => (await page.evaluate(() => localStorage.getItem('app_printer_department_map') ?? '')).includes('profile:'),
    'Food routed to Office',
  );
  const before = capture.printed().length;
  const order = await office.putOrder(newOrder({ table: 4, items: [orderLine(MENU.shiro)] }));
  await office.emit('new_order', { order });
  const printed = await capture.waitForPrinted(before + 1, 60_000);
  const ticket = await capture.job(printed.at(-1).n);
  assert.ok(ticket.layout.some((l) => l.startsWith('raster 576x')), ticket.layout.join(', '));
  assert.equal(ticket.layout.at(-1), 'partial cut');
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  await copyFile(ticket.ticketFile, path.join(ARTIFACTS_DIR, 'printer-by-address-ticket.png'));
  assert.deepEqual(flow.pageErrors, []);
});
