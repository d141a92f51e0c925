import { forwardRef, type ComponentPropsWithoutRef, type ElementRef } from 'react';
import * as RadioGroupPrimitive from '@radix-ui/react-radio-group';
import { cva, type VariantProps } from 'class-variance-authority';
import { mergeClassNames } from '../../data/classNames';

// One choice out of a few; arrow keys move between the items, as the primitive does.
export const RadioGroup = forwardRef<
  ElementRef<typeof RadioGroupPrimitive.Root>,
  ComponentPropsWithoutRef<typeof RadioGroupPrimitive.Root>
>(({ className, ...props }, ref) => (
  <RadioGroupPrimitive.Root ref={ref} className={mergeClassNames('grid gap-2', className)} {...props} />
));
RadioGroup.displayName = 'RadioGroup';

export const radioGroupItemVariants = cva(
  'peer shrink-0 outline-none transition-colors focus-visible:ring-2 focus-visible:ring-ring/60 disabled:cursor-not-allowed disabled:pointer-events-none disabled:opacity-50 aria-invalid:border-destructive',
  {
    variants: {
      variant: {
        // A round 1rem button with a dot when chosen.
        default: 'inline-flex size-4 items-center justify-center rounded-full border border-input shadow-sm data-[state=checked]:border-primary',
        // A whole row to touch: the children are its text, the chosen row is outlined.
        card: 'group flex min-h-12 w-full items-center gap-3 rounded-lg border border-input bg-background px-3 py-2 text-left text-sm shadow-sm hover:bg-accent/50 data-[state=checked]:border-primary data-[state=checked]:ring-2 data-[state=checked]:ring-primary/40',
      },
    },
    defaultVariants: { variant: 'default' },
  },
);

export interface RadioGroupItemProps
  extends ComponentPropsWithoutRef<typeof RadioGroupPrimitive.Item>,
    VariantProps<typeof radioGroupItemVariants> {}

export const RadioGroupItem = forwardRef<ElementRef<typeof RadioGroupPrimitive.Item>, RadioGroupItemProps>(
  ({ className, variant, children, ...props }, ref) => (
    <RadioGroupPrimitive.Item ref={ref} className={mergeClassNames(radioGroupItemVariants({ variant }), className)} {...props}>
      {variant === 'card' ? (
        <>
          <span
            aria-hidden
            className="flex size-4 shrink-0 items-center justify-center rounded-full border border-input group-data-[state=checked]:border-primary"
          >
            <RadioGroupPrimitive.Indicator className="block size-2 rounded-full bg-primary" />
          </span>
          {children}
        </>
      ) : (
        <RadioGroupPrimitive.Indicator className="block size-2 rounded-full bg-primary" />
      )}
    </RadioGroupPrimitive.Item>
  ),
);
RadioGroupItem.displayName = 'RadioGroupItem';
