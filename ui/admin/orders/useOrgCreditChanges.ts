// Runs the latest given action whenever an organization's credit changes while mounted.
import { useEffect, useRef } from 'react';
import { onOrgCreditChange, type OrgCreditChange } from '../../services/orgCredit';

export function useOrgCreditChanges(action: (change: OrgCreditChange) => void): void {
  const latest = useRef(action);
  latest.current = action;
  useEffect(() => onOrgCreditChange((change) => latest.current(change)), []);
}
