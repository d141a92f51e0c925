// A fresh till in browser mode enrolled with the flow's devcloud, an administrator signed in, and
// one back-office page opened the way a link inside the app would open it.
const WAIT = { timeout: 60_000 };

export async function openAdminPage(page, till, cloud, route, heading, { username = 'admin', password = 'admin123' } = {}) {
  await page.goto(till.url);
  await page.getByPlaceholder('e.g. A1B2C3D4E5F6').fill(cloud.demo.enrollment_code);
  await page.getByRole('button', { name: 'Enroll device' }).click();
  await page.getByText('Welcome back').waitFor(WAIT);
  await page.getByPlaceholder('Enter your username').fill(username);
  await page.getByPlaceholder('Enter your password').fill(password);
  await page.getByRole('button', { name: /Sign In/ }).click();
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  await page.evaluate((to) => {
    history.pushState(null, '', to);
    dispatchEvent(new PopStateEvent('popstate'));
  }, route);
  await page.getByRole('heading', { level: 1, name: heading }).waitFor(WAIT);
}
