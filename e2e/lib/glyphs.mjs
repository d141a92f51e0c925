// Which font a printed line was drawn in: the line drawn again in the page with one font forced,
// turned into dots the way the printer takes them, and looked for in a received raster.
import { decodePng, pageDots } from './png.mjs';

/**
 * The text drawn in the page (black on white, top baseline) in `font`, as printer dots. Centred
 * text is drawn about the middle of the paper, as a receipt centres it, so its dots fall the same.
 */
export async function drawnDots(page, text, font, align = 'left') {
  const png = await page.evaluate(
    ({ text, font, align }) => {
      const canvas = document.createElement('canvas');
      canvas.width = 576;
      canvas.height = 80;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = '#000000';
      ctx.font = font;
      ctx.textBaseline = 'top';
      ctx.textAlign = align;
      ctx.fillText(text, align === 'center' ? canvas.width / 2 : 16, 16);
      return canvas.toDataURL('image/png').split(',')[1];
    },
    { text, font, align },
  );
  return pageDots(decodePng(Buffer.from(png, 'base64')));
}

/** The smallest box around the black dots; null when there are none. */
export function inkBox(picture) {
  const { width, height, dots } = picture;
  let x0 = width;
  let y0 = height;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!dots[y * width + x]) continue;
      x0 = Math.min(x0, x);
      x1 = Math.max(x1, x);
      y0 = Math.min(y0, y);
      y1 = Math.max(y1, y);
    }
  }
  if (x1 < 0) return null;
  const w = x1 - x0 + 1;
  const h = y1 - y0 + 1;
  const out = new Uint8Array(w * h);
  let ink = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      out[y * w + x] = dots[(y0 + y) * width + x0 + x];
      ink += out[y * w + x];
    }
  }
  return { width: w, height: h, dots: out, ink };
}

/**
 * Where the template's box fits the raster best: the dots that differ there, as a share of the
 * template's black dots (0 = the same dots). Only places where the template's first black dot
 * falls on a black dot are tried.
 */
export function bestMatch(raster, template) {
  const box = inkBox(template);
  if (!box) throw new Error('the template has no black dots');
  const first = box.dots.indexOf(1);
  const ax = first % box.width;
  const ay = Math.floor(first / box.width);
  let best = Infinity;
  let at = null;
  for (let y = 0; y + box.height <= raster.height; y++) {
    for (let x = 0; x + box.width <= raster.width; x++) {
      if (!raster.dots[(y + ay) * raster.width + x + ax]) continue;
      let differ = 0;
      for (let ty = 0; ty < box.height && differ < best; ty++) {
        const row = (y + ty) * raster.width + x;
        const trow = ty * box.width;
        for (let tx = 0; tx < box.width; tx++) if (raster.dots[row + tx] !== box.dots[trow + tx]) differ++;
      }
      if (differ < best) {
        best = differ;
        at = { x, y };
      }
    }
  }
  return { share: at ? best / box.ink : Infinity, at, ink: box.ink };
}
