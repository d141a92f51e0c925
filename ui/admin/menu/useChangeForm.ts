// One dialog's change: the page's own checks first, then the cloud. The ids of the change live
// as long as the dialog is open, so pressing Save again after no answer sends the same change
// (the cloud answers it once); after any answer the next Save is a new change.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ApiResponse } from '../../data/apiClient';
import { notify } from '../../data/notify';
import { freshChangeIds, nextChangeIds, type ChangeIds } from '../../services/cloudChange';
import type { FieldError } from '../../services/menuRules';
import { changeFailure, errorsByField } from './menuView';
import type { MenuData } from './useMenuData';

// What every change dialog of the page is given.
export interface ChangeDialogProps {
  open: boolean;
  data: MenuData;
  onOpenChange: (open: boolean) => void;
  onSaved: () => void;
}

export type FormIds = Required<ChangeIds>;

// `initial` fills the form each time the dialog opens (or opens on another record).
export function useChangeForm<F>(open: boolean, recordKey: unknown, initial: () => F) {
  const ids = useRef<FormIds>(freshChangeIds());
  const [form, setForm] = useState<F>(initial);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!open) return;
    setForm(initial());
    ids.current = freshChangeIds();
    setErrors({});
    setFormError(null);
    // Only a newly opened dialog starts from the record.
  }, [open, recordKey]);

  // True when the cloud took the change.
  const run = useCallback(
    async (
      checked: FieldError[],
      send: (ids: FormIds) => Promise<ApiResponse<unknown>>,
      fallbackMessage: string,
      // Whether the dialog shows this field's error beside it; others go on top of the form.
      shown: (field: string) => boolean,
    ): Promise<boolean> => {
      setErrors(errorsByField(checked));
      setFormError(checked.find((e) => !shown(e.field))?.message ?? null);
      if (checked.length > 0) return false;
      setBusy(true);
      try {
        const res = await send(ids.current);
        const message = typeof res.data?.message === 'string' && res.data.message ? res.data.message : fallbackMessage;
        notify.success(message);
        ids.current = nextChangeIds(ids.current);
        return true;
      } catch (e) {
        const failure = changeFailure(e);
        ids.current = nextChangeIds(ids.current, e);
        if (failure.field && shown(failure.field)) setErrors({ [failure.field]: failure.message });
        else setFormError(failure.message);
        return false;
      } finally {
        setBusy(false);
      }
    },
    [],
  );

  // An edited field loses its error until the next Save.
  const clearError = useCallback((field: string) => {
    setErrors((e) => {
      if (!(field in e)) return e;
      const { [field]: _gone, ...rest } = e;
      return rest;
    });
  }, []);

  return { form, setForm, errors, formError, busy, run, clearError };
}
