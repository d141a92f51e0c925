import type { ChangeEvent, FormEvent } from 'react';
import { ArrowRight, Eye, EyeOff, Loader2, Lock, User } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../components/ui/Card';
import { Input } from '../components/ui/Input';
import { Label } from '../components/ui/Label';
import { Logo } from '../components/ui/Logo';
import type { LoginErrors, LoginFormData } from './useLoginForm';

export interface LoginFormProps {
  formData: LoginFormData;
  errors: LoginErrors;
  // A line about the whole sign-in, above the button.
  formError?: string | null;
  isLoading: boolean;
  showPassword: boolean;
  onUsernameChange: (e: ChangeEvent<HTMLInputElement>) => void;
  onPasswordChange: (e: ChangeEvent<HTMLInputElement>) => void;
  onTogglePassword: () => void;
  onSubmit: (e: FormEvent) => void;
}

export function LoginForm({
  formData,
  errors,
  formError,
  isLoading,
  showPassword,
  onUsernameChange,
  onPasswordChange,
  onTogglePassword,
  onSubmit,
}: LoginFormProps) {
  const cannotSubmit = isLoading || !formData.username.trim() || !formData.password;
  return (
    <Card>
      <CardHeader className="items-center text-center">
        <Logo className="mb-2 size-12" />
        <CardTitle className="text-2xl">Welcome back</CardTitle>
        <CardDescription>Sign in to continue to your dashboard</CardDescription>
      </CardHeader>
      <CardContent>
        <form className="space-y-4" onSubmit={onSubmit} noValidate>
          <div className="space-y-2">
            <Label htmlFor="username">Username</Label>
            <div className="relative">
              <User className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
              <Input
                id="username"
                name="username"
                autoFocus
                autoComplete="username"
                placeholder="Enter your username"
                className="pl-9"
                value={formData.username}
                disabled={isLoading}
                aria-invalid={!!errors.username}
                onChange={onUsernameChange}
              />
            </div>
            {errors.username && <p className="text-xs text-red-600">{errors.username}</p>}
          </div>
          <div className="space-y-2">
            <Label htmlFor="password">Password</Label>
            <div className="relative">
              <Lock className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
              <Input
                id="password"
                name="password"
                type={showPassword ? 'text' : 'password'}
                autoComplete="current-password"
                placeholder="Enter your password"
                className="pr-10 pl-9"
                value={formData.password}
                disabled={isLoading}
                aria-invalid={!!errors.password}
                onChange={onPasswordChange}
              />
              <button
                type="button"
                tabIndex={-1}
                aria-label={showPassword ? 'Hide password' : 'Show password'}
                disabled={isLoading}
                onClick={onTogglePassword}
                className="absolute top-1/2 right-2 -translate-y-1/2 rounded p-1 text-muted-foreground hover:text-foreground disabled:opacity-50"
              >
                {showPassword ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
              </button>
            </div>
            {errors.password && <p className="text-xs text-red-600">{errors.password}</p>}
          </div>
          {formError && (
            <p role="alert" className="text-sm text-destructive">
              {formError}
            </p>
          )}
          <Button type="submit" className="w-full" disabled={cannotSubmit}>
            {isLoading ? (
              <>
                <Loader2 className="animate-spin" aria-hidden /> Signing in…
              </>
            ) : (
              <>
                Sign In <ArrowRight aria-hidden />
              </>
            )}
          </Button>
        </form>
      </CardContent>
    </Card>
  );
}
