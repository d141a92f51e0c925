// A real 2-D canvas for the receipt tests (@napi-rs/canvas, Skia) with the receipt fonts registered
// from the same files the UI ships, and a reader for the PNG pages it produces.
import { createCanvas, GlobalFonts, loadImage } from '@napi-rs/canvas';
import { createRequire } from 'node:module';
import { setCanvasFactory, type CanvasLike, type Context2DLike } from '../receiptRenderer';

const require = createRequire(import.meta.url);
const noto = (subset: string) =>
  require.resolve(`@fontsource-variable/noto-sans-ethiopic/files/noto-sans-ethiopic-${subset}-wght-normal.woff2`);
export const ABYSSINICA_TTF = '/usr/share/fonts/truetype/abyssinica/AbyssinicaSIL-Regular.ttf';

let registered = false;

export function useReceiptCanvas(): void {
  if (!registered) {
    GlobalFonts.registerFromPath(noto('ethiopic'), 'Noto Sans Ethiopic');
    GlobalFonts.registerFromPath(noto('latin'), 'Noto Sans Ethiopic');
    GlobalFonts.registerFromPath(ABYSSINICA_TTF, 'Abyssinica SIL');
    registered = true;
  }
  setCanvasFactory((w, h) => createCanvas(w, h) as unknown as CanvasLike);
}

export function testContext(width = 1, height = 1): Context2DLike {
  return createCanvas(width, height).getContext('2d') as unknown as Context2DLike;
}

export interface Raster {
  width: number;
  height: number;
  data: Uint8ClampedArray;
  // Printed as a dot by the printer's threshold.
  dark(x: number, y: number): boolean;
  // Dark pixels in the rectangle [x0, x1) × [y0, y1).
  darkIn(x0: number, y0: number, x1: number, y1: number): number;
  // Columns holding any dark pixel within [y0, y1).
  darkColumns(y0: number, y1: number): number[];
}

export function rasterOf(data: Uint8ClampedArray, width: number, height: number): Raster {
  const dark = (x: number, y: number) => {
    const i = (y * width + x) * 4;
    return (data[i] * 2126 + data[i + 1] * 7152 + data[i + 2] * 722) / 10000 < 127;
  };
  const darkIn = (x0: number, y0: number, x1: number, y1: number) => {
    let n = 0;
    for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (dark(x, y)) n++;
    return n;
  };
  const darkColumns = (y0: number, y1: number) => {
    const cols: number[] = [];
    for (let x = 0; x < width; x++) if (darkIn(x, y0, x + 1, y1) > 0) cols.push(x);
    return cols;
  };
  return { width, height, data, dark, darkIn, darkColumns };
}

export async function decodePage(base64: string): Promise<Raster> {
  const image = await loadImage(Buffer.from(base64, 'base64'));
  const canvas = createCanvas(image.width, image.height);
  const ctx = canvas.getContext('2d');
  ctx.drawImage(image, 0, 0);
  return rasterOf(ctx.getImageData(0, 0, image.width, image.height).data, image.width, image.height);
}

// Draws one line the way the renderer places a left-aligned text element on the first page.
export function referenceLine(text: string, font: string, height: number): Raster {
  const canvas = createCanvas(576, height);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, 576, height);
  ctx.fillStyle = '#000000';
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  ctx.font = font;
  ctx.fillText(text, 16, 16);
  return rasterOf(ctx.getImageData(0, 0, 576, height).data, 576, height);
}
