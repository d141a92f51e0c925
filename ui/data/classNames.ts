import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

// One class list for a screen element; of two conflicting utility classes the later one wins.
export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

// The accessible description of a 0..100 progress indicator.
export function progressAria(label: string, percent: number) {
  return { role: 'progressbar', 'aria-label': label, 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-valuenow': percent } as const;
}
