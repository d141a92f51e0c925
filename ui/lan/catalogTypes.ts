// What the hub serves to phones as `/v1/catalog` and `/v1/waiters`, as the till builds it.
import type { CatalogMenuItem } from './bridgeState';

export type { CatalogMenuItem };

export interface CatalogSettings {
  force_table_selection: boolean;
  logout_waiter_after_order: boolean;
  logout_waiter_delay_minutes: number;
  show_menu_inventory_availability: boolean;
  day_start_hour: number;
}

export interface CatalogTable {
  id: string;
  number: string;
  name: string | null;
}

export interface CatalogPaymentMethod {
  name: string;
  display_name: string;
  provider: string;
}

export interface CatalogWaiter {
  id: string;
  full_name?: string;
  username?: string;
  menu_item_ids: string[] | null;
}

export interface LanCatalog {
  version: string;
  branch_name: string;
  currency: string;
  settings: CatalogSettings;
  menu: CatalogMenuItem[];
  tables: CatalogTable[];
  payment_methods: CatalogPaymentMethod[];
}
