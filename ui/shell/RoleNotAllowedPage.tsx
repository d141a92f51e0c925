import { useNavigate } from 'react-router';
import { LogOut, ShieldOff } from 'lucide-react';
import { useAuth } from '../data/AuthProvider';
import { Button } from '../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../components/ui/Card';

// For a signed-in user whose role has no screens at the till (waiters use their phones).
export function RoleNotAllowedPage() {
  const { user, logout, getRoleDisplayName } = useAuth();
  const navigate = useNavigate();
  const role = user?.role ? getRoleDisplayName(user.role) : 'no role';
  return (
    <div className="flex min-h-screen items-center justify-center bg-background p-4">
      <Card className="w-full max-w-md text-center" role="alert">
        <CardHeader className="items-center">
          <div className="mb-2 flex size-12 items-center justify-center rounded-full bg-destructive/10 text-destructive">
            <ShieldOff className="size-6" aria-hidden />
          </div>
          <CardTitle className="text-xl">This account cannot use the till</CardTitle>
          <CardDescription>
            The role of this account ({role}) has no screens at the till. Sign out and sign in with an administrator or cashier account.
          </CardDescription>
        </CardHeader>
        <CardContent>
          <Button
            className="w-full"
            onClick={async () => {
              await logout();
              navigate('/login', { replace: true });
            }}
          >
            <LogOut aria-hidden /> Sign out
          </Button>
        </CardContent>
      </Card>
    </div>
  );
}
