// The branch's roles: display name, description, how many accounts hold each, and how far back
// each may see in the back-office lists. The cloud knows a fixed set of roles, so none are added
// or removed here.
import { useCallback, useState } from 'react';
import { UserCog } from 'lucide-react';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { readSetting, SettingKeys } from '../../services/settings';
import { Input } from '../../components/ui/Input';
import { NumberInput } from '../../components/ui/NumberInput';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { Switch } from '../../components/ui/Switch';
import { TableCell, TableRow } from '../../components/ui/Table';
import { Textarea } from '../../components/ui/Textarea';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { Field, FormDialog, FormError, ListPage, RowButtons, usePageLoad, useSubmit } from '../stock/stockShared';
import { listFrom, loadAccounts } from '../staff/staffData';
import { ACCOUNT_LOOKBACK, isUnlimitedRole, lookbackLabel, parseLookbackMap, roleLookbackDays, withRoleLookback, type LookbackMap } from './lookbackRules';

type Role = Record<string, unknown> & { id: string; name: string };

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function RoleManagementPage() {
  const online = useOnlineStatus();
  const [roles, setRoles] = useState<Role[]>([]);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [lookback, setLookback] = useState<LookbackMap | null>(null);
  const [editing, setEditing] = useState<Role | null>(null);

  const load = useCallback(async () => {
    const list = listFrom(await services.settings.getRoles(), 'roles')
      .filter((r) => typeof r.name === 'string' && r.name !== '')
      .map((r) => ({ ...r, id: String(r.id ?? r.name), name: String(r.name) }));
    setRoles(list);
    // The map as the branch has it now (online), not as this till's last pull left it.
    await services.settings.syncAllSystemSettings();
    setLookback(parseLookbackMap(await readSetting(SettingKeys.roleHistoryLookback)));
    const accounts = await loadAccounts().catch(() => []);
    const c: Record<string, number> = {};
    for (const a of accounts) if (a.is_active !== false && a.is_active !== 0) c[String(a.role)] = (c[String(a.role)] ?? 0) + 1;
    setCounts(c);
  }, []);
  const loading = usePageLoad(load, online);

  return (
    <ListPage
      title="Roles"
      description="What each role is called and how many previous business days of orders and payments it may see."
      canAdd={false}
      onAdd={() => undefined}
      notice={<OfflineNotice />}
      empty={!loading && roles.length === 0 ? { icon: <UserCog />, title: 'No roles yet', description: 'The roles arrive with the next sync.' } : null}
      tableLabel="Roles"
      heads={['Role', 'Description', 'Accounts', 'History look-back', 'Actions']}
      after={
        editing && (
          <RoleDialog
            role={editing}
            lookback={lookback}
            online={online}
            onClose={() => setEditing(null)}
            onSaved={async () => {
              setEditing(null);
              await load();
            }}
          />
        )
      }
    >
      {roles.map((r) => (
        <TableRow key={r.id}>
          <TableCell>
            <div className="text-base font-semibold">{text(r.display_name) || r.name}</div>
            <div className="font-mono text-xs text-muted-foreground">{r.name}</div>
          </TableCell>
          <TableCell className="text-sm">{text(r.description) || '—'}</TableCell>
          <TableCell>{counts[r.name] ?? 0}</TableCell>
          <TableCell>{lookbackLabel(roleLookbackDays(lookback, r.name))}</TableCell>
          <TableCell className="text-right">
            <RowButtons name={text(r.display_name) || r.name} disabled={!online} active={false} onEdit={() => setEditing(r)} onDeactivate={() => undefined} />
          </TableCell>
        </TableRow>
      ))}
    </ListPage>
  );
}

function RoleDialog({ role, lookback, online, onClose, onSaved }: { role: Role; lookback: LookbackMap | null; online: boolean; onClose: () => void; onSaved: () => Promise<void> }) {
  const fixed = isUnlimitedRole(role.name);
  const start = roleLookbackDays(lookback, role.name);
  const ownPerAccount = start === ACCOUNT_LOOKBACK;
  const [displayName, setDisplayName] = useState(text(role.display_name) || role.name);
  const [description, setDescription] = useState(text(role.description));
  const [unlimited, setUnlimited] = useState(start === null);
  const [days, setDays] = useState<number | null>(typeof start === 'number' ? start : 1);
  // Without a branch map, saving a look-back starts one, which limits every role it leaves out:
  // only a look-back the administrator actually set is written then.
  const [lookbackTouched, setLookbackTouched] = useState(false);
  const touching =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      set(v);
      setLookbackTouched(true);
    };
  const [errors, setErrors] = useState<Record<string, string>>({});
  const { saving, submit } = useSubmit(setErrors, (m) => (/display name/i.test(m) ? 'display_name' : null));

  const save = () => {
    if (displayName.trim() === '') return setErrors({ display_name: 'Display name is required' });
    if (!fixed && !unlimited && (days === null || days < 0)) return setErrors({ days: 'Enter 0 or more days, or choose no limit' });
    setErrors({});
    void submit(
      async (ids) => {
        await services.settings.updateRole(role.id, { display_name: displayName.trim(), description: description.trim() || null }, ids);
        if (!fixed) {
          const next = withRoleLookback(lookback, role.name, unlimited ? null : days);
          const changed = ownPerAccount ? lookbackTouched : next[role.name] !== lookback?.[role.name];
          if (changed) await services.settings.updateSystemSetting(SettingKeys.roleHistoryLookback, next);
        }
      },
      async () => {
        notify.success(`${displayName.trim()} saved`);
        await onSaved();
      },
    );
  };

  return (
    <FormDialog title={`Edit ${text(role.display_name) || role.name}`} description="The role's key stays as it is; accounts keep their role." onClose={onClose} onSave={save} saving={saving} disabled={!online}>
      <div className="space-y-4">
        <Field id="role-display-name" label="Display name" error={errors.display_name}>
          <Input id="role-display-name" className="h-11" value={displayName} onChange={(e) => setDisplayName(e.target.value)} />
        </Field>
        <Field id="role-description" label="Description">
          <Textarea id="role-description" value={description} onChange={(e) => setDescription(e.target.value)} />
        </Field>
        {fixed ? (
          <p className="text-sm text-muted-foreground">Owners and administrators always see the whole history.</p>
        ) : (
          <div className="space-y-3">
            {ownPerAccount && (
              <p className="text-sm text-muted-foreground">
                The branch keeps no look-back per role yet, so each account's own applies. Setting one here starts the list: roles it leaves out then see 1 previous business day.
              </p>
            )}
            <div className="flex items-center gap-3">
              <Switch id="role-unlimited" checked={unlimited} onCheckedChange={touching(setUnlimited)} />
              <label htmlFor="role-unlimited" className="text-sm font-medium">
                No limit on history
              </label>
            </div>
            {!unlimited && (
              <Field id="role-days" label="Previous business days visible" error={errors.days} hint="0 shows today only">
                <NumberInput id="role-days" value={days} onValueChange={touching(setDays)} min={0} max={3650} />
              </Field>
            )}
          </div>
        )}
        <FormError message={errors.form} />
      </div>
    </FormDialog>
  );
}
