import { forwardRef, type HTMLAttributes, type TdHTMLAttributes, type ThHTMLAttributes } from 'react';
import { mergeClassNames } from '../../data/classNames';
import { ScrollEdges } from './ScrollEdges';

// A cell that stays in view at the table's end while the other columns scroll: opaque, tinted
// with its row on hover. Give it its `right-*` offset; `PINNED_FIRST` shades the seam while
// columns are hidden under the pinned ones.
export const PINNED_CELL = 'sticky z-[1] bg-card [tr:hover>&]:bg-[color-mix(in_oklab,var(--color-muted)_50%,var(--color-card))]';
export const PINNED_FIRST =
  'before:pointer-events-none before:absolute before:inset-y-0 before:-left-3 before:w-3 before:bg-linear-to-l before:from-black/15 before:to-transparent before:opacity-0 before:transition-opacity dark:before:from-black/50 group-data-[more-end]/edges:before:opacity-100';

export interface TableProps extends HTMLAttributes<HTMLTableElement> {
  // The last columns are pinned (PINNED_CELL) and shade themselves while the rest scrolls under them.
  pinnedEnd?: boolean;
}

export const Table = forwardRef<HTMLTableElement, TableProps>(({ className, pinnedEnd, ...props }, ref) => (
  <ScrollEdges outerClassName="w-full" pinnedEnd={pinnedEnd}>
    <table ref={ref} className={mergeClassNames('w-full caption-bottom text-sm', className)} {...props} />
  </ScrollEdges>
));
Table.displayName = 'Table';

export const TableHeader = forwardRef<HTMLTableSectionElement, HTMLAttributes<HTMLTableSectionElement>>(
  ({ className, ...props }, ref) => <thead ref={ref} className={mergeClassNames('[&_tr]:border-b', className)} {...props} />,
);
TableHeader.displayName = 'TableHeader';

export const TableBody = forwardRef<HTMLTableSectionElement, HTMLAttributes<HTMLTableSectionElement>>(
  ({ className, ...props }, ref) => (
    <tbody ref={ref} className={mergeClassNames('[&_tr:last-child]:border-0', className)} {...props} />
  ),
);
TableBody.displayName = 'TableBody';

export const TableFooter = forwardRef<HTMLTableSectionElement, HTMLAttributes<HTMLTableSectionElement>>(
  ({ className, ...props }, ref) => (
    <tfoot
      ref={ref}
      className={mergeClassNames('border-t bg-muted/50 font-medium [&>tr]:last:border-b-0', className)}
      {...props}
    />
  ),
);
TableFooter.displayName = 'TableFooter';

export const TableRow = forwardRef<HTMLTableRowElement, HTMLAttributes<HTMLTableRowElement>>(({ className, ...props }, ref) => (
  <tr
    ref={ref}
    className={mergeClassNames('border-b transition-colors hover:bg-muted/50 data-[state=selected]:bg-muted', className)}
    {...props}
  />
));
TableRow.displayName = 'TableRow';

export const TableHead = forwardRef<HTMLTableCellElement, ThHTMLAttributes<HTMLTableCellElement>>(
  ({ className, ...props }, ref) => (
    <th
      ref={ref}
      className={mergeClassNames('h-10 px-2 text-left align-middle font-medium whitespace-nowrap text-muted-foreground', className)}
      {...props}
    />
  ),
);
TableHead.displayName = 'TableHead';

export const TableCell = forwardRef<HTMLTableCellElement, TdHTMLAttributes<HTMLTableCellElement>>(
  ({ className, ...props }, ref) => (
    <td ref={ref} className={mergeClassNames('p-2 align-middle whitespace-nowrap', className)} {...props} />
  ),
);
TableCell.displayName = 'TableCell';

export const TableCaption = forwardRef<HTMLTableCaptionElement, HTMLAttributes<HTMLTableCaptionElement>>(
  ({ className, ...props }, ref) => (
    <caption ref={ref} className={mergeClassNames('mt-4 text-sm text-muted-foreground', className)} {...props} />
  ),
);
TableCaption.displayName = 'TableCaption';
