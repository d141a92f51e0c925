// The payment methods the dialogs offer, read from the settings service's answer.
import type { PaymentMethodLike } from '../verification/referenceRules';

export interface PaymentMethodOption extends PaymentMethodLike {
  // The method key stored on payments (`name`, else the id).
  name: string;
  display_name: string;
}

type Rec = Record<string, unknown>;

function record(v: unknown): Rec | null {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : null;
}

function text(v: unknown): string | null {
  if (typeof v === 'string') return v.trim() === '' ? null : v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}

function isActive(v: unknown): boolean {
  return v === true || v === 1 || v === '1' || v === 'true';
}

const isCash = (m: PaymentMethodOption) => m.name.trim().toLowerCase() === 'cash';

// The list in `data.data`, else in `data`; active ones only, cash first, the rest in the given order.
export function activePaymentMethods(answer: unknown): PaymentMethodOption[] {
  const body = record(record(answer)?.data);
  const inner = record(body?.data);
  const list = Array.isArray(inner?.payment_methods) ? inner.payment_methods : Array.isArray(body?.payment_methods) ? body.payment_methods : [];
  const methods = (list as unknown[]).flatMap((raw): PaymentMethodOption[] => {
    const m = record(raw);
    if (!m || !isActive(m.is_active)) return [];
    const name = text(m.name) ?? text(m.id);
    if (!name) return [];
    return [{ ...m, name, display_name: text(m.display_name) ?? name }];
  });
  return [...methods.filter(isCash), ...methods.filter((m) => !isCash(m))];
}

export function methodNamed(methods: readonly PaymentMethodOption[], name: string | null | undefined): PaymentMethodOption | null {
  return methods.find((m) => m.name === name) ?? null;
}

// Where the money goes, for methods whose receipts are checked.
export function payToOf(method: PaymentMethodLike | null | undefined): string | null {
  let config = method?.verification_config;
  if (typeof config === 'string') {
    try {
      config = JSON.parse(config);
    } catch {
      return null;
    }
  }
  config = record(config);
  const c = config as Rec | null;
  return text(c?.pay_to) ?? text(c?.account_number);
}
