// A small PNG reader for the flows: 8-bit grey, grey with alpha, RGB and RGBA, not interlaced
// (what chromium's canvas and the capture tool write), and the printer's view of a page.
import { inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

/** @returns {{width: number, height: number, channels: number, data: Uint8Array}} */
export function decodePng(input) {
  const bytes = Buffer.isBuffer(input) ? input : Buffer.from(input);
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG');
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8];
      const colour = body[9];
      channels = CHANNELS[colour] ?? 0;
      if (depth !== 8 || !channels) throw new Error(`PNG of bit depth ${depth}, colour type ${colour} is not read here`);
      if (body[12] !== 0) throw new Error('interlaced PNGs are not read here');
    } else if (type === 'IDAT') {
      idat.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!channels) throw new Error('PNG without a header');
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const row = y * stride;
    for (let i = 0; i < stride; i++) {
      const x = raw[src + i];
      const a = i >= channels ? data[row + i - channels] : 0;
      const b = y > 0 ? data[row - stride + i] : 0;
      const c = i >= channels && y > 0 ? data[row - stride + i - channels] : 0;
      let v;
      switch (filter) {
        case 0: v = x; break;
        case 1: v = x + a; break;
        case 2: v = x + b; break;
        case 3: v = x + ((a + b) >> 1); break;
        case 4: v = x + paeth(a, b, c); break;
        default: throw new Error(`unknown PNG filter ${filter}`);
      }
      data[row + i] = v & 0xff;
    }
  }
  return { width, height, channels, data };
}

const f = Math.fround;

/**
 * The dots a printer makes of an unscaled page without dithering (also a capture's raster picture): transparency counts as white,
 * the rest by its lightness (as the plugin computes it, in single precision), black below 127.
 * @returns {{width: number, height: number, dots: Uint8Array}} one byte per dot, 1 = black
 */
export function pageDots(png) {
  const { width, height, channels, data } = png;
  const dots = new Uint8Array(width * height);
  for (let i = 0, p = 0; i < dots.length; i++, p += channels) {
    let grey;
    if (channels === 1) {
      grey = data[p];
    } else if (channels === 3) {
      grey = Math.floor((2126 * data[p] + 7152 * data[p + 1] + 722 * data[p + 2]) / 10000);
    } else {
      const r = data[p];
      const g = channels === 2 ? data[p] : data[p + 1];
      const b = channels === 2 ? data[p] : data[p + 2];
      if (data[p + channels - 1] < 128) {
        grey = 255;
      } else {
        const l = f(f(f(f(0.299) * r) + f(f(0.587) * g)) + f(f(0.114) * b));
        grey = Math.trunc(Math.min(Math.max(l, 0), 255));
      }
    }
    dots[i] = grey < 127 ? 1 : 0;
  }
  return { width, height, dots };
}

/**
 * Where two dot pictures differ: null when they are the same dot for dot; else a short text.
 * The raster is a whole number of bytes wide: dots past the page's width must stay white.
 */
export function compareDots(page, raster) {
  if (raster.height !== page.height) return `height ${raster.height} != page ${page.height}`;
  if (raster.width < page.width || raster.width - page.width >= 8) return `width ${raster.width} for a page of ${page.width}`;
  let differ = 0;
  let first = null;
  for (let y = 0; y < raster.height; y++) {
    for (let x = 0; x < raster.width; x++) {
      const want = x < page.width ? page.dots[y * page.width + x] : 0;
      if (raster.dots[y * raster.width + x] !== want) {
        differ++;
        first ??= `(${x}, ${y})`;
      }
    }
  }
  return differ ? `${differ} dots differ, the first at ${first}` : null;
}
