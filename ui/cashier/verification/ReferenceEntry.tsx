// The reference input with its submit button, shared by the check card and the fix form: the
// typed text starts over when the stored reference changes, and saving lasts while onFix runs.
import { useState, type FormEvent } from 'react';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { normalizeReference } from './referenceRules';

export type FixHandler = (reference: string) => Promise<unknown> | void;

export function useReferenceDraft(reference: string, onFix: FixHandler) {
  const [typed, setTyped] = useState(reference);
  const [typedFor, setTypedFor] = useState(reference);
  const [saving, setSaving] = useState(false);
  if (typedFor !== reference) {
    setTypedFor(reference);
    setTyped(reference);
  }
  // Blanks and dashes alone are no reference: nothing to send or to keep offline.
  const blank = normalizeReference(typed) === '';
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving || blank) return;
    setSaving(true);
    try {
      await onFix(typed);
    } catch {
      // The screen that passed onFix tells the cashier what went wrong.
    } finally {
      setSaving(false);
    }
  };
  return { typed, setTyped, saving, blank, changed: normalizeReference(typed) !== normalizeReference(reference), submit };
}

export function ReferenceEntry({ id, draft, savingLabel }: { id: string; draft: ReturnType<typeof useReferenceDraft>; savingLabel: string }) {
  return (
    <>
      <Label htmlFor={id}>Transaction reference</Label>
      <div className="flex flex-wrap gap-2">
        <Input
          id={id}
          value={draft.typed}
          onChange={(e) => draft.setTyped(e.target.value)}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="characters"
          spellCheck={false}
          className="h-11 min-w-48 flex-1 font-mono uppercase"
        />
        <Button type="submit" className="h-11" disabled={draft.saving || draft.blank}>
          {draft.saving ? savingLabel : draft.changed ? 'Save & check' : 'Check again'}
        </Button>
      </div>
    </>
  );
}
