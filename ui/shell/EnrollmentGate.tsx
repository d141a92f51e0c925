import { useEffect, useState, type ReactNode } from 'react';
import { startBackgroundServices } from './backgroundServices';
import { EnrollmentScreen } from './EnrollmentScreen';
import { LoadingScreen } from '../components/ui/LoadingScreen';
import { StartupErrorScreen } from './StartupErrorScreen';
import { appStartup, type Startup, type StartupOutcome } from './startup';

export interface EnrollmentGateProps {
  children?: ReactNode;
  startup?: Startup;
  onEnrolled?: () => void;
  // The database opens once per page load, so trying again is a reload.
  onRetry?: () => void;
}

export function EnrollmentGate({
  children,
  startup = appStartup,
  onEnrolled = startBackgroundServices,
  onRetry = () => window.location.reload(),
}: EnrollmentGateProps) {
  const [outcome, setOutcome] = useState<StartupOutcome | null>(null);

  useEffect(() => {
    let mounted = true;
    void startup.outcome().then((o) => {
      if (mounted) setOutcome(o);
    });
    return () => {
      mounted = false;
    };
  }, [startup]);

  if (!outcome) return <LoadingScreen />;
  if (outcome.state === 'failed') return <StartupErrorScreen reason={outcome.reason} message={outcome.message} onRetry={onRetry} />;
  if (outcome.enrolled) return <>{children}</>;
  return (
    <EnrollmentScreen
      onEnrolled={() => {
        onEnrolled();
        setOutcome({ state: 'ready', enrolled: true });
      }}
    />
  );
}
