// The state of an organization order as one badge: waiting for the owner, confirmed or cancelled.
import { Badge } from '../../components/ui/Badge';
import type { OrgOrderState } from './orgRules';

const LOOK: Record<OrgOrderState, { label: string; variant: 'warning' | 'success' | 'destructive' }> = {
  await: { label: 'Awaiting owner', variant: 'warning' },
  paid: { label: 'Confirmed', variant: 'success' },
  cancel: { label: 'Cancelled', variant: 'destructive' },
};

export function OrgOrderStateBadge({ state }: { state: OrgOrderState }) {
  const look = LOOK[state] ?? LOOK.await;
  return <Badge variant={look.variant}>{look.label}</Badge>;
}
