// The download bar shared by the banner and the page: full once installed, a small stub while the
// service has announced no length.
import { mergeClassNames, progressAria } from '../data/classNames';

export const UNKNOWN_LENGTH_FILL = 10;

export function progressFill(ready: boolean, percent: number | null): number {
  if (ready) return 100;
  return percent ?? UNKNOWN_LENGTH_FILL;
}

export function UpdateProgressBar({ fill, className }: { fill: number; className?: string }) {
  return (
    <div {...progressAria('Update progress', fill)} className={mergeClassNames('h-2 w-full overflow-hidden rounded-full bg-muted', className)}>
      <div className="h-full rounded-full bg-primary transition-[width]" style={{ width: `${fill}%` }} />
    </div>
  );
}

export function ReleaseNotes({ notes }: { notes?: string }) {
  if (!notes) return null;
  return (
    <div
      data-testid="release-notes"
      className="max-h-40 overflow-y-auto rounded-md border bg-muted/40 p-3 text-sm whitespace-pre-wrap"
    >
      {notes}
    </div>
  );
}
