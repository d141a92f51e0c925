import { AlertTriangle, RotateCw } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../components/ui/Card';
import { RescueWidgets } from './appSlots';

export interface StartupErrorScreenProps {
  reason: 'database' | 'services';
  message: string;
  onRetry: () => void;
}

const HEADINGS = {
  database: 'The till cannot open its local database',
  services: 'The till could not start',
} as const;

// Shown instead of the enrollment screen: a till whose own data will not open must not look as if
// it had never been set up.
export function StartupErrorScreen({ reason, message, onRetry }: StartupErrorScreenProps) {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-4 bg-background p-4">
      <RescueWidgets />
      <Card className="w-full max-w-md" role="alert">
        <CardHeader className="items-center text-center">
          <div className="mb-2 flex size-12 items-center justify-center rounded-full bg-destructive/10 text-destructive">
            <AlertTriangle className="size-6" aria-hidden />
          </div>
          <CardTitle className="text-xl">{HEADINGS[reason]}</CardTitle>
          <CardDescription>
            Sales recorded on this till are kept. Try again; if this keeps happening, restart the computer or call support.
          </CardDescription>
        </CardHeader>
        <CardContent className="space-y-4">
          <p className="rounded-md bg-muted p-3 font-mono text-xs break-words" data-testid="startup-error-detail">
            {message}
          </p>
          <Button className="w-full" onClick={onRetry}>
            <RotateCw aria-hidden /> Try again
          </Button>
        </CardContent>
      </Card>
    </div>
  );
}
