// The till's own screens as a person goes through them: enrolling the device, signing in and out,
// following a link inside the app; and one back-office page opened that way for an administrator.
const WAIT = { timeout: 30_000 };

export async function enrollDevice(page, till, cloud, wait = WAIT) {
  await page.goto(till.url);
  await page.getByRole('heading', { name: 'Set up this device' }).waitFor(wait);
  await page.getByPlaceholder('e.g. A1B2C3D4E5F6').fill(cloud.demo.enrollment_code);
  await page.getByRole('button', { name: 'Enroll device' }).click();
  await page.getByText('Welcome back').waitFor(wait);
}

export async function signIn(page, username, password) {
  await page.getByPlaceholder('Enter your username').fill(username);
  await page.getByPlaceholder('Enter your password').fill(password);
  await page.getByRole('button', { name: /Sign In/ }).click();
}

export async function signOut(page, fullName, wait = WAIT) {
  await page.getByRole('button', { name: `${fullName} menu` }).click();
  await page.getByRole('menuitem', { name: 'Logout' }).click();
  await page.getByText('Welcome back').waitFor(wait);
}

// Inside the single-page app, as a link would go, so the session in memory stays.
export async function goInApp(page, to) {
  await page.evaluate((p) => {
    history.pushState(null, '', p);
    dispatchEvent(new PopStateEvent('popstate'));
  }, to);
}

export async function openAdminPage(page, till, cloud, route, heading, { username = 'admin', password = 'admin123' } = {}) {
  const wait = { timeout: 60_000 };
  await enrollDevice(page, till, cloud, wait);
  await signIn(page, username, password);
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(wait);
  await goInApp(page, route);
  await page.getByRole('heading', { level: 1, name: heading }).waitFor(wait);
}
