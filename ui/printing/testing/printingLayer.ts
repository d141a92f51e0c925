// The printing feature over a fresh data layer (real SQLite through the test bridge) with the
// printing plugin's list and print commands scripted: printers that exist, printers that refuse
// their job, printers that hold their answer until the test lets go. Every job is kept.
import type { RunningDevcloud } from '../../../devcloud/testing/devcloud.mjs';
import { freshCloudLayer } from '../../data/testing/cloudLayer';
import { freshDataLayer, type FreshDataLayer } from '../../data/testing/dataLayer';
import type { PrintJobRequest } from '../types';

export const PRINT_CMD = 'plugin:thermal-printer|print_thermal_printer';
export const LIST_CMD = 'plugin:thermal-printer|list_thermal_printers';

export interface ScriptedPrinters {
  // Names the plugin lists.
  names: string[];
  // Printers whose job is refused, with the refusal's text.
  refuse: Map<string, string>;
  // Printers whose answer waits until `release` is called.
  hold: Set<string>;
  release(): void;
  // Jobs waiting for `release`.
  held(): number;
  jobs: PrintJobRequest[];
  jobsFor(printer: string): PrintJobRequest[];
}

export function scriptedPrinters(names: string[] = []): { printers: ScriptedPrinters; commands: Record<string, (args: any) => unknown> } {
  let waiting: (() => void)[] = [];
  const printers: ScriptedPrinters = {
    names: [...names],
    refuse: new Map(),
    hold: new Set(),
    release() {
      const w = waiting;
      waiting = [];
      for (const fn of w) fn();
    },
    held: () => waiting.length,
    jobs: [],
    jobsFor: (p) => printers.jobs.filter((j) => j.printer === p),
  };
  const commands = {
    [LIST_CMD]: () => printers.names.map((name) => ({ name, interface_type: 'CUPS' })),
    [PRINT_CMD]: async (args: { printJobRequest: PrintJobRequest }) => {
      const job = args.printJobRequest;
      if (printers.hold.has(job.printer)) await new Promise<void>((r) => waiting.push(r));
      const refusal = printers.refuse.get(job.printer);
      if (refusal !== undefined) throw new Error(refusal);
      printers.jobs.push(job);
      return null;
    },
  };
  return { printers, commands };
}

// Realtime subscriptions that never fire: the queue's loop and polls alone decide.
export const quietRealtime = {
  subscribeNewOrder: () => () => undefined,
  subscribeOrderUpdated: () => () => undefined,
  subscribeItemsAdded: () => () => undefined,
  subscribeReprint: () => () => undefined,
  subscribeReconnect: () => () => undefined,
};

export interface PrintingLayer extends FreshDataLayer {
  printers: ScriptedPrinters;
  tickets: typeof import('../tickets');
  registry: typeof import('../registry');
  queue: typeof import('../printQueue');
  ledger: typeof import('../printLedger');
  orders: typeof import('../../services/orders');
  settings: typeof import('../../services/settings');
  common: typeof import('../../services/orderCommon');
  // A local row as the services store it.
  put(table: string, row: Record<string, unknown>): Promise<void>;
  order(id: string): Record<string, any> | undefined;
}

// Without `cloud` the till has no cloud; with it, the till is enrolled at that devcloud.
export async function printingLayer(printerNames: string[] = [], cloud?: RunningDevcloud): Promise<PrintingLayer> {
  localStorage.clear();
  const { printers, commands } = scriptedPrinters(printerNames);
  let layer: FreshDataLayer;
  if (cloud) {
    const withCloud = await freshCloudLayer({ apiBase: cloud.apiBase, commands });
    await withCloud.enroll();
    layer = withCloud;
  } else {
    layer = await freshDataLayer({ commands });
    await layer.db.getDb();
  }
  (await import('./receiptCanvas')).useReceiptCanvas();
  const tickets = await import('../tickets');
  const registry = await import('../registry');
  const queue = await import('../printQueue');
  const ledger = await import('../printLedger');
  const orders = await import('../../services/orders');
  const settings = await import('../../services/settings');
  const common = await import('../../services/orderCommon');
  return {
    ...layer,
    printers,
    tickets,
    registry,
    queue,
    ledger,
    orders,
    settings,
    common,
    async put(table, row) {
      await layer.rows.upsertRow(table, row);
    },
    order(id) {
      const row = layer.bridge.connection().prepare('SELECT * FROM orders WHERE id = ?').get(id) as Record<string, unknown> | undefined;
      return row ? { ...JSON.parse(String(row.raw_json)), is_printed: row.is_printed } : undefined;
    },
  };
}
