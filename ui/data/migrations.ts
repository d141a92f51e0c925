// The migrations that bring a database file to the current schema, in the order they run.
// These texts are history: a shipped migration never changes; a schema change is a new entry.

export interface JournalEntry {
  idx: number;
  version: string;
  when: number;
  tag: string;
  breakpoints: boolean;
}

export interface Journal {
  version: string;
  dialect: string;
  entries: JournalEntry[];
}

export const STATEMENT_BREAKPOINT = '--> statement-breakpoint';

const TAGS = [
  '0000_stale_texas_twister',
  '0001_device_enrollment',
  '0002_status_vocabulary',
  '0003_done_implies_paid',
  '0004_perf_indexes',
  '0005_item_additions',
  '0006_delivery_offline',
  '0007_delivery_addresses',
  '0008_cashier_shifts',
  '0009_staff_meals',
  '0010_delivery_materials',
  '0011_sign_in_attempts',
  '0012_sync_refusals',
  '0013_ticket_prints',
  '0014_typed_order_columns',
  '0015_order_lookups',
  '0016_home',
  '0017_reports',
  '0018_orderspage',
];

export const journal: Journal = {
  version: '7',
  dialect: 'sqlite',
  entries: TAGS.map((tag, idx) => ({ idx, version: '6', when: 1781153402801 + idx, tag, breakpoints: true })),
};

