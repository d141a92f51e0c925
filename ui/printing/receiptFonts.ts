// The fonts receipt images are drawn with. Printer fonts have no Amharic, so the UI draws every
// receipt itself and needs Ethiopic faces registered with the document before it draws.
import ethiopicUrl from '@fontsource-variable/noto-sans-ethiopic/files/noto-sans-ethiopic-ethiopic-wght-normal.woff2?url';
import latinUrl from '@fontsource-variable/noto-sans-ethiopic/files/noto-sans-ethiopic-latin-wght-normal.woff2?url';
import ranges from '@fontsource-variable/noto-sans-ethiopic/unicode.json';
import { logWarn } from '../data/safeLog';

export const RECEIPT_FONT_FAMILIES = "'Noto Sans Ethiopic', 'Abyssinica SIL', sans-serif";

// Served beside the UI: the build copies it from Debian's fonts-sil-abyssinica (vite.config.ts).
export const ABYSSINICA_FONT_PATH = 'fonts/AbyssinicaSIL-Regular.ttf';

export const FONT_LOAD_FAILED = 'Ethiopic font load failed for receipt image:';

interface FaceSource {
  family: string;
  url: string;
  format: string;
  descriptors: FontFaceDescriptors;
}

function baseUrl(): string {
  const base = (import.meta as { env?: { BASE_URL?: unknown } }).env?.BASE_URL;
  return typeof base === 'string' ? base : '/';
}

export function receiptFontSources(): FaceSource[] {
  // One family from two subsets: the variable files carry every weight, so bold is a real bold.
  const noto = (url: string, unicodeRange: string): FaceSource => ({
    family: 'Noto Sans Ethiopic',
    url,
    format: 'woff2',
    descriptors: { weight: '100 900', style: 'normal', unicodeRange },
  });
  return [
    noto(ethiopicUrl, ranges.ethiopic),
    noto(latinUrl, ranges.latin),
    { family: 'Abyssinica SIL', url: `${baseUrl()}${ABYSSINICA_FONT_PATH}`, format: 'truetype', descriptors: { style: 'normal' } },
  ];
}

let loading: Promise<void> | null = null;

async function loadFaces(): Promise<void> {
  const fonts = typeof document !== 'undefined' ? (document as { fonts?: FontFaceSet }).fonts : undefined;
  const Face = (globalThis as { FontFace?: typeof FontFace }).FontFace;
  if (!fonts || typeof Face !== 'function') return;
  const results = await Promise.allSettled(
    receiptFontSources().map(async (src) => {
      const face = new Face(src.family, `url(${JSON.stringify(src.url)}) format('${src.format}')`, src.descriptors);
      fonts.add(face);
      await face.load();
    }),
  );
  const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  // A missing face only costs glyphs: drawing falls through to the next family.
  if (failed) logWarn(FONT_LOAD_FAILED, failed.reason);
}

// Loads the faces once per UI; every caller shares the same wait. Never rejects.
export function ensureReceiptFonts(): Promise<void> {
  if (!loading) {
    loading = loadFaces().catch((e) => {
      logWarn(FONT_LOAD_FAILED, e);
    });
  }
  return loading;
}

export function resetReceiptFontsForTests(): void {
  loading = null;
}
