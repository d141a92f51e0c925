// Stand-in until the raster renderer lands.
import type { PrintSection, ReceiptElement } from './types';

export async function renderReceiptPages(elements: ReceiptElement[]): Promise<string[]> {
  return [btoa(unescape(encodeURIComponent(JSON.stringify(elements))))];
}
export function imageSections(pages: string[]): PrintSection[] {
  return [
    ...pages.map((data) => ({ Image: { data, max_width: 0, align: 'center' as const, dithering: false, size: 'normal' as const } })),
    { Cut: { mode: 'partial' as const, feed: 0 } },
  ];
}
export function setCanvasFactory(_f: unknown): void {}
export async function printImagePages(_printer: string, _elements: ReceiptElement[]): Promise<void> {}
