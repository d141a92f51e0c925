// The npm half of the raster benchmark: @point-of-sale/receipt-printer-encoder turning the same
// decoded RGBA pixels into ESC/POS raster bytes with Floyd-Steinberg dithering.
//   node bench.mjs PIXELS WIDTH HEIGHT ITERATIONS   prints one JSON line
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = path.join(here, '..', '..', 'plugins', 'thermal-printer', 'tools', 'node_modules');
const { default: ReceiptPrinterEncoder } = await import(
  pathToFileURL(path.join(tools, '@point-of-sale', 'receipt-printer-encoder', 'dist', 'receipt-printer-encoder.mjs')).href);

const [file, w, h, n] = process.argv.slice(2);
const width = +w, height = +h, iterations = Math.max(1, +n);
const data = new Uint8ClampedArray(fs.readFileSync(file));
if (data.length !== width * height * 4) throw new Error(`expected ${width * height * 4} bytes of RGBA, got ${data.length}`);

const ms = [];
let bytes = 0;
for (let i = 0; i < iterations + 2; i++) {
  const encoder = new ReceiptPrinterEncoder({ language: 'esc-pos', imageMode: 'raster', width: 48 });
  const t0 = process.hrtime.bigint();
  const out = encoder.image({ data, width, height }, width, height, 'floydsteinberg').encode();
  const t1 = process.hrtime.bigint();
  bytes = out.length;
  if (i >= 2) ms.push(Number(t1 - t0) / 1e6);  // two warm-ups
}
ms.sort((a, b) => a - b);
console.log(JSON.stringify({ width, height, iterations, median_ms: +ms[ms.length >> 1].toFixed(3), min_ms: +ms[0].toFixed(3), bytes }));
