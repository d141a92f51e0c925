import { useCallback, useState, type ChangeEvent } from 'react';

export interface LoginFormData {
  username: string;
  password: string;
}

export type LoginErrors = Partial<Record<keyof LoginFormData, string>>;

export function useLoginForm() {
  const [formData, setFormData] = useState<LoginFormData>({ username: '', password: '' });
  const [errors, setErrors] = useState<LoginErrors>({});
  const [showPassword, setShowPassword] = useState(false);
  const [isLoading, setIsLoading] = useState(false);

  const handleChange = useCallback((e: ChangeEvent<HTMLInputElement>) => {
    const field = e.target.name as keyof LoginFormData;
    const value = e.target.value;
    setFormData((d) => ({ ...d, [field]: value }));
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

  return { formData, errors, showPassword, isLoading, handleChange, setShowPassword, setIsLoading, validateForm };
}
