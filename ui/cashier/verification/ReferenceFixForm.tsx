// Correction form for a payment whose check is not loaded: the reference alone, sent for a check.
import { Card } from '../../components/ui/Card';
import { ReferenceEntry, useReferenceDraft, type FixHandler } from './ReferenceEntry';

export interface ReferenceFixFormProps {
  reference?: string | null;
  note?: string | null;
  onFix: FixHandler;
}

export function ReferenceFixForm({ reference, note, onFix }: ReferenceFixFormProps) {
  const start = typeof reference === 'string' ? reference : '';
  const draft = useReferenceDraft(start, onFix);
  return (
    <Card className="p-4 text-sm">
      <form className="flex flex-col gap-2" onSubmit={draft.submit}>
        <div className="text-xs font-medium text-muted-foreground">Payment check</div>
        {note && <p className="text-muted-foreground">{note}</p>}
        <ReferenceEntry id={`ref-only-${start}`} draft={draft} savingLabel="Saving…" />
      </form>
    </Card>
  );
}
