// Demo data: one business with one branch, an enrollment code, four staff accounts, payment
// methods, tables and a small menu. Seeded into an empty database and again on /__dev/reset.
import type { Store } from './db.ts';
import { TABLES } from './db.ts';
import { seedSettings } from './seedSettings.ts';
import { hashSecret } from './users.ts';
import { seedOps } from './opsSeed.ts';
import { seedStock } from './stock.ts';

export const DEMO = {
  business: { id: 'biz-demo', name: 'Kavrel Demo Café' },
  branch: { id: 'branch-bole', name: 'Bole Branch' },
  enrollmentCode: process.env.DEVCLOUD_ENROLLMENT_CODE?.trim().toUpperCase() || 'DEMO-TILL-2025',
  users: [
    { id: 'user-admin', username: 'admin', full_name: 'Selam Bekele', role: 'admin', password: 'admin123', pin: '1111' },
    { id: 'user-cashier', username: 'cashier', full_name: 'Dawit Haile', role: 'cashier', password: 'cashier123', pin: '2222' },
    { id: 'user-abebe', username: 'abebe', full_name: 'Abebe Kebede', role: 'cafe_waiter', password: 'waiter123', pin: '3333' },
    { id: 'user-sara', username: 'sara', full_name: 'Sara Tadesse', role: 'waiter', password: 'waiter123', pin: '4444' },
  ],
} as const;

const PAYMENT_METHODS = [
  { id: 'pm-cash', name: 'cash', display_name: 'Cash', icon: 'banknote', description: 'Cash at the counter' },
  { id: 'pm-telebirr', name: 'telebirr', display_name: 'Telebirr', icon: 'smartphone', description: 'Telebirr mobile money' },
  { id: 'pm-cbe', name: 'cbe', display_name: 'CBE Birr', icon: 'landmark', description: 'Commercial Bank of Ethiopia transfer' },
];

const MAIN_CATEGORIES = [
  { id: 'mc-drinks', name: 'Drinks', slug: 'drinks', display_order: 1 },
  { id: 'mc-food', name: 'Food', slug: 'food', display_order: 2 },
];

const CATEGORIES = [
  { id: 'cat-hot', name: 'Hot Drinks', slug: 'hot-drinks', main_category_id: 'mc-drinks', display_order: 1, type: 'drink' },
  { id: 'cat-juice', name: 'Juices', slug: 'juices', main_category_id: 'mc-drinks', display_order: 2, type: 'drink' },
  { id: 'cat-breakfast', name: 'Breakfast', slug: 'breakfast', main_category_id: 'mc-food', display_order: 3, type: 'food' },
  { id: 'cat-mains', name: 'Main Dishes', slug: 'main-dishes', main_category_id: 'mc-food', display_order: 4, type: 'food' },
];

const MENU_ITEMS: [string, string, string, number, number][] = [
  ['item-macchiato', 'Macchiato', 'cat-hot', 45, 3],
  ['item-espresso', 'Espresso', 'cat-hot', 35, 2],
  ['item-tea', 'Spiced Tea', 'cat-hot', 25, 2],
  ['item-avocado', 'Avocado Juice', 'cat-juice', 90, 5],
  ['item-firfir', 'Firfir', 'cat-breakfast', 120, 10],
  ['item-chechebsa', 'Chechebsa', 'cat-breakfast', 130, 10],
  ['item-shiro', 'Shiro Tegabino', 'cat-mains', 150, 15],
  ['item-tibs', 'Beef Tibs', 'cat-mains', 280, 20],
];

// bcrypt is slow on purpose, and every devcloud a test starts seeds a new database: the demo
// secrets come hashed (with hashSecret's cost). Keyed by user, kind and secret, so a demo secret
// that changes (or DEMO edited) is hashed anew rather than given a stale hash.
const DEMO_HASHES: Record<string, string> = {
  'user-admin:password:admin123': '$2b$10$0XtQR8j/uhLAnVU0fwfa4ehJ4TGjPrpCsfQtUDZdUOAapa1DkWcyW',
  'user-admin:pin:1111': '$2b$10$kOTBKYtFTUylfezDqjV3fuFxQyGlTp8uOask.a4UDfhLDziw4mR6.',
  'user-cashier:password:cashier123': '$2b$10$WlJ4/z.FdLViag/2jSRZteq/wSp.rzT97MeJX.Uk2YH7hJ6WsMg..',
  'user-cashier:pin:2222': '$2b$10$Lq79niwvqRFGZXN0RiAUTuGYezpxGNrz/9dXqmx92N5EE66FfzA6u',
  'user-abebe:password:waiter123': '$2b$10$vSeCLmxFek41qjembZNaTeDA6JUqwRXJkaDxC/mHe4jQqUOZiZcnq',
  'user-abebe:pin:3333': '$2b$10$d36IezXMpBGrsPeBucCe0Opod7TSXiw00ODhx/wRqw1H2hfL4bBXS',
  'user-sara:password:waiter123': '$2b$10$TMVlX1nDR6eLhJ6X8JcuoOl7bJMenQprnjVX4E/Tnmo31/nkMDrqm',
  'user-sara:pin:4444': '$2b$10$6DOxTzIKViCtdJev9iBj/u4CjCVAP9zEoFziI8tkWhhz0arKbS1lu',
};

