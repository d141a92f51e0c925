import { AuthProvider } from '../data/AuthProvider';
import { GlobalWidgets } from './appSlots';
import { AppRoutes } from './AppRoutes';
import { EnrollmentGate } from './EnrollmentGate';

export function AppRoot() {
  return (
    <EnrollmentGate>
      <AuthProvider>
        <div className="min-h-screen">
          <GlobalWidgets />
          <AppRoutes />
        </div>
      </AuthProvider>
    </EnrollmentGate>
  );
}
