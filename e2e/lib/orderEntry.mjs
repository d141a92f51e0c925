// The cashier's order entry as a person works it: "Add Order" in the rail, a waiter (or a delivery)
// on the select-waiter page, then the menu tiles, the table controls and the cart.
const WAIT = { timeout: 30_000 };

const escaped = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export const rail = (page) => page.getByRole('navigation', { name: 'Cashier navigation' });
export const orderEntryHeading = (page) => page.getByRole('heading', { level: 1, name: 'Create Order', exact: true });
/** The same page adding items to an order: titled by the order ("Add to Order #12"). */
export const addItemsHeading = (page) => page.getByRole('heading', { level: 1, name: /^Add to Order / });
export const selectWaiterHeading = (page) => page.getByRole('heading', { level: 1, name: 'Select Waiter', exact: true });
export const cartPanel = (page) => page.getByRole('region', { name: 'Order Summary' });
export const cartLine = (page, name) => cartPanel(page).getByRole('listitem', { name, exact: true });

/** A menu tile by the item's name (the whole tile is its add button). */
export function menuTile(page, name) {
  return page.getByRole('list', { name: 'Menu items' }).getByRole('button').filter({ hasText: new RegExp(`^${escaped(name)}`) });
}

/** "Add Order" from the rail, to the select-waiter page. */
export async function openSelectWaiter(page, wait = WAIT) {
  await rail(page).getByTitle('Add Order', { exact: true }).click();
  await selectWaiterHeading(page).waitFor(wait);
}

/** "Add Order", then the waiter's card: the order-entry page for that waiter. */
export async function openOrderEntryFor(page, waiterName, wait = WAIT) {
  await openSelectWaiter(page, wait);
  await page.getByRole('list', { name: 'Waiters' }).getByRole('button').filter({ hasText: waiterName }).click();
  await orderEntryHeading(page).waitFor(wait);
  await page.getByRole('list', { name: 'Menu items' }).waitFor(wait);
}

// The table controls sit beside the search, in reach without opening the filters.
async function tableControls(page) {
  const takeAway = page.getByRole('region', { name: 'Menu filters' }).getByRole('group', { name: 'Table' }).getByRole('button', { name: 'Take Away', exact: true });
  await takeAway.waitFor(WAIT);
  return takeAway;
}

export async function chooseTable(page, number) {
  await tableControls(page);
  await page.getByRole('region', { name: 'Menu filters' }).getByRole('button', { name: /^Select table/ }).click();
  const popup = page.getByRole('dialog').filter({ hasText: 'Dining tables' });
  await popup.getByRole('button', { name: String(number), exact: true }).click();
  await popup.waitFor({ state: 'detached', ...WAIT });
  await cartPanel(page).getByText(`Table #${number}`, { exact: true }).waitFor(WAIT);
}

export async function chooseTakeAway(page) {
  await (await tableControls(page)).click();
  await cartPanel(page).getByText('Take Away', { exact: true }).waitFor(WAIT);
}

/** Taps a tile `times` times, waiting each time for the cart line to show the new quantity. */
export async function addItem(page, name, times = 1) {
  const line = cartLine(page, name);
  for (let i = 0; i < times; i++) {
    const before = (await line.count()) ? Number(await line.getByLabel('Quantity', { exact: true }).innerText()) : 0;
    await menuTile(page, name).click();
    await line.getByLabel('Quantity', { exact: true }).filter({ hasText: new RegExp(`^${before + 1}$`) }).waitFor(WAIT);
  }
}