// A reset reuses the hashes of the first seed of this run.
let hashes: Map<string, string> | null = null;
function demoHashes(): Map<string, string> {
  if (hashes) return hashes;
  const m = new Map<string, string>();
  for (const u of DEMO.users) {
    for (const [kind, secret] of [['password', u.password], ['pin', u.pin]] as const) {
      m.set(`${u.id}:${kind}`, DEMO_HASHES[`${u.id}:${kind}:${secret}`] ?? hashSecret(secret));
    }
  }
  hashes = m;
  return m;
}

export function isEmpty(store: Store): boolean {
  const row = store.db.prepare('SELECT count(*) AS n FROM businesses').get() as { n: number };
  return row.n === 0;
}

export function seed(store: Store, now: Date): void {
  const at = now.toISOString();
  const h = demoHashes();
  const { business, branch } = DEMO;
  store.tx(() => {
    const db = store.db;
    db.prepare('INSERT INTO businesses (id, name, created_at) VALUES (?, ?, ?)').run(business.id, business.name, at);
    db.prepare('INSERT INTO branches (id, business_id, name, created_at) VALUES (?, ?, ?, ?)').run(branch.id, business.id, branch.name, at);
    db.prepare(
      'INSERT INTO enrollment_codes (code, business_id, branch_id, uses_left, expires_at, created_at) VALUES (?, ?, ?, NULL, NULL, ?)',
    ).run(DEMO.enrollmentCode, business.id, branch.id, at);
    const insertUser = db.prepare(
      `INSERT INTO users (id, business_id, branch_id, username, username_key, full_name, first_name, last_name,
                          phone, role, is_active, password_hash, pin_hash, cancel_password, menu_access, created_at, updated_at)
       VALUES (@id, @business_id, @branch_id, @username, @username_key, @full_name, @first_name, @last_name,
               NULL, @role, 1, @password_hash, @pin_hash, NULL, NULL, @at, @at)`,
    );
    for (const u of DEMO.users) {
      const [first, ...rest] = u.full_name.split(' ');
      insertUser.run({
        id: u.id,
        business_id: business.id,
        branch_id: branch.id,
        username: u.username,
        username_key: u.username.toLowerCase(),
        full_name: u.full_name,
        first_name: first,
        last_name: rest.join(' ') || null,
        role: u.role,
        password_hash: h.get(`${u.id}:password`),
        pin_hash: h.get(`${u.id}:pin`),
        at,
      });
    }
    const insertRecord = db.prepare(
      'INSERT INTO records (kind, id, business_id, branch_id, data, updated_at) VALUES (?, ?, ?, ?, ?, ?)',
    );
    const put = (kind: string, rec: { id: string } & Record<string, unknown>) =>
      insertRecord.run(kind, rec.id, business.id, branch.id, JSON.stringify({ ...rec, created_at: at, updated_at: at }), at);
    for (const pm of PAYMENT_METHODS) put('payment_methods', { ...pm, is_active: true });
    for (let n = 1; n <= 8; n++) {
      put('tables', { id: `table-${n}`, name: `T${n}`, table_number: n, capacity: n <= 4 ? 4 : 6, status: 'available', is_active: true });
    }
    for (const mc of MAIN_CATEGORIES) put('main_categories', { ...mc, is_active: true });
    for (const c of CATEGORIES) put('categories', { ...c, is_active: true });
    for (const [id, name, category, price, prep] of MENU_ITEMS) {
      const cat = CATEGORIES.find((c) => c.id === category)!;
      const main = MAIN_CATEGORIES.find((m) => m.id === cat.main_category_id)!;
      put('menu_items', {
        id,
        name,
        price,
        category: cat.name,
        category_id: cat.id,
        main_category: main.name,
        main_category_id: main.id,
        prep_time_minutes: prep,
        is_available: true,
      });
    }
    seedOps(db, business.id, branch.id, at);
    seedSettings(store, business.id, branch.id, at);
    seedStock(store, business.id, at);
  });
}

// Empties every table and seeds the demo data again.
export function reseed(store: Store, now: Date): void {
  demoHashes();
  store.tx(() => {
    for (const t of TABLES) store.db.prepare(`DELETE FROM ${t}`).run();
  });
  seed(store, now);
}

export function demoSummary() {
  return {
    business: DEMO.business,
    branch: DEMO.branch,
    enrollment_code: DEMO.enrollmentCode,
    users: DEMO.users.map(({ id, username, full_name, role, password, pin }) => ({ id, username, full_name, role, password, pin })),
  };
}

// A database kept from a run before the demo settings existed gets them once.
export function topUpDemo(store: Store, now: Date): void {
  const { business, branch } = DEMO;
  const known = store.db.prepare('SELECT 1 FROM businesses WHERE id = ?').get(business.id);
  const has = store.db.prepare("SELECT 1 FROM records WHERE business_id = ? AND kind = 'system_settings' LIMIT 1").get(business.id);
  if (!known || has) return;
  store.tx(() => seedSettings(store, business.id, branch.id, now.toISOString()));
}
