// Each report printed natively once through the real till (browser mode's /__till/invoke) into
// a capture printer on loopback, decoded by the project's decoder: one raster per page, cut off,
// and the dots are the pages the UI drew.
import { copyFile, mkdir } from 'node:fs/promises';
import { request } from 'node:http';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from '../data/testing/dataLayer';
import type { PrintJobRequest } from './types';

const PRINT = 'plugin:thermal-printer|print_thermal_printer';
const LIST = 'plugin:thermal-printer|list_thermal_printers';
const lib = (name: string) => import(/* @vite-ignore */ new URL(`../../e2e/lib/${name}`, import.meta.url).href);

// The e2e helpers are untyped JavaScript.
let till: any;
let capture: any;
let png: any;
let artifacts: string;
let layer: FreshDataLayer;
let reports: typeof import('./reportPrinting');
const sent: PrintJobRequest[] = [];

// One command of the till over browser mode's POST /__till/invoke (node's own HTTP: the test
// document's fetch would hold it to the page's origin).
function tillCall(cmd: string, args: unknown): Promise<unknown> {
  const body = JSON.stringify({ cmd, args });
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port: till.port, path: '/__till/invoke', method: 'POST', headers: { 'content-type': 'application/json', 'x-till-token': till.token, 'content-length': Buffer.byteLength(body) } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => {
          let reply: { ok?: boolean; value?: unknown; error?: unknown } | null = null;
          try {
            reply = JSON.parse(text);
          } catch {
            /* not JSON: refused below */
          }
          if (res.statusCode === 200 && reply?.ok) resolve(reply.value ?? null);
          else reject(reply?.error ?? `${cmd}: ${res.statusCode} ${text}`);
        });
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

beforeAll(async () => {
  const [{ startTill, ARTIFACTS_DIR }, { startCapture }] = await Promise.all([lib('till.mjs'), lib('capture.mjs')]);
  artifacts = ARTIFACTS_DIR;
  png = await lib('png.mjs');
  capture = await startCapture({ label: 'reports', bind: '127.0.0.1' });
  // No CUPS for this till: the capture printer is the only one.
  till = await startTill({ env: { CUPS_SERVER: '/nonexistent/report-test-cups.sock' } });
  layer = await freshDataLayer({
    commands: {
      [PRINT]: (args) => {
        sent.push(args.printJobRequest as unknown as PrintJobRequest);
        return tillCall(PRINT, args);
      },
      [LIST]: (args) => tillCall(LIST, args),
    },
  });
  (await import('./testing/receiptCanvas')).useReceiptCanvas();
  reports = await import('./reportPrinting');
  (await import('./registry')).setMainPrinter(capture.address);
}, 120_000);

afterAll(async () => {
  layer?.dispose();
  await till?.stop();
  await capture?.stop();
});

const LOCATION = { id: 'loc-bar', name: 'Bar' };
const ITEMS = [
  { id: 'inv-cups', name: 'Paper cups', base_unit: 'pcs', unit: 'box', pieces_per_unit: 12, stock_by_location: [{ location_id: 'loc-bar', quantity: 24 }] },
  { id: 'inv-milk', name: 'ወተት', base_unit: 'l', unit: 'l', stock_by_location: [{ location_id: 'loc-bar', quantity: 5 }] },
];

describe('reports on a real printer', () => {
  it('prints the Z-report, items sold, a transfer (two copies) and a location report, each as it was drawn', async () => {
    await reports.printZReport({
      report_date: '2026-01-05T08:00:00Z',
      summary: { total_orders: 3, gross_sales: 1234.5, net_sales: 1234.5 },
      payment_breakdown: [{ method: 'cash', count: 3, amount: 1234.5, percentage: 100 }],
      employee_activity: [{ employee_name: 'ሰላማዊት', orders_count: 3, total_sales: 1234.5 }],
    });
    await reports.printItemsSoldReport([{ item: 'ማኪያቶ', unit: 'cup', paidQty: 2, totalQty: 2, revenue: 80 }], { showTotalAmount: true, periodLabel: 'Today', ordersCount: 2 });
    await reports.printStockTransferSlip({ id: 'tr-1', to_location_id: 'loc-bar', items: [{ inventory_item_id: 'inv-cups', quantity: 24 }] }, ITEMS, [LOCATION]);
    await reports.printLocationInventoryReport(LOCATION, ITEMS);

    expect(sent.map((j) => j.printer)).toEqual(Array(5).fill(capture.address));
    await capture.waitForPrinted(5);
    const printed = capture.printed();
    expect(printed).toHaveLength(5);
    for (let i = 0; i < 5; i++) {
      const job = await capture.job(printed[i].n);
      // The printed slips, as the paper shows them.
      await mkdir(artifacts, { recursive: true });
      await copyFile(job.ticketFile, path.join(artifacts, `report-printing-native-${i + 1}.png`));
      const pages = sent[i].sections.filter((s) => 'Image' in s) as { Image: { data: string } }[];
      expect(job.layout).toEqual([...pages.map(() => expect.stringMatching(/^raster 576x\d+$/)), 'partial cut']);
      pages.forEach((p, k) => {
        const drawn = png.pageDots(png.decodePng(Buffer.from(p.Image.data, 'base64')));
        expect(png.compareDots(drawn, png.pageDots(png.decodePng(job.rasters[k])))).toBeNull();
      });
    }
  }, 120_000);
});
