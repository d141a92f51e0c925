import { Navigate, Route, Routes } from 'react-router';
import { useAuth } from '../data/AuthProvider';
import { DashboardRoutes } from './DashboardRoutes';
import { LoadingScreen } from '../components/ui/LoadingScreen';
import { LoginPage } from './LoginPage';
import { RoleGuard } from './RoleGuard';
import { RoleNotAllowedPage } from './RoleNotAllowedPage';

export const DASHBOARD_ROLES = ['admin', 'cashier'];

export function AppRoutes() {
  const { loading, isAuthenticated } = useAuth();
  if (loading) return <LoadingScreen />;
  return (
    <Routes>
      <Route path="/login" element={isAuthenticated ? <Navigate to="/dashboard" replace /> : <LoginPage />} />
      <Route
        path="/dashboard/*"
        element={
          <RoleGuard allowedRoles={DASHBOARD_ROLES} refused={<RoleNotAllowedPage />}>
            <DashboardRoutes />
          </RoleGuard>
        }
      />
      <Route path="/" element={<Navigate to={isAuthenticated ? '/dashboard' : '/login'} replace />} />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
