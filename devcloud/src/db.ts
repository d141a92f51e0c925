// The stand-in's own SQLite database. Migrations are numbered by PRAGMA user_version; add new
// ones at the end of MIGRATIONS, never change a shipped one (make run keeps its file).
import Database from 'better-sqlite3';
import { chmodSync, closeSync, mkdirSync, openSync } from 'node:fs';
import { dirname } from 'node:path';

export type Db = Database.Database;

const MIGRATIONS: string[] = [
  `
  CREATE TABLE businesses (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL
  );
  CREATE TABLE branches (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    name TEXT NOT NULL,
    created_at TEXT NOT NULL
  );
  CREATE TABLE enrollment_codes (
    code TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL REFERENCES branches(id),
    uses_left INTEGER,
    expires_at TEXT,
    created_at TEXT NOT NULL
  );
  CREATE TABLE devices (
    id TEXT PRIMARY KEY NOT NULL,
    token_hash TEXT NOT NULL UNIQUE,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL REFERENCES branches(id),
    device_name TEXT,
    enrolled_at TEXT NOT NULL,
    last_seen_at TEXT,
    revoked_at TEXT
  );
  CREATE TABLE users (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT,
    username TEXT NOT NULL,
    username_key TEXT NOT NULL,
    full_name TEXT,
    first_name TEXT,
    last_name TEXT,
    phone TEXT,
    role TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    password_hash TEXT,
    pin_hash TEXT,
    cancel_password TEXT,
    menu_access TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (business_id, username_key)
  );
  CREATE TABLE auth_sessions (
    token_hash TEXT PRIMARY KEY NOT NULL,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL
  );
  -- Entities kept whole as JSON (payment methods, tables, menu, ...): each area of the cloud
  -- that needs more than a keyed list gives itself a table of its own.
  CREATE TABLE records (
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT,
    data TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (kind, id)
  );
  CREATE INDEX records_business_idx ON records (business_id, kind);
  `,
  `
  -- Cashier shifts, staff meals, delivery ware and stock locations. Rows are keyed by the id the
  -- till made, so a replayed write finds the row it made the first time.
  CREATE TABLE cashier_shifts (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL,
    shift_number INTEGER NOT NULL,
    cashier_id TEXT NOT NULL,
    status TEXT NOT NULL,
    opened_at TEXT NOT NULL,
    closed_at TEXT,
    data TEXT NOT NULL,
    UNIQUE (branch_id, shift_number)
  );
  CREATE INDEX cashier_shifts_cashier_idx ON cashier_shifts (business_id, cashier_id, status);
  CREATE TABLE staff_meals (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL,
    meal_number INTEGER NOT NULL,
    consumer_id TEXT NOT NULL,
    status TEXT NOT NULL,
    eaten_at TEXT NOT NULL,
    data TEXT NOT NULL,
    UNIQUE (branch_id, meal_number)
  );
  CREATE INDEX staff_meals_eaten_idx ON staff_meals (branch_id, eaten_at);
  CREATE TABLE delivery_ware (
    branch_id TEXT NOT NULL,
    inventory_item_id TEXT NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    name TEXT NOT NULL,
    on_shelf INTEGER NOT NULL,
    PRIMARY KEY (branch_id, inventory_item_id)
  );
  CREATE TABLE delivery_material_lines (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL,
    order_id TEXT NOT NULL,
    inventory_item_id TEXT NOT NULL,
    data TEXT NOT NULL
  );
  CREATE INDEX delivery_material_lines_order_idx ON delivery_material_lines (order_id);
  CREATE TABLE delivery_material_events (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL,
    material_id TEXT NOT NULL,
    data TEXT NOT NULL,
    material TEXT NOT NULL
  );
  CREATE TABLE ops_settings (
    branch_id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    data TEXT NOT NULL
  );
  CREATE TABLE staff_meal_staff (
    employee_id TEXT NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL,
    data TEXT NOT NULL,
    PRIMARY KEY (branch_id, employee_id)
  );
  CREATE TABLE stock_locations (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    slug TEXT NOT NULL,
    data TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (business_id, slug)
  );
  `,
  `
  CREATE TABLE IF NOT EXISTS payments (id TEXT PRIMARY KEY NOT NULL, order_id TEXT, raw_json TEXT NOT NULL, created_at TEXT, updated_at TEXT);
  CREATE INDEX IF NOT EXISTS payments_order_idx ON payments (order_id);
  -- Which business a payment belongs to (payments itself has no such column).
  CREATE TABLE IF NOT EXISTS payment_scopes (
    payment_id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL,
    branch_id TEXT
  );
  -- One receipt check per payment, kept whole as JSON.
  CREATE TABLE IF NOT EXISTS payment_checks (
    payment_id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL,
    data TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
  );
  CREATE INDEX IF NOT EXISTS payment_checks_business_idx ON payment_checks (business_id, updated_at);
  `,
  // Orders, their item additions, delivery details and payments, and the payments that
  // /orders/sync carries (the payments area shares that table).
  `
  CREATE TABLE IF NOT EXISTS payments (id TEXT PRIMARY KEY NOT NULL, order_id TEXT, raw_json TEXT NOT NULL, created_at TEXT, updated_at TEXT);
  CREATE INDEX IF NOT EXISTS payments_order_idx ON payments (order_id);
  CREATE TABLE cloud_orders (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL,
    branch_id TEXT,
    order_number INTEGER,
    org_order_number INTEGER,
    organization_id TEXT,
    status TEXT,
    created_at TEXT,
    updated_at TEXT NOT NULL,
    raw_json TEXT NOT NULL
  );
  CREATE INDEX cloud_orders_business_idx ON cloud_orders (business_id, created_at);
  CREATE TABLE order_counters (
    business_id TEXT NOT NULL,
    series TEXT NOT NULL,
    last_number INTEGER NOT NULL,
    PRIMARY KEY (business_id, series)
  );
  CREATE TABLE order_item_additions (
    id TEXT PRIMARY KEY NOT NULL,
    order_id TEXT NOT NULL,
    business_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    raw_json TEXT NOT NULL
  );
  CREATE INDEX order_item_additions_order_idx ON order_item_additions (order_id);
  CREATE TABLE order_delivery_details (
    order_id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    raw_json TEXT NOT NULL
  );
  CREATE TABLE order_delivery_payments (
    id TEXT PRIMARY KEY NOT NULL,
    order_id TEXT NOT NULL,
    business_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    raw_json TEXT NOT NULL
  );
  CREATE INDEX order_delivery_payments_order_idx ON order_delivery_payments (order_id);
  CREATE TABLE delivery_addresses (
    business_id TEXT NOT NULL,
    phone TEXT NOT NULL,
    address TEXT NOT NULL,
    recipient_name TEXT,
    place_id TEXT,
    place_name TEXT,
    last_used_at TEXT NOT NULL,
    PRIMARY KEY (business_id, phone, address)
  );
  `,
  // Announcements to the tills (with what each till reported back) and the table calls guests
  // make from the QR menu.
  `
  CREATE TABLE announcements (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT,
    kind TEXT NOT NULL,
    title TEXT,
    title_am TEXT,
    body TEXT,
    body_am TEXT,
    link_url TEXT,
    link_label TEXT,
    window_starts_at TEXT,
    window_ends_at TEXT,
    expires_at TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
  );
  CREATE TABLE announcement_events (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    announcement_id TEXT NOT NULL REFERENCES announcements(id) ON DELETE CASCADE,
    device_id TEXT NOT NULL,
    user_id TEXT,
    kind TEXT NOT NULL,
    at TEXT NOT NULL
  );
  CREATE TABLE waiter_calls (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL REFERENCES branches(id),
    table_number TEXT NOT NULL,
    kind TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'open',
    created_at TEXT NOT NULL,
    acked_at TEXT,
    acked_by TEXT,
    acked_device_id TEXT
  );
  CREATE INDEX waiter_calls_branch_idx ON waiter_calls (branch_id, status);
  `,
  // The change feed and the expenses tills push.
  `
  CREATE TABLE change_events (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    business_id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    payload TEXT NOT NULL,
    created_at TEXT NOT NULL
  );
  CREATE INDEX change_events_business_idx ON change_events (business_id, seq);
  CREATE TABLE cloud_expenses (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL,
    raw_json TEXT NOT NULL,
    created_at TEXT NOT NULL
  );
  `,
  // Data clean-up requests of tills: filed by a till's administrator, decided by the owner,
  // completed by the till once it has wiped its local data.
  `
  CREATE TABLE data_cleanup_requests (
    id TEXT PRIMARY KEY NOT NULL,
    business_id TEXT NOT NULL REFERENCES businesses(id),
    branch_id TEXT NOT NULL,
    device_id TEXT NOT NULL REFERENCES devices(id),
    status TEXT NOT NULL,
    reason TEXT,
    requested_by TEXT,
    requested_at TEXT NOT NULL,
    decided_at TEXT,
    completed_at TEXT
  );
  CREATE INDEX data_cleanup_requests_device_idx ON data_cleanup_requests (device_id, status);
  `,
  // Device control: what the cloud tells each till (update requirement, till code, peer key), the
  // remote commands queued for it with their results, its status reports and remote-support uploads.
  `
  CREATE TABLE device_control (
    device_id TEXT PRIMARY KEY NOT NULL REFERENCES devices(id),
    update_required INTEGER NOT NULL DEFAULT 0,
    min_version TEXT,
    till_code TEXT,
    peer_key TEXT,
    updated_at TEXT NOT NULL
  );
  CREATE TABLE device_commands (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    device_id TEXT NOT NULL REFERENCES devices(id),
    type TEXT NOT NULL,
    payload TEXT,
    created_at TEXT NOT NULL,
    result_ok INTEGER,
    result TEXT,
    result_at TEXT,
    result_posts INTEGER NOT NULL DEFAULT 0
  );
  CREATE INDEX device_commands_device_idx ON device_commands (device_id, result_at, seq);
  CREATE TABLE device_status_reports (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    device_id TEXT NOT NULL REFERENCES devices(id),
    report TEXT NOT NULL,
    received_at TEXT NOT NULL
  );
  CREATE INDEX device_status_reports_device_idx ON device_status_reports (device_id, seq);
  CREATE TABLE device_remote_support (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    device_id TEXT NOT NULL REFERENCES devices(id),
    kind TEXT NOT NULL,
    ok INTEGER,
    rustdesk_id TEXT,
    version TEXT,
    error TEXT,
    password_fingerprint TEXT,
    received_at TEXT NOT NULL
  );
  `,
  // A deleted account stays, turned off and marked, so every till's pull of the staff list turns
  // it off too (a row that vanished would keep its hashes on the tills).
  `
  ALTER TABLE users ADD COLUMN deleted_at TEXT;
  `,
  // Waiter phones a till gave online access: each is a device of its own (its token works like a
  // till's), issued by the till it paired with and revoked by it.
  `
  CREATE TABLE waiter_phones (
    business_id TEXT NOT NULL REFERENCES businesses(id),
    phone_id TEXT NOT NULL,
    branch_id TEXT NOT NULL REFERENCES branches(id),
    device_id TEXT NOT NULL UNIQUE REFERENCES devices(id),
    issued_by TEXT NOT NULL REFERENCES devices(id),
    name TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    revoked_at TEXT,
    PRIMARY KEY (business_id, phone_id)
  );
  `,
];


