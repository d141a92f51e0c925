import { mergeClassNames } from '../../data/classNames';

export const BRAND_NAME = 'Lomira';

export function Logo({ className }: { className?: string }) {
  return <img src="/favicon.svg" alt={`${BRAND_NAME} logo`} className={mergeClassNames('size-8 select-none', className)} draggable={false} />;
}
