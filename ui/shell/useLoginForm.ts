import { useCallback, useState, type ChangeEvent } from 'react';

export interface LoginFormData {
  username: string;
  password: string;
}

export type LoginErrors = Partial<Record<keyof LoginFormData, string>>;

// The one answer to wrong credentials: it does not tell which of the two was wrong.
export const INCORRECT_CREDENTIALS = 'Incorrect username or password';

export function useLoginForm() {
  const [formData, setFormData] = useState<LoginFormData>({ username: '', password: '' });
  const [errors, setErrors] = useState<LoginErrors>({});
  const [showPassword, setShowPassword] = useState(false);
  const [isLoading, setIsLoading] = useState(false);
  // About the sign-in as a whole (not one field), e.g. INCORRECT_CREDENTIALS; null when none.
  const [formError, setFormError] = useState<string | null>(null);

  const handleChange = useCallback((e: ChangeEvent<HTMLInputElement>) => {
    const field = e.target.name as keyof LoginFormData;
    const value = e.target.value;
    setFormData((d) => ({ ...d, [field]: value }));
    setFormError(null);
    setErrors((errs) => {
      if (!errs[field]) return errs;
      const next = { ...errs };
      delete next[field];
      return next;
    });
  }, []);

  const validateForm = useCallback((): boolean => {
    const next: LoginErrors = {};
    if (!formData.username.trim()) next.username = 'Username is required';
    if (!formData.password) next.password = 'Password is required';
    setErrors(next);
    return Object.keys(next).length === 0;
  }, [formData]);

  return {
    formData,
    errors,
    formError,
    showPassword,
    isLoading,
    handleChange,
    setShowPassword,
    setIsLoading,
    setFormError,
    validateForm,
  };
}