export const migrations: Record<string, string> = {
  '0000_stale_texas_twister': `CREATE TABLE \`attendance\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`user_id\` text,
	\`date\` text,
	\`clock_in_time\` text,
	\`clock_out_time\` text,
	\`hours_worked\` real,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`categories\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`name\` text,
	\`slug\` text,
	\`icon\` text,
	\`display_order\` integer,
	\`type\` text,
	\`is_active\` integer,
	\`synced\` integer,
	\`raw_json\` text NOT NULL,
	\`created_at\` text,
	\`updated_at\` text
);
--> statement-breakpoint
CREATE TABLE \`diningTables\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`table_number\` integer,
	\`status\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`expenses\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`title\` text,
	\`category\` text,
	\`payment_method\` text,
	\`paid_to\` text,
	\`amount\` real,
	\`total\` real,
	\`user_id\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL,
	\`created_at\` text,
	\`updated_at\` text
);
--> statement-breakpoint
CREATE TABLE \`inventoryItems\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`name\` text,
	\`unit\` text,
	\`base_unit\` text,
	\`pieces_per_unit\` integer,
	\`min_quantity\` real,
	\`min_quantity_mode\` text DEFAULT 'global',
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`inventoryStock\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`inventory_item_id\` text NOT NULL,
	\`location_id\` text NOT NULL,
	\`quantity\` real NOT NULL DEFAULT 0,
	\`min_quantity\` real NOT NULL DEFAULT 0,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`mainCategories\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`name\` text,
	\`slug\` text,
	\`display_order\` integer,
	\`is_active\` integer,
	\`synced\` integer,
	\`raw_json\` text NOT NULL,
	\`created_at\` text,
	\`updated_at\` text
);
--> statement-breakpoint
CREATE TABLE \`menuItemCategories\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`menu_item_id\` text,
	\`category_id\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL,
	\`created_at\` text
);
--> statement-breakpoint
CREATE TABLE \`menuItems\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`name\` text,
	\`category\` text,
	\`main_category\` text,
	\`sub_category\` text,
	\`prep_time_minutes\` integer,
	\`sku\` text,
	\`barcode\` text,
	\`is_available\` integer,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`orders\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`waiter_id\` text,
	\`created_by_id\` text,
	\`organization_id\` text,
	\`status\` text,
	\`synced\` integer,
	\`created_at\` text,
	\`is_printed\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`organizations\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`name\` text,
	\`contact_name\` text,
	\`phone\` text,
	\`email\` text,
	\`address\` text,
	\`notes\` text,
	\`is_active\` integer,
	\`synced\` integer,
	\`version\` integer DEFAULT 1,
	\`deleted_at\` text,
	\`raw_json\` text NOT NULL,
	\`created_at\` text,
	\`updated_at\` text
);
--> statement-breakpoint
CREATE TABLE \`paymentMethods\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`name\` text,
	\`display_name\` text,
	\`icon\` text,
	\`description\` text,
	\`is_active\` integer,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`payments\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`order_id\` text,
	\`status\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`recipeIngredients\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`recipe_id\` text,
	\`inventory_item_id\` text,
	\`quantity\` integer,
	\`waste_factor\` text,
	\`is_optional\` integer,
	\`notes\` text,
	\`display_order\` integer,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`recipes\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`menu_item_id\` text,
	\`name\` text,
	\`yield_quantity\` integer,
	\`deduct_from_location_id\` text,
	\`deduct_strategy\` text,
	\`is_active\` integer,
	\`synced\` integer,
	\`raw_json\` text NOT NULL,
	\`created_at\` text,
	\`updated_at\` text
);
--> statement-breakpoint
CREATE TABLE \`roles\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`name\` text,
	\`display_name\` text,
	\`description\` text,
	\`is_active\` integer,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`stockLocations\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`name\` text,
	\`slug\` text,
	\`description\` text,
	\`location_type\` text,
	\`is_default\` integer,
	\`is_active\` integer,
	\`display_order\` integer,
	\`linked_main_category_slug\` text,
	\`synced\` integer,
	\`version\` integer DEFAULT 1,
	\`deleted_at\` text,
	\`raw_json\` text NOT NULL,
	\`created_at\` text,
	\`updated_at\` text
);
--> statement-breakpoint
CREATE UNIQUE INDEX \`stockLocations_slug_unique\` ON \`stockLocations\` (\`slug\`);
--> statement-breakpoint
CREATE TABLE \`stockMovements\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`inventory_item_id\` text,
	\`movement_type\` text,
	\`location\` text,
	\`location_id\` text,
	\`order_id\` text,
	\`order_item_id\` text,
	\`quantity_delta\` real,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`stockTransferItems\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`transfer_id\` text,
	\`inventory_item_id\` text,
	\`quantity\` real,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`stockTransfers\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`from_location\` text,
	\`to_location\` text,
	\`from_location_id\` text,
	\`to_location_id\` text,
	\`status\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE TABLE \`systemSettings\` (
	\`key\` text PRIMARY KEY NOT NULL,
	\`value\` text NOT NULL,
	\`updated_at\` text
);
--> statement-breakpoint
CREATE TABLE \`users\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`username\` text,
	\`role\` text,
	\`is_active\` integer,
	\`pin\` text,
	\`passcode\` text,
	\`cancel_password\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);`,
  '0001_device_enrollment': `CREATE TABLE \`device_enrollment\` (
	\`id\` integer PRIMARY KEY NOT NULL,
	\`token\` text NOT NULL,
	\`business_id\` text,
	\`branch_id\` text,
	\`device_name\` text,
	\`enrolled_at\` text
);`,
  '0002_status_vocabulary': `-- Canonical status vocabulary.
--   order status:          pending, done, cancelled
--   order payment_status:  pending, paid, cancelled (kept only in raw_json)
--   payment status:        pending, paid, cancelled
-- Readers lay raw_json over the columns, so the JSON copy is rewritten too. A payment that is
-- still pending stays pending (it is waiting for its money, not paid); running this again on
-- canonical rows changes nothing.
UPDATE \`orders\` SET \`status\` = CASE
	WHEN lower(coalesce(\`status\`, '')) IN ('paid', 'completed', 'complete', 'served', 'ready', 'done') THEN 'done'
	WHEN lower(coalesce(\`status\`, '')) IN ('deleted', 'voided', 'void', 'refunded', 'cancelled', 'canceled') THEN 'cancelled'
	ELSE 'pending'
END;
--> statement-breakpoint
-- A JSON copy without a status takes the row's (already canonical) column, so the two copies
-- never disagree.
UPDATE \`orders\` SET \`raw_json\` = json_set(\`raw_json\`,
	'$.status', CASE
		WHEN lower(coalesce(json_extract(\`raw_json\`, '$.status'), \`status\`, '')) IN ('paid', 'completed', 'complete', 'served', 'ready', 'done') THEN 'done'
		WHEN lower(coalesce(json_extract(\`raw_json\`, '$.status'), \`status\`, '')) IN ('deleted', 'voided', 'void', 'refunded', 'cancelled', 'canceled') THEN 'cancelled'
		ELSE 'pending'
	END,
	'$.payment_status', CASE
		WHEN lower(coalesce(json_extract(\`raw_json\`, '$.payment_status'), '')) = 'paid' THEN 'paid'
		WHEN lower(coalesce(json_extract(\`raw_json\`, '$.payment_status'), '')) IN ('cancelled', 'canceled', 'deleted', 'voided', 'refunded') THEN 'cancelled'
		WHEN coalesce(json_extract(\`raw_json\`, '$.payment_status'), '') = ''
			AND lower(coalesce(json_extract(\`raw_json\`, '$.status'), '')) = 'paid' THEN 'paid'
		ELSE 'pending'
	END)
WHERE CASE WHEN json_valid(\`raw_json\`) THEN json_type(\`raw_json\`) = 'object' ELSE 0 END;
--> statement-breakpoint
UPDATE \`payments\` SET \`status\` = CASE
	WHEN lower(coalesce(\`status\`, '')) IN ('deleted', 'voided', 'void', 'refunded', 'cancelled', 'canceled') THEN 'cancelled'
	WHEN lower(coalesce(\`status\`, '')) = 'pending' THEN 'pending'
	ELSE 'paid'
END;
--> statement-breakpoint
UPDATE \`payments\` SET \`raw_json\` = json_set(\`raw_json\`, '$.status', CASE
	WHEN lower(coalesce(json_extract(\`raw_json\`, '$.status'), \`status\`, '')) IN ('deleted', 'voided', 'void', 'refunded', 'cancelled', 'canceled') THEN 'cancelled'
	WHEN lower(coalesce(json_extract(\`raw_json\`, '$.status'), \`status\`, '')) = 'pending' THEN 'pending'
	ELSE 'paid'
END)
WHERE CASE WHEN json_valid(\`raw_json\`) THEN json_type(\`raw_json\`) = 'object' ELSE 0 END;`,
  '0003_done_implies_paid': `-- A payment closes its order to done, but the vocabulary rewrite left legacy finished orders
-- without a paid payment_status, so the checks that read payment_status counted them as unpaid.
UPDATE \`orders\` SET \`raw_json\` = json_set(\`raw_json\`, '$.payment_status', 'paid')
WHERE CASE WHEN json_valid(\`raw_json\`) THEN
	json_type(\`raw_json\`) = 'object'
	AND lower(coalesce(json_extract(\`raw_json\`, '$.status'), '')) = 'done'
	AND lower(coalesce(json_extract(\`raw_json\`, '$.payment_status'), '')) NOT IN ('paid', 'cancelled')
ELSE 0 END;`,
  '0004_perf_indexes': `-- The unsynced, unprinted and pending lookups read whole tables, which slows down as the
-- history grows.
CREATE INDEX \`orders_synced_idx\` ON \`orders\` (\`synced\`);
--> statement-breakpoint
CREATE INDEX \`orders_status_idx\` ON \`orders\` (\`status\`);
--> statement-breakpoint
CREATE INDEX \`orders_created_at_idx\` ON \`orders\` (\`created_at\`);
--> statement-breakpoint
CREATE INDEX \`orders_is_printed_idx\` ON \`orders\` (\`is_printed\`);
--> statement-breakpoint
CREATE INDEX \`payments_synced_idx\` ON \`payments\` (\`synced\`);
--> statement-breakpoint
CREATE INDEX \`payments_order_id_idx\` ON \`payments\` (\`order_id\`);
--> statement-breakpoint
CREATE INDEX \`expenses_synced_idx\` ON \`expenses\` (\`synced\`);`,
  '0005_item_additions': `CREATE TABLE \`itemAdditions\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`order_id\` text,
	\`added_by\` text,
	\`added_at\` text,
	\`printed\` integer,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE INDEX \`item_additions_order_id_idx\` ON \`itemAdditions\` (\`order_id\`);
--> statement-breakpoint
CREATE INDEX \`item_additions_printed_idx\` ON \`itemAdditions\` (\`printed\`);
--> statement-breakpoint
CREATE INDEX \`item_additions_synced_idx\` ON \`itemAdditions\` (\`synced\`);`,
  '0006_delivery_offline': `CREATE TABLE \`deliveryOrderDetails\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`order_id\` text NOT NULL,
	\`status\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE UNIQUE INDEX \`delivery_order_details_order_id_idx\` ON \`deliveryOrderDetails\` (\`order_id\`);
--> statement-breakpoint
CREATE INDEX \`delivery_order_details_synced_idx\` ON \`deliveryOrderDetails\` (\`synced\`);
--> statement-breakpoint
CREATE TABLE \`deliveryPayments\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`order_id\` text NOT NULL,
	\`status\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE INDEX \`delivery_payments_order_id_idx\` ON \`deliveryPayments\` (\`order_id\`);
--> statement-breakpoint
CREATE INDEX \`delivery_payments_synced_idx\` ON \`deliveryPayments\` (\`synced\`);`,
  '0007_delivery_addresses': `CREATE TABLE \`deliveryAddresses\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`phone\` text NOT NULL,
	\`recipient_name\` text,
	\`address\` text NOT NULL,
	\`place_id\` text,
	\`place_name\` text,
	\`last_used_at\` text
);
--> statement-breakpoint
CREATE INDEX \`delivery_addresses_phone_idx\` ON \`deliveryAddresses\` (\`phone\`);`,
  '0008_cashier_shifts': `CREATE TABLE \`cashierShifts\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`cashier_id\` text,
	\`status\` text,
	\`opened_at\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE INDEX \`cashier_shifts_cashier_status_idx\` ON \`cashierShifts\` (\`cashier_id\`,\`status\`);
--> statement-breakpoint
CREATE INDEX \`cashier_shifts_synced_idx\` ON \`cashierShifts\` (\`synced\`);`,
  '0009_staff_meals': `CREATE TABLE \`staffMeals\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`consumer_id\` text,
	\`status\` text,
	\`eaten_at\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE INDEX \`staff_meals_eaten_idx\` ON \`staffMeals\` (\`eaten_at\`);
--> statement-breakpoint
CREATE INDEX \`staff_meals_synced_idx\` ON \`staffMeals\` (\`synced\`);`,
  '0010_delivery_materials': `CREATE TABLE \`deliveryMaterials\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`order_id\` text NOT NULL,
	\`status\` text,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE INDEX \`delivery_materials_order_id_idx\` ON \`deliveryMaterials\` (\`order_id\`);
--> statement-breakpoint
CREATE TABLE \`deliveryMaterialEvents\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`order_id\` text NOT NULL,
	\`material_id\` text NOT NULL,
	\`synced\` integer,
	\`raw_json\` text NOT NULL
);
--> statement-breakpoint
CREATE INDEX \`delivery_material_events_order_id_idx\` ON \`deliveryMaterialEvents\` (\`order_id\`);
--> statement-breakpoint
CREATE INDEX \`delivery_material_events_synced_idx\` ON \`deliveryMaterialEvents\` (\`synced\`);`,
  '0011_sign_in_attempts': `-- Failed sign-in checks per user (or typed name), shared by every page of this till.
CREATE TABLE \`sign_in_attempts\` (
	\`key\` text PRIMARY KEY NOT NULL,
	\`failures\` integer NOT NULL DEFAULT 0,
	\`blocked_until\` integer NOT NULL DEFAULT 0,
	\`updated_at\` integer NOT NULL
);`,
  '0012_sync_refusals': `-- Rows the cloud refused, with its reason, until they are sent again, kept here or gone.
CREATE TABLE \`sync_refusals\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`kind\` text NOT NULL,
	\`row_id\` text NOT NULL,
	\`reason\` text,
	\`status\` integer,
	\`refused_at\` text NOT NULL
);`,
  '0013_ticket_prints': `-- Each ticket that left for its printer (order or addition, department or station, copy), and
-- the failed attempts of what still waits, so a retry sends only the rest and a restart keeps both.
CREATE TABLE \`ticket_prints\` (
	\`id\` text PRIMARY KEY NOT NULL,
	\`print_key\` text NOT NULL,
	\`order_id\` text,
	\`ticket\` text NOT NULL,
	\`printer\` text,
	\`printed_at\` integer NOT NULL
);
--> statement-breakpoint
CREATE INDEX \`ticket_prints_print_key_idx\` ON \`ticket_prints\` (\`print_key\`);
--> statement-breakpoint
CREATE INDEX \`ticket_prints_order_id_idx\` ON \`ticket_prints\` (\`order_id\`);
--> statement-breakpoint
CREATE TABLE \`print_failures\` (
	\`print_key\` text PRIMARY KEY NOT NULL,
	\`kind\` text NOT NULL,
	\`order_id\` text,
	\`table_number\` text,
	\`attempts\` integer NOT NULL DEFAULT 0,
	\`error\` text,
	\`updated_at\` integer NOT NULL
);`,
  '0014_typed_order_columns': `-- Members of the stored order and payment that lists and figures filter, sort and add up, read
-- out of raw_json by SQLite itself so they can never drift from the record (raw_json stays the
-- record; these columns are virtual, and only their indexes take space).
ALTER TABLE \`orders\` ADD COLUMN \`payment_status\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.payment_status') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`orders\` ADD COLUMN \`order_type\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.type') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`orders\` ADD COLUMN \`total_amount\` real GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.total_amount') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`orders\` ADD COLUMN \`order_number\` integer GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.order_number') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`orders\` ADD COLUMN \`updated_at\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.updated_at') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`amount\` real GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.amount') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`payment_method\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.payment_method') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`created_at\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.created_at') END) VIRTUAL;
--> statement-breakpoint
CREATE INDEX \`orders_payment_created_idx\` ON \`orders\` (\`payment_status\`, \`created_at\`);
--> statement-breakpoint
CREATE INDEX \`orders_order_number_idx\` ON \`orders\` (\`order_number\`);
--> statement-breakpoint
CREATE INDEX \`orders_updated_at_idx\` ON \`orders\` (\`updated_at\`);
--> statement-breakpoint
CREATE INDEX \`payments_created_at_idx\` ON \`payments\` (\`created_at\`);`,
  '0015_order_lookups': `-- A till's own series, numbered offline (the next number is the highest stored one plus one), and
-- a phone's own order id, looked up before an order is stored again.
ALTER TABLE \`orders\` ADD COLUMN \`till_code\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.till_code') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`orders\` ADD COLUMN \`till_order_number\` integer GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.till_order_number') END) VIRTUAL;
--> statement-breakpoint
CREATE INDEX \`orders_till_number_idx\` ON \`orders\` (\`till_code\`, \`till_order_number\`);
--> statement-breakpoint
ALTER TABLE \`orders\` ADD COLUMN \`client_order_id\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN json_extract(\`raw_json\`, '$.client_order_id') END) VIRTUAL;
--> statement-breakpoint
CREATE INDEX \`orders_client_order_id_idx\` ON \`orders\` (\`client_order_id\`);`,
  '0016_home': `-- What the day's takings and the recent payments need of a payment, read out of raw_json by
-- SQLite as the script reads the record (raw_json over the columns): who took it, the moment it
-- counts for and the one it was written, in epoch ms, and its amount in cents when it is a paid
-- payment of no organization. A row whose members SQLite cannot read exactly as the script does
-- is marked loose, for the script to count. Virtual: only the indexes take space.
ALTER TABLE \`payments\` ADD COLUMN \`took_json\` GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN CASE WHEN json_type(\`raw_json\`) = 'object' THEN \`raw_json\` END END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_status\` GENERATED ALWAYS AS (CASE WHEN json_type(\`took_json\`, '$.status') IS NOT NULL THEN json_extract(\`took_json\`, '$.status') ELSE \`status\` END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_order_raw\` GENERATED ALWAYS AS (CASE WHEN json_type(\`took_json\`, '$.order_id') IS NOT NULL THEN json_extract(\`took_json\`, '$.order_id') ELSE \`order_id\` END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_time_type\` GENERATED ALWAYS AS (CASE WHEN (json_type(\`took_json\`, '$.paid_at') = 'text' AND json_extract(\`took_json\`, '$.paid_at') <> '' OR json_type(\`took_json\`, '$.paid_at') IN ('integer', 'real') AND json_extract(\`took_json\`, '$.paid_at') <> 0 OR json_type(\`took_json\`, '$.paid_at') IN ('true', 'object', 'array')) THEN json_type(\`took_json\`, '$.paid_at') WHEN (json_type(\`took_json\`, '$.actual_paid_at') = 'text' AND json_extract(\`took_json\`, '$.actual_paid_at') <> '' OR json_type(\`took_json\`, '$.actual_paid_at') IN ('integer', 'real') AND json_extract(\`took_json\`, '$.actual_paid_at') <> 0 OR json_type(\`took_json\`, '$.actual_paid_at') IN ('true', 'object', 'array')) THEN json_type(\`took_json\`, '$.actual_paid_at') ELSE json_type(\`took_json\`, '$.created_at') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_time\` GENERATED ALWAYS AS (CASE WHEN (json_type(\`took_json\`, '$.paid_at') = 'text' AND json_extract(\`took_json\`, '$.paid_at') <> '' OR json_type(\`took_json\`, '$.paid_at') IN ('integer', 'real') AND json_extract(\`took_json\`, '$.paid_at') <> 0 OR json_type(\`took_json\`, '$.paid_at') IN ('true', 'object', 'array')) THEN json_extract(\`took_json\`, '$.paid_at') WHEN (json_type(\`took_json\`, '$.actual_paid_at') = 'text' AND json_extract(\`took_json\`, '$.actual_paid_at') <> '' OR json_type(\`took_json\`, '$.actual_paid_at') IN ('integer', 'real') AND json_extract(\`took_json\`, '$.actual_paid_at') <> 0 OR json_type(\`took_json\`, '$.actual_paid_at') IN ('true', 'object', 'array')) THEN json_extract(\`took_json\`, '$.actual_paid_at') ELSE json_extract(\`took_json\`, '$.created_at') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_by_type\` GENERATED ALWAYS AS (json_type(\`took_json\`, '$.processed_by')) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_by\` GENERATED ALWAYS AS (json_extract(\`took_json\`, '$.processed_by')) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_role_type\` GENERATED ALWAYS AS (json_type(\`took_json\`, '$.processed_by_role')) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_role\` GENERATED ALWAYS AS (json_extract(\`took_json\`, '$.processed_by_role')) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_at_ms\` real GENERATED ALWAYS AS (CASE WHEN \`took_time_type\` IN ('integer', 'real') THEN \`took_time\` WHEN (typeof(\`took_time\`) = 'text' AND (\`took_time\` GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z' OR \`took_time\` GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]Z' OR \`took_time\` GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9][+-][0-2][0-9]:[0-5][0-9]' OR \`took_time\` GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9][+-][0-2][0-9]:[0-5][0-9]') AND date(substr(\`took_time\`, 1, 10)) = substr(\`took_time\`, 1, 10)) THEN round((julianday(\`took_time\`) - 2440587.5) * 86400000.0) END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_loose\` integer GENERATED ALWAYS AS (CASE WHEN (((\`took_status\` IS NULL OR typeof(\`took_status\`) IN ('integer', 'real') OR (typeof(\`took_status\`) = 'text' AND \`took_status\` NOT GLOB '*[^ -~]*')) AND (json_type(\`took_json\`, '$.amount') IS NULL OR json_type(\`took_json\`, '$.amount') <> 'text') AND (json_type(\`took_json\`, '$.amount_cents') IS NULL OR json_type(\`took_json\`, '$.amount_cents') = 'null') AND (json_type(\`took_json\`, '$.organization_id') IS NULL OR json_type(\`took_json\`, '$.organization_id') IN ('null', 'integer', 'real', 'true', 'false', 'object') OR (json_type(\`took_json\`, '$.organization_id') = 'text' AND (typeof(json_extract(\`took_json\`, '$.organization_id')) = 'text' AND json_extract(\`took_json\`, '$.organization_id') NOT GLOB '*[^ -~]*'))) AND (\`took_order_raw\` IS NULL OR (typeof(\`took_order_raw\`) = 'text' AND \`took_order_raw\` NOT GLOB '*[^ -~]*')) AND (\`took_time_type\` IS NULL OR \`took_time_type\` IN ('null', 'integer', 'real', 'true', 'false', 'object', 'array') OR (typeof(\`took_time\`) = 'text' AND (\`took_time\` GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z' OR \`took_time\` GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]Z' OR \`took_time\` GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9][+-][0-2][0-9]:[0-5][0-9]' OR \`took_time\` GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9][+-][0-2][0-9]:[0-5][0-9]') AND date(substr(\`took_time\`, 1, 10)) = substr(\`took_time\`, 1, 10))))) THEN 0 ELSE 1 END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_order\` text GENERATED ALWAYS AS (CASE WHEN (typeof(\`took_order_raw\`) = 'text' AND \`took_order_raw\` NOT GLOB '*[^ -~]*') THEN trim(\`took_order_raw\`, ' ') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`took_cents\` integer GENERATED ALWAYS AS (CASE WHEN \`took_loose\` = 0 AND typeof(\`took_status\`) = 'text' AND lower(trim(\`took_status\`, ' ')) = 'paid' AND NOT coalesce(json_type(\`took_json\`, '$.organization_id') IN ('integer', 'real', 'true', 'false', 'object') OR (json_type(\`took_json\`, '$.organization_id') = 'text' AND trim(json_extract(\`took_json\`, '$.organization_id'), ' ') <> ''), 0) AND (CASE WHEN json_type(\`took_json\`, '$.amount') IN ('integer', 'real') THEN (CASE WHEN (json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) >= 0 OR (json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) = CAST((json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) AS INTEGER) THEN CAST((json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) AS INTEGER) ELSE CAST((json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) AS INTEGER) - 1 END) ELSE 0 END) > 0 THEN (CASE WHEN json_type(\`took_json\`, '$.amount') IN ('integer', 'real') THEN (CASE WHEN (json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) >= 0 OR (json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) = CAST((json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) AS INTEGER) THEN CAST((json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) AS INTEGER) ELSE CAST((json_extract(\`took_json\`, '$.amount') * 100 + (CASE WHEN json_extract(\`took_json\`, '$.amount') >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) AS INTEGER) - 1 END) ELSE 0 END) ELSE 0 END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`written_ms\` real GENERATED ALWAYS AS (CASE WHEN json_type(\`took_json\`, '$.created_at') IN ('integer', 'real') THEN json_extract(\`took_json\`, '$.created_at') WHEN (typeof(json_extract(\`took_json\`, '$.created_at')) = 'text' AND (json_extract(\`took_json\`, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z' OR json_extract(\`took_json\`, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]Z' OR json_extract(\`took_json\`, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9][+-][0-2][0-9]:[0-5][0-9]' OR json_extract(\`took_json\`, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9][+-][0-2][0-9]:[0-5][0-9]') AND date(substr(json_extract(\`took_json\`, '$.created_at'), 1, 10)) = substr(json_extract(\`took_json\`, '$.created_at'), 1, 10)) THEN round((julianday(json_extract(\`took_json\`, '$.created_at')) - 2440587.5) * 86400000.0) END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`written_loose\` integer GENERATED ALWAYS AS (CASE WHEN json_type(\`took_json\`, '$.created_at') = 'text' AND NOT (typeof(json_extract(\`took_json\`, '$.created_at')) = 'text' AND (json_extract(\`took_json\`, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z' OR json_extract(\`took_json\`, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]Z' OR json_extract(\`took_json\`, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9][+-][0-2][0-9]:[0-5][0-9]' OR json_extract(\`took_json\`, '$.created_at') GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9][+-][0-2][0-9]:[0-5][0-9]') AND date(substr(json_extract(\`took_json\`, '$.created_at'), 1, 10)) = substr(json_extract(\`took_json\`, '$.created_at'), 1, 10)) THEN 1 ELSE 0 END) VIRTUAL;
--> statement-breakpoint
CREATE INDEX \`payments_took_idx\` ON \`payments\` (\`took_at_ms\`, \`took_cents\`, \`took_order\`, \`took_by_type\`, \`took_by\`, \`took_role_type\`, \`took_role\`);
--> statement-breakpoint
CREATE INDEX \`payments_took_by_idx\` ON \`payments\` (\`took_by_type\`, \`took_by\`, \`took_role_type\`, \`took_role\`);
--> statement-breakpoint
CREATE INDEX \`payments_took_loose_idx\` ON \`payments\` (\`took_loose\`);
--> statement-breakpoint
CREATE INDEX \`payments_written_idx\` ON \`payments\` (\`written_ms\`);
--> statement-breakpoint
CREATE INDEX \`payments_written_loose_idx\` ON \`payments\` (\`written_loose\`);`,
  '0017_reports': `-- What the figures of a range of business days read, out of the record, so that an index holds
-- all of it and the sums never parse a row: for a payment the moment it counts for (paid, else
-- written), its status, method key, cents and organization; for an order its status.
ALTER TABLE \`payments\` ADD COLUMN \`counted_at\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN coalesce(nullif(json_extract(\`raw_json\`, '$.paid_at'), ''), nullif(json_extract(\`raw_json\`, '$.actual_paid_at'), ''), json_extract(\`raw_json\`, '$.created_at')) END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`figure_status\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN lower(coalesce(trim(CAST(json_extract(\`raw_json\`, '$.status') AS TEXT), ' ' || char(9) || char(10) || char(13)), '')) END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`method_key\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN (CASE WHEN lower(coalesce(trim(CAST(coalesce(json_extract(\`raw_json\`, '$.payment_method'), json_extract(\`raw_json\`, '$.method')) AS TEXT), ' ' || char(9) || char(10) || char(13)), '')) = '' THEN 'unknown' WHEN substr(lower(coalesce(trim(CAST(coalesce(json_extract(\`raw_json\`, '$.payment_method'), json_extract(\`raw_json\`, '$.method')) AS TEXT), ' ' || char(9) || char(10) || char(13)), '')), 1, 4) = 'cash' AND ltrim(substr(lower(coalesce(trim(CAST(coalesce(json_extract(\`raw_json\`, '$.payment_method'), json_extract(\`raw_json\`, '$.method')) AS TEXT), ' ' || char(9) || char(10) || char(13)), '')), 5), ' ' || char(9) || char(10) || char(13)) LIKE '(%)' THEN 'cash' ELSE lower(coalesce(trim(CAST(coalesce(json_extract(\`raw_json\`, '$.payment_method'), json_extract(\`raw_json\`, '$.method')) AS TEXT), ' ' || char(9) || char(10) || char(13)), '')) END) END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`amount_cents\` integer GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN (CASE WHEN json_extract(\`raw_json\`, '$.amount_cents') IS NOT NULL AND json_extract(\`raw_json\`, '$.amount_cents') <> '' THEN coalesce(CAST(round((CASE json_type(\`raw_json\`, '$.amount_cents') WHEN 'integer' THEN json_extract(\`raw_json\`, '$.amount_cents') WHEN 'real' THEN json_extract(\`raw_json\`, '$.amount_cents') WHEN 'text' THEN (CASE WHEN trim(CAST(json_extract(\`raw_json\`, '$.amount_cents') AS TEXT), ' ' || char(9) || char(10) || char(13)) <> '' AND trim(CAST(json_extract(\`raw_json\`, '$.amount_cents') AS TEXT), ' ' || char(9) || char(10) || char(13)) NOT GLOB '*[^0-9.eE+-]*' AND trim(CAST(json_extract(\`raw_json\`, '$.amount_cents') AS TEXT), ' ' || char(9) || char(10) || char(13)) GLOB '*[0-9]*' THEN CAST(trim(CAST(json_extract(\`raw_json\`, '$.amount_cents') AS TEXT), ' ' || char(9) || char(10) || char(13)) AS REAL) END) END)) AS INTEGER), 0) ELSE coalesce(CAST(floor((CASE json_type(\`raw_json\`, '$.amount') WHEN 'integer' THEN json_extract(\`raw_json\`, '$.amount') WHEN 'real' THEN json_extract(\`raw_json\`, '$.amount') WHEN 'text' THEN (CASE WHEN trim(CAST(json_extract(\`raw_json\`, '$.amount') AS TEXT), ' ' || char(9) || char(10) || char(13)) <> '' AND trim(CAST(json_extract(\`raw_json\`, '$.amount') AS TEXT), ' ' || char(9) || char(10) || char(13)) NOT GLOB '*[^0-9.eE+-]*' AND trim(CAST(json_extract(\`raw_json\`, '$.amount') AS TEXT), ' ' || char(9) || char(10) || char(13)) GLOB '*[0-9]*' THEN CAST(trim(CAST(json_extract(\`raw_json\`, '$.amount') AS TEXT), ' ' || char(9) || char(10) || char(13)) AS REAL) END) END) * 100 + (CASE WHEN (CASE json_type(\`raw_json\`, '$.amount') WHEN 'integer' THEN json_extract(\`raw_json\`, '$.amount') WHEN 'real' THEN json_extract(\`raw_json\`, '$.amount') WHEN 'text' THEN (CASE WHEN trim(CAST(json_extract(\`raw_json\`, '$.amount') AS TEXT), ' ' || char(9) || char(10) || char(13)) <> '' AND trim(CAST(json_extract(\`raw_json\`, '$.amount') AS TEXT), ' ' || char(9) || char(10) || char(13)) NOT GLOB '*[^0-9.eE+-]*' AND trim(CAST(json_extract(\`raw_json\`, '$.amount') AS TEXT), ' ' || char(9) || char(10) || char(13)) GLOB '*[0-9]*' THEN CAST(trim(CAST(json_extract(\`raw_json\`, '$.amount') AS TEXT), ' ' || char(9) || char(10) || char(13)) AS REAL) END) END) >= 0 THEN 1e-7 ELSE -1e-7 END) + 0.5) AS INTEGER), 0) END) END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`organization_key\` text GENERATED ALWAYS AS (CASE WHEN json_valid(\`raw_json\`) THEN coalesce(trim(CAST(json_extract(\`raw_json\`, '$.organization_id') AS TEXT), ' ' || char(9) || char(10) || char(13)), '') END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`orders\` ADD COLUMN \`status_key\` text GENERATED ALWAYS AS ((CASE WHEN json_valid(\`raw_json\`) THEN lower(coalesce(trim(CAST((CASE WHEN json_type(\`raw_json\`, '$.status') IS NOT NULL THEN json_extract(\`raw_json\`, '$.status') ELSE \`status\` END) AS TEXT), ' ' || char(9) || char(10) || char(13)), '')) ELSE lower(coalesce(trim(CAST(\`status\` AS TEXT), ' ' || char(9) || char(10) || char(13)), '')) END)) VIRTUAL;
--> statement-breakpoint
CREATE INDEX \`payments_figures_idx\` ON \`payments\` (\`counted_at\`, \`figure_status\`, \`method_key\`, \`amount_cents\`, \`organization_key\`, \`order_id\`);
--> statement-breakpoint
CREATE INDEX \`orders_figures_idx\` ON \`orders\` (\`created_at\`, \`status_key\`, \`payment_status\`);`,
  '0018_orderspage': `-- What the orders list and its tiles filter, count and sort by, read out of the record by SQLite
-- (virtual, so never drifting from raw_json): when an order was placed and when a payment counts,
-- in epoch ms, for the ISO times the script reads the same way (NULL for any other text), and
-- whether an order belongs to the list (neither a delivery nor an organization's); and the
-- organization orders found by their column, which the figures leave out.
ALTER TABLE \`orders\` ADD COLUMN \`placed_ms\` integer GENERATED ALWAYS AS (CASE WHEN typeof((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END)) = 'text' AND (substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 1, 19) GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' AND (substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 20) GLOB 'Z' OR substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 20) GLOB '.[0-9]Z' OR substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 20) GLOB '.[0-9][0-9]Z' OR substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 20) GLOB '.[0-9][0-9][0-9]Z' OR substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 20) GLOB '[+-][0-9][0-9]:[0-9][0-9]' OR substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 20) GLOB '.[0-9][+-][0-9][0-9]:[0-9][0-9]' OR substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 20) GLOB '.[0-9][0-9][+-][0-9][0-9]:[0-9][0-9]' OR substr((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END), 20) GLOB '.[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]')) THEN CAST(round((julianday((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE \`created_at\` END)) - 2440587.5) * 86400000.0) AS INTEGER) END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`orders\` ADD COLUMN \`listed\` integer GENERATED ALWAYS AS (CASE WHEN lower(trim(coalesce((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.type') IS NOT NULL THEN json_extract(\`raw_json\`, '$.type') ELSE NULL END), ''))) = 'delivery' THEN 0 WHEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.delivery_method_id') IS NOT NULL THEN json_extract(\`raw_json\`, '$.delivery_method_id') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.delivery_method_id') IS NOT NULL THEN json_extract(\`raw_json\`, '$.delivery_method_id') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.delivery_method_id') IS NOT NULL THEN json_extract(\`raw_json\`, '$.delivery_method_id') ELSE NULL END) <> 0 THEN 0 WHEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.organization_id') IS NOT NULL THEN json_extract(\`raw_json\`, '$.organization_id') ELSE \`organization_id\` END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.organization_id') IS NOT NULL THEN json_extract(\`raw_json\`, '$.organization_id') ELSE \`organization_id\` END) <> '' THEN 0 ELSE 1 END) VIRTUAL;
--> statement-breakpoint
ALTER TABLE \`payments\` ADD COLUMN \`counted_ms\` integer GENERATED ALWAYS AS (CASE WHEN typeof((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END)) = 'text' AND (substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 1, 19) GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]' AND (substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 20) GLOB 'Z' OR substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 20) GLOB '.[0-9]Z' OR substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 20) GLOB '.[0-9][0-9]Z' OR substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 20) GLOB '.[0-9][0-9][0-9]Z' OR substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 20) GLOB '[+-][0-9][0-9]:[0-9][0-9]' OR substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 20) GLOB '.[0-9][+-][0-9][0-9]:[0-9][0-9]' OR substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 20) GLOB '.[0-9][0-9][+-][0-9][0-9]:[0-9][0-9]' OR substr((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END), 20) GLOB '.[0-9][0-9][0-9][+-][0-9][0-9]:[0-9][0-9]')) THEN CAST(round((julianday((CASE WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.paid_at') ELSE NULL END) WHEN ((CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) IS NOT NULL AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> '' AND (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) <> 0) THEN (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.actual_paid_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.actual_paid_at') ELSE NULL END) ELSE (CASE WHEN json_valid(\`raw_json\`) AND json_type(\`raw_json\`) = 'object' AND json_type(\`raw_json\`, '$.created_at') IS NOT NULL THEN json_extract(\`raw_json\`, '$.created_at') ELSE NULL END) END)) - 2440587.5) * 86400000.0) AS INTEGER) END) VIRTUAL;
--> statement-breakpoint
CREATE INDEX \`orders_listed_placed_idx\` ON \`orders\` (\`listed\`, \`placed_ms\`);
--> statement-breakpoint
CREATE INDEX \`payments_counted_ms_idx\` ON \`payments\` (\`counted_ms\`);
--> statement-breakpoint
CREATE INDEX \`orders_organization_id_idx\` ON \`orders\` (\`organization_id\`);`,
};
