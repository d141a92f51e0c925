// The organizations list and the add/edit dialog's state. The list answers offline from the
// local copy; creating, editing and deactivating need the cloud.
import { useCallback, useEffect, useState } from 'react';
import { failureMessage } from '../../data/apiClient';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { payloadList } from '../../services/cloudPayload';
import { checkOrganization, ORGANIZATION_NAME_REQUIRED, type OrganizationErrors } from '../../services/organizations';
import { runLatest, useLoadGate } from './latestLoad';
import { useOrgCreditChanges } from './useOrgCreditChanges';
import type { Row } from './orgRules';

export interface OrganizationFormState {
  name: string;
  contact_name: string;
  phone: string;
  email: string;
  address: string;
  notes: string;
}

export const EMPTY_ORGANIZATION_FORM: OrganizationFormState = Object.freeze({
  name: '',
  contact_name: '',
  phone: '',
  email: '',
  address: '',
  notes: '',
});

function fieldText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

export function formFromOrganization(org: Row): OrganizationFormState {
  return {
    name: fieldText(org.name),
    contact_name: fieldText(org.contact_name),
    phone: fieldText(org.phone),
    email: fieldText(org.email),
    address: fieldText(org.address),
    notes: fieldText(org.notes),
  };
}

// The cloud's reason, or the till's own (offline); a bare transport error says nothing useful.
function saveFailure(e: unknown): string {
  const reason = failureMessage(e) ?? (e instanceof Error && !(e as { isAxiosError?: boolean }).isAxiosError ? e.message : '');
  return reason ? `Failed to save organization: ${reason}` : 'Failed to save organization';
}

function hasOrgId(org: Row | null): org is Row & { id: string | number } {
  const id = org?.id;
  return (typeof id === 'string' && id !== '') || (typeof id === 'number' && Number.isFinite(id));
}

export function useOrganizations() {
  const [orgs, setOrgs] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [selected, setSelected] = useState<Row | null>(null);
  const [form, setForm] = useState<OrganizationFormState>(EMPTY_ORGANIZATION_FORM);
  const [saving, setSaving] = useState(false);
  const [errors, setErrors] = useState<OrganizationErrors>({});
  const gate = useLoadGate();

  // Only the latest-started load applies: a slow answer cannot replace a newer list.
  const load = useCallback(() => {
    setLoading(true);
    runLatest(gate, {
      load: () => services.organizations.getAll(true),
      apply: (res) => setOrgs(payloadList(res?.data, 'organizations') ?? []),
      fail: (e) => {
        logError('[organizations] Failed to load organizations:', e);
        notify.error('Failed to load organizations');
      },
      settle: () => setLoading(false),
    });
  }, [gate]);

  useEffect(() => {
    load();
  }, [load]);
  // A confirmed order changes its organization's balance.
  useOrgCreditChanges(() => load());

  const openAdd = useCallback(() => {
    setSelected(null);
    setForm({ ...EMPTY_ORGANIZATION_FORM });
    setErrors({});
    setDialogOpen(true);
  }, []);

  const openEdit = useCallback((org: Row) => {
    setSelected(org);
    setForm(formFromOrganization(org));
    setErrors({});
    setDialogOpen(true);
  }, []);

  const handleSubmit = useCallback(async () => {
    const refused = checkOrganization({ ...form });
    setErrors(refused);
    if (Object.keys(refused).length > 0) {
      // A blank name is said by a toast; the other sentences stand under their fields.
      if (refused.name === ORGANIZATION_NAME_REQUIRED) notify.error(ORGANIZATION_NAME_REQUIRED);
      return;
    }
    setSaving(true);
    try {
      // Sent as typed: names keep their surrounding blanks.
      if (hasOrgId(selected)) {
        await services.organizations.update(selected.id, { ...form });
        notify.success('Organization updated');
      } else {
        await services.organizations.create({ ...form });
        notify.success('Organization created');
      }
      setDialogOpen(false);
      load();
    } catch (e) {
      logError('[organizations] Failed to save organization:', e);
      notify.error(saveFailure(e));
    } finally {
      setSaving(false);
    }
  }, [form, selected, load]);

  const handleDeactivate = useCallback(
    async (org: Row) => {
      const name = typeof org.name === 'string' ? org.name : String(org.name ?? '');
      if (!window.confirm(`Deactivate "${name}"?`)) return;
      if (!hasOrgId(org)) {
        notify.error('Invalid organization ID');
        return;
      }
      try {
        await services.organizations.deactivate(org.id);
        notify.success('Deactivated');
        load();
      } catch (e) {
        logError('[organizations] Failed to deactivate:', e);
        notify.error('Failed to deactivate');
      }
    },
    [load],
  );

  return { orgs, loading, dialogOpen, setDialogOpen, selected, form, setForm, errors, setErrors, saving, load, openAdd, openEdit, handleSubmit, handleDeactivate };
}

export type OrganizationsState = ReturnType<typeof useOrganizations>;
