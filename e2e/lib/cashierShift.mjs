// The shift gate as a cashier meets it after signing in: while the branch uses shifts and the
// cashier has none open, the start screen stands in front of every cashier screen until the
// shift is accepted.
import { randomUUID } from 'node:crypto';
import { enrollDevice, goInApp, signIn } from './adminPage.mjs';

const WAIT = { timeout: 30_000 };

export const START_HEADING = 'Accept your shift';
export const HOME_HEADING = 'Cashier Dashboard';

export function startScreen(page) {
  return page.getByRole('heading', { name: START_HEADING, exact: true });
}

export function cashierHome(page) {
  return page.getByRole('heading', { name: HOME_HEADING, exact: true });
}

// Accepts the shift on the start screen (its main button reads "Accept shift", or "Accept shift &
// pending orders" when orders were handed over) and waits until the gate lets the cashier through.
export async function acceptShift(page, { note, wait = WAIT } = {}) {
  await startScreen(page).waitFor(wait);
  if (note !== undefined) await page.getByPlaceholder('Anything the owner should know about the handover').fill(note);
  await page.getByRole('button', { name: /^Accept shift/ }).click();
  try {
    await startScreen(page).waitFor({ ...wait, state: 'detached' });
  } catch (e) {
    const screenText = await page.locator('body').innerText().catch(() => '');
    throw new Error(`the shift did not open (${e.message}); the screen read: ${screenText.replace(/\s+/g, ' ').slice(0, 600)}`);
  }
}

// After a cashier's sign-in: accepts the shift when the start screen shows, then waits for
// `screen` (the cashier home by default). A till whose shift is already open, or a branch
// without shifts, goes straight through.
export async function passShiftGate(page, { screen = cashierHome(page), wait = WAIT } = {}) {
  const start = startScreen(page);
  await start.or(screen).first().waitFor(wait);
  if (await start.isVisible()) await acceptShift(page, { wait });
  await screen.waitFor(wait);
}

// Opens a cashier's shift in the cloud as another till of the branch would (`token`: a device of
// the branch), so the cashier's next sign-in on any till finds it open and goes straight through
// the gate; answers the shift.
export async function openShiftInCloud(cloud, token, cashierId = 'user-cashier') {
  const r = await cloud.api('POST', '/shifts/open', { token, body: { id: randomUUID(), cashier_id: cashierId } });
  if (r.status >= 300) throw new Error(`shift open: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body.data.shift;
}

// A cashier's screen as a cashier reaches it on a fresh device: enrolled, signed in, past the
// shift gate, then the link followed inside the app.
export async function openCashierPage(page, till, cloud, route, heading, { wait = WAIT } = {}) {
  await enrollDevice(page, till, cloud);
  await signIn(page, 'cashier', 'cashier123');
  await passShiftGate(page);
  await goInApp(page, route);
  await page.getByRole('heading', { level: 1, name: heading }).waitFor(wait);
}