// Emptied on reset before the tables below.
export const ORDER_TABLES = [
  'payments',
  'cloud_orders',
  'order_counters',
  'order_item_additions',
  'order_delivery_details',
  'order_delivery_payments',
  'delivery_addresses',
];

// Every table, children first, so a reset can empty them in this order.
export const TABLES = [
  ...ORDER_TABLES,
  'cashier_shifts',
  'staff_meals',
  'delivery_ware',
  'delivery_material_lines',
  'delivery_material_events',
  'stock_locations',
  'ops_settings',
  'staff_meal_staff',
  'auth_sessions',
  'records',
  'users',
  'devices',
  'enrollment_codes',
  'branches',
  'businesses',
];
// Payment tables hold no foreign keys: emptied first.
TABLES.unshift('payment_checks', 'payment_scopes');
// Announcements and waiter calls hang off businesses and branches: emptied before them.
TABLES.unshift('announcement_events', 'announcements', 'waiter_calls');
TABLES.unshift('change_events', 'cloud_expenses');
// Clean-up requests point at devices: emptied before them.
TABLES.unshift('data_cleanup_requests');
// Device-control rows point at devices: emptied before them.
TABLES.unshift('device_control', 'device_commands', 'device_status_reports', 'device_remote_support');
TABLES.unshift('waiter_phones');

export interface Store {
  db: Db;
  // Runs fn in one transaction.
  tx<T>(fn: () => T): T;
  close(): void;
}

function createPrivateFile(file: string) {
  mkdirSync(dirname(file), { recursive: true, mode: 0o700 });
  // The file holds password hashes and device-token hashes: owner only.
  closeSync(openSync(file, 'a', 0o600));
  chmodSync(file, 0o600);
}

export function openStore(file: string): Store {
  if (file !== ':memory:') createPrivateFile(file);
  const db = new Database(file);
  db.pragma('journal_mode = WAL');
  db.pragma('foreign_keys = ON');
  db.pragma('busy_timeout = 5000');
  const version = Number(db.pragma('user_version', { simple: true }));
  for (let i = version; i < MIGRATIONS.length; i++) {
    db.transaction(() => {
      db.exec(MIGRATIONS[i]);
      db.pragma(`user_version = ${i + 1}`);
    })();
  }
  return {
    db,
    tx: <T>(fn: () => T) => db.transaction(fn)(),
    close: () => db.close(),
  };
}
