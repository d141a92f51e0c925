import type { ReactNode } from 'react';
import { Navigate } from 'react-router';
import { useAuth } from '../data/AuthProvider';
import { LoadingScreen } from '../components/ui/LoadingScreen';

export interface RoleGuardProps {
  children?: ReactNode;
  allowedRoles?: string[];
  // What a refused user sees; by default the dashboard, where the user's own home screen is.
  refused?: ReactNode;
}

export function RoleGuard({ children, allowedRoles = [], refused }: RoleGuardProps) {
  const { user, loading } = useAuth();
  if (loading) return <LoadingScreen />;
  if (!user) return <Navigate to="/login" replace />;
  if (allowedRoles.length === 0) return <>{children}</>;
  if (typeof user.role === 'string' && allowedRoles.includes(user.role)) return <>{children}</>;
  return <>{refused ?? <Navigate to="/dashboard" replace />}</>;
}
