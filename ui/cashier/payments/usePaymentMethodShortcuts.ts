// Keys while a payment dialog is open: 1-9 pick a method, Enter confirms. Escape is the dialog's.
import { useEffect, useLayoutEffect, useRef } from 'react';
import type { PaymentMethodOption } from './paymentMethods';

export interface PaymentMethodShortcuts {
  open: boolean;
  methods: readonly PaymentMethodOption[];
  onPick: (method: PaymentMethodOption) => void;
  onConfirm: () => void;
  canConfirm: boolean;
}

function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable === true;
}

function isMethodRow(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && typeof el.closest === 'function' && el.closest('[role="radio"]') !== null;
}

// A method row is a radio, not a button: Enter on a chosen method confirms, as Enter on a radio
// submits a form (the cashier taps Cash, then presses Enter).
function isButton(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function' || isMethodRow(el)) return false;
  return el.closest('button, [role="button"], a[href]') !== null;
}

export function usePaymentMethodShortcuts({ open, methods, onPick, onConfirm, canConfirm }: PaymentMethodShortcuts): void {
  const latest = useRef({ methods, onPick, onConfirm, canConfirm });
  useLayoutEffect(() => {
    latest.current = { methods, onPick, onConfirm, canConfirm };
  });

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      // The radio group swallows Enter on its rows (radios do not activate on Enter); here it confirms.
      if (e.defaultPrevented && !(e.key === 'Enter' && isMethodRow(e.target))) return;
      const now = latest.current;
      if (/^[1-9]$/.test(e.key)) {
        if (isTextField(e.target)) return;
        const method = now.methods[Number(e.key) - 1];
        if (!method) return;
        e.preventDefault();
        now.onPick(method);
        return;
      }
      if (e.key === 'Enter') {
        if (isButton(e.target) || !now.canConfirm) return;
        e.preventDefault();
        now.onConfirm();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
}
