import { AuthProvider } from '../data/AuthProvider';
import { GlobalWidgets } from './appSlots';
import { AppRoutes } from './AppRoutes';
import { EnrollmentGate } from './EnrollmentGate';
import { StartupNotices } from './StartupNotices';
import { TillStoppedNotice } from './TillStoppedNotice';

export function AppRoot() {
  return (
    <>
      <TillStoppedNotice />
      <StartupNotices />
      <EnrollmentGate>
        <AuthProvider>
          <div className="min-h-screen">
            <GlobalWidgets />
            <AppRoutes />
          </div>
        </AuthProvider>
      </EnrollmentGate>
    </>
  );
}
