// What the reference editor and the check dialog share when a corrected reference goes to the
// cloud: who sent it, the toast for the answer and the patch for the loaded lists.
import { failureMessage } from '../../data/apiClient';
import { FIX_FAILED_TOAST, FIX_QUEUED_TOAST, FIX_UPDATED_TOAST, FIX_VERIFIED_TOAST, normalizeReference } from '../../cashier/public';

export { FIX_FAILED_TOAST, FIX_QUEUED_TOAST, FIX_UPDATED_TOAST, FIX_VERIFIED_TOAST };
export const FIX_AGAIN_TOAST = 'Checking again';

// Statuses the owner or the bank settled: the reference stays as it is on these pages.
export const FINAL_VERIFICATION_STATUSES = ['verified', 'overpaid', 'approved', 'rejected'] as const;

export interface ReferencePatch {
  reference: string;
  verification_status: string;
}

type Loose = Record<string, unknown>;

const recordOf = (v: unknown): Loose | null => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Loose) : null);
const textOf = (v: unknown): string | null => {
  if (typeof v === 'string') return v.trim() === '' ? null : v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
};

export function statusKey(v: unknown): string {
  return typeof v === 'string' ? v.trim().toLowerCase() : '';
}

export function isFinalVerification(status: unknown): boolean {
  return (FINAL_VERIFICATION_STATUSES as readonly string[]).includes(statusKey(status));
}

// The signed-in user as the owner's history names them.
export function fixUserOf(user: unknown): { id: string | null; name: string | null } {
  const u = recordOf(user);
  return { id: textOf(u?.id), name: textOf(u?.name) ?? textOf(u?.username) };
}

export function fixVerificationOf(answer: unknown): Loose | null {
  return recordOf(recordOf(answer)?.verification);
}

export function isQueuedFix(answer: unknown): boolean {
  return recordOf(answer)?.queued === true;
}

// The toast for a sent reference; `unchanged` when the same reference was sent for a new check.
export function fixToastOf(answer: unknown, unchanged = false): string {
  if (isQueuedFix(answer)) return FIX_QUEUED_TOAST;
  const status = statusKey(fixVerificationOf(answer)?.status);
  if (status === 'verified' || status === 'overpaid') return FIX_VERIFIED_TOAST;
  return unchanged ? FIX_AGAIN_TOAST : FIX_UPDATED_TOAST;
}

// A corrected reference goes out in the form a newly taken one is stored in.
export function fixReferenceToSend(typed: unknown): string {
  return normalizeReference(typed);
}

export function fixPatchOf(answer: unknown, sent: string): ReferencePatch {
  const v = fixVerificationOf(answer);
  return { reference: textOf(v?.reference) ?? normalizeReference(sent), verification_status: textOf(v?.status) ?? 'pending' };
}

export function fixFailureText(error: unknown): string {
  const own = error instanceof Error ? error.message.trim() : '';
  return failureMessage(error) ?? (own || FIX_FAILED_TOAST);
}
