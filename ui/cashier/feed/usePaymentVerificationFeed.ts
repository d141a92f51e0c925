// The branch's recent receipt checks, kept fresh by polling the cloud, and the cashier's
// reference corrections sent through the payments adapter.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { failureMessage, failureStatus, isOnline as appIsOnline } from '../../data/apiClient';
import { notify } from '../../data/notify';
import { logWarn } from '../../data/safeLog';
import { getSessionUser } from '../../data/session';
import { paymentsAdapter } from '../../services/payments';
import type { ChecksLoadError, PaymentVerificationFeed } from '../home/dashboardTypes';
import { cashierDisplayName } from '../shift/shiftFormat';
import { textOf } from '../values';
import { verificationCheckOf, type VerificationCheck } from '../verification/referenceRules';

export const VERIFICATION_POLL_MS = 30_000;

export const FIX_QUEUED_TOAST = 'Saved. It will be checked when the till is back online.';
export const FIX_VERIFIED_TOAST = 'Reference verified';
export const FIX_UPDATED_TOAST = 'Reference updated';
export const FIX_FAILED_TOAST = "Couldn't update the reference";

export interface VerificationFeedSource {
  recentChecks(): Promise<unknown>;
  fixReference(paymentId: string, reference: string, user?: { id?: unknown; name?: unknown } | null): Promise<unknown>;
}

export interface FeedTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface PaymentVerificationFeedOptions {
  source?: VerificationFeedSource;
  timers?: FeedTimers;
  isOnline?: () => boolean;
}

const realTimers: FeedTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

// Payment id (as text) to the check that covers it; a check covering several payments sits under
// each. When two checks name one payment, the first listed (the cloud lists newest first) wins.
export function checksByPayment(checks: readonly VerificationCheck[]): Map<string, VerificationCheck> {
  const map = new Map<string, VerificationCheck>();
  for (const check of checks) {
    for (const p of check.payments) {
      if (p.id !== null && !map.has(p.id)) map.set(p.id, check);
    }
  }
  return map;
}

// The cloud's list as checks; anything that is not a check record is left out.
export function checksOf(list: unknown): VerificationCheck[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((raw) => {
    const check = verificationCheckOf(raw);
    return check ? [check] : [];
  });
}

function fixToastOf(answer: unknown): string {
  const a = answer !== null && typeof answer === 'object' ? (answer as { queued?: unknown; verification?: unknown }) : {};
  if (a.queued === true) return FIX_QUEUED_TOAST;
  const v = a.verification !== null && typeof a.verification === 'object' ? (a.verification as { status?: unknown }) : null;
  const status = typeof v?.status === 'string' ? v.status.trim().toLowerCase() : '';
  return status === 'verified' || status === 'overpaid' ? FIX_VERIFIED_TOAST : FIX_UPDATED_TOAST;
}

function fixFailureText(error: unknown): string {
  const own = error instanceof Error ? error.message.trim() : '';
  return failureMessage(error) ?? (own || FIX_FAILED_TOAST);
}

// Who corrected the reference, for the owner's history.
function signedInCashier(): { id: string; name: string } | null {
  const user = getSessionUser();
  const id = textOf(user?.id);
  return id ? { id, name: cashierDisplayName(user) } : null;
}

export function usePaymentVerificationFeed(options: PaymentVerificationFeedOptions = {}): PaymentVerificationFeed {
  const [checks, setChecks] = useState<VerificationCheck[]>([]);
  const [loadError, setLoadError] = useState<ChecksLoadError>(null);
  const source = options.source ?? paymentsAdapter;
  const online = options.isOnline ?? appIsOnline;
  const deps = useRef({ source, online });
  deps.current = { source, online };
  const mounted = useRef(true);
  // Polls and the reload after a fix may overlap: an older load ending last must not put back
  // checks a newer one replaced.
  const started = useRef(0);
  const applied = useRef(0);

  const refresh = useCallback(async () => {
    const run = ++started.current;
    const apply = (fn: () => void) => {
      if (!mounted.current || run < applied.current) return;
      applied.current = run;
      fn();
    };
    if (!deps.current.online()) {
      apply(() => setLoadError('offline'));
      return;
    }
    try {
      const list = checksOf(await deps.current.source.recentChecks());
      apply(() => {
        setChecks(list);
        setLoadError(null);
      });
    } catch (error) {
      logWarn('[cashier] Could not load the recent payment checks', error);
      apply(() => setLoadError(failureStatus(error) !== undefined ? 'server' : 'offline'));
    }
  }, []);

  const fixReference = useCallback(
    async (paymentId: string, reference: string) => {
      let answer: unknown;
      try {
        answer = await deps.current.source.fixReference(String(paymentId), reference, signedInCashier());
      } catch (error) {
        notify.error(fixFailureText(error));
        return;
      }
      notify.success(fixToastOf(answer));
      await refresh();
    },
    [refresh],
  );

  // The schedule is set once per mount; timers handed in later renders are not taken up.
  const timers = useRef(options.timers ?? realTimers).current;
  useEffect(() => {
    mounted.current = true;
    void refresh();
    const handle = timers.setInterval(() => void refresh(), VERIFICATION_POLL_MS);
    return () => {
      mounted.current = false;
      timers.clearInterval(handle);
    };
  }, [refresh, timers]);

  const byPaymentId = useMemo(() => checksByPayment(checks), [checks]);
  return { checks, byPaymentId, loadError, refresh, fixReference };
}
