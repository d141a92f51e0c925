// Payment methods by the names the branch gave them ("CBE Birr"), for every screen and paper
// that lists payments: a stored key is only the method's handle, never shown as it is.
import { useCallback, useEffect, useState } from 'react';
import { logError } from '../data/safeLog';
import { services } from '../data/serviceRegistry';
import { payloadList } from '../services/cloudPayload';

export type MethodNameOf = (key: unknown) => string;

const keyText = (v: unknown) => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

// Keys (lower-cased) to display names, from the settings service's answer; inactive methods
// keep their names, since old payments still carry them.
export function methodNamesOfAnswer(answer: unknown): Map<string, string> {
  const names = new Map<string, string>();
  const body = (answer as { data?: unknown } | null)?.data;
  for (const m of payloadList(body, 'payment_methods') ?? []) {
    const key = keyText(m.name) || keyText(m.id);
    const shown = keyText(m.display_name);
    if (key && shown) names.set(key.toLowerCase(), shown);
  }
  return names;
}

// A key without a known method still reads as words: "mobile_money" is "Mobile money".
export function methodName(key: unknown, names: ReadonlyMap<string, string> = new Map()): string {
  const k = keyText(key);
  if (!k) return 'Unknown';
  const known = names.get(k.toLowerCase());
  if (known) return known;
  const words = k.replace(/_+/g, ' ').trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function usePaymentMethodNames(): MethodNameOf {
  const [names, setNames] = useState<Map<string, string>>(() => new Map());
  useEffect(() => {
    let live = true;
    Promise.resolve()
      .then(() => services.settings.getPaymentMethods())
      .then((res) => live && setNames(methodNamesOfAnswer(res)))
      .catch((e) => logError('Could not read the payment methods for their names:', e));
    return () => {
      live = false;
    };
  }, []);
  return useCallback((key: unknown) => methodName(key, names), [names]);
}
