import { forwardRef, type InputHTMLAttributes } from 'react';
import { Search } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { Input } from './Input';

export interface SearchInputProps extends InputHTMLAttributes<HTMLInputElement> {
  // Class names of the box around the field (its width in a row of filters).
  containerClassName?: string;
}

// A text field with a search sign at its start.
export const SearchInput = forwardRef<HTMLInputElement, SearchInputProps>(({ containerClassName, className, ...props }, ref) => (
  <div className={mergeClassNames('relative', containerClassName)}>
    <Search className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
    <Input ref={ref} className={mergeClassNames('h-11 pl-9', className)} {...props} />
  </div>
));
SearchInput.displayName = 'SearchInput';
