// Links to the vendor's site and other cloud pages leave the till for the system browser; only web
// addresses do (a file:, javascript: or custom-scheme link from a cloud answer is refused).
import { externalWebUrl } from './native';

export function isExternalWebLink(href: unknown): boolean {
  return externalWebUrl(href) !== null;
}

export type Opener = (href: string) => void;

// Inside the till's window an attempt to open another origin is handed to the system browser by the
// native side; in a plain browser it is a new tab without access back to this page.
let opener: Opener = (href) => {
  window.open(href, '_blank', 'noopener,noreferrer');
};

export function setExternalOpenerForTests(next: Opener | null): void {
  opener = next ?? ((href) => void window.open(href, '_blank', 'noopener,noreferrer'));
}

// True when the link was handed on.
export function openExternal(href: unknown): boolean {
  const url = externalWebUrl(href);
  if (!url || typeof window === 'undefined') {
    console.warn('[shell] refused to open a link that is not a web address');
    return false;
  }
  opener(url);
  return true;
}
