import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

// One class list for a screen element; of two conflicting utility classes the later one wins.
export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
