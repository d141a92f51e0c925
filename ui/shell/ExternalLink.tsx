import type { AnchorHTMLAttributes } from 'react';
import { openExternal } from '../platform/openExternal';

// An anchor whose target opens in the system browser, never inside the till's window.
export function ExternalLink({ href, onClick, children, ...props }: AnchorHTMLAttributes<HTMLAnchorElement> & { href: string }) {
  return (
    <a
      href={href}
      rel="noopener noreferrer"
      target="_blank"
      onClick={(e) => {
        e.preventDefault();
        onClick?.(e);
        openExternal(href);
      }}
      {...props}
    >
      {children}
    </a>
  );
}

export const VENDOR_SITE_URL = 'https://kavrel.com';
export const VENDOR_SITE_LABEL = 'kavrel.com';
