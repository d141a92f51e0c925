import { Loader2 } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { Logo } from './Logo';

export interface LoadingScreenProps {
  size?: 'small' | 'medium' | 'large';
  text?: string;
  showText?: boolean;
  showLogo?: boolean;
  inline?: boolean;
  className?: string;
}

const SPINNER_SIZES = { small: 'size-4', medium: 'size-6', large: 'size-8' } as const;

export function LoadingScreen({
  size = 'large',
  text = 'Loading…',
  showText = true,
  showLogo = true,
  inline = false,
  className,
}: LoadingScreenProps) {
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="loading-screen"
      className={mergeClassNames(
        'flex flex-col items-center justify-center gap-4 bg-background text-foreground',
        inline ? 'py-8' : 'fixed inset-0 z-40',
        className,
      )}
    >
      {showLogo && <Logo className="size-12" />}
      <Loader2 className={mergeClassNames('animate-spin text-primary', SPINNER_SIZES[size])} aria-hidden />
      {showText && <p className="text-sm text-muted-foreground">{text}</p>}
    </div>
  );
}
