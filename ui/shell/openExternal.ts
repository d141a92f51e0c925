// Links to the vendor's site and other cloud pages leave the till for the system browser; only web
// addresses do (a file:, javascript: or custom-scheme link from a cloud answer is refused).
const EXTERNAL_SCHEMES = ['http:', 'https:'];

export function isExternalWebLink(href: string): boolean {
  try {
    return EXTERNAL_SCHEMES.includes(new URL(href).protocol);
  } catch {
    return false;
  }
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
export function openExternal(href: string): boolean {
  if (!isExternalWebLink(href)) {
    console.warn('[shell] refused to open a link that is not a web address');
    return false;
  }
  opener(href);
  return true;
}
