// User management: every account of the business, inactive ones too, with search and a role
// filter; create, edit, turn on or off, delete. Changes go to the cloud and the list is read
// again (the write answers carry hashes and are not kept); offline the till's own copy is listed
// and changes wait for the connection.
import { useCallback, useMemo, useState } from 'react';
import { Pencil, Plus, Power, RefreshCw, Trash2, Users } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { EmptyState } from '../../components/ui/EmptyState';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { SELECT_NONE_VALUE } from '../../components/ui/Select';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { useAuth } from '../../data/AuthProvider';
import { invalidateCache } from '../../data/cache';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { USERS_CACHE_PREFIX } from '../../data/users';
import { accountChangeRefusal, type Account } from './accountRules';
import {
  displayName,
  filterAccounts,
  isActiveUser,
  loadAccounts,
  loadRoles,
  messageOf,
  type RoleChoice,
  useStaffRefresh,
} from './staffData';
import { AccountCells, ErrorLine, FilterSelect, LoadingRows, SearchBox } from './StaffListParts';
import { UserFormDialog } from './UserFormDialog';

function answerMessage(res: unknown, fallback: string): string {
  const m = (res as { data?: { message?: unknown } } | null)?.data?.message;
  return typeof m === 'string' && m !== '' ? m : fallback;
}

export function UsersPage() {
  const { user } = useAuth();
  const online = useOnlineStatus();
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [roles, setRoles] = useState<RoleChoice[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [roleFilter, setRoleFilter] = useState(SELECT_NONE_VALUE);
  const [form, setForm] = useState<{ open: boolean; target: Account | null }>({ open: false, target: null });
  const [deleting, setDeleting] = useState<Account | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    try {
      const [list, choices] = await Promise.all([loadAccounts(), loadRoles()]);
      setAccounts(list);
      setRoles(choices);
      setLoadError(null);
    } catch (e) {
      setLoadError(messageOf(e, 'The staff list could not be read.'));
      setAccounts((a) => a ?? []);
    }
  }, []);

  useStaffRefresh(refresh, online);

  const shown = useMemo(() => filterAccounts(accounts, { role: roleFilter, search }), [accounts, roleFilter, search]);

  const list = accounts ?? [];
  const me = user as Account | null;

  // Refused here first (own account, last administrator); the cloud refuses the same again.
  const refused = (target: Account, change: Parameters<typeof accountChangeRefusal>[2]) => {
    const why = accountChangeRefusal(me, target, change, list);
    if (why) notify.error(why);
    return why !== null;
  };

  const save = async (payload: Record<string, string>): Promise<string | null> => {
    const target = form.target;
    try {
      const res = target ? await services.users.update(target.id, payload) : await services.users.create(payload);
      notify.success(answerMessage(res, target ? 'User updated' : 'User created'));
      setForm({ open: false, target: null });
      await refresh();
      return null;
    } catch (e) {
      return messageOf(e, target ? 'The user could not be saved.' : 'The user could not be created.');
    }
  };

  const toggle = async (target: Account) => {
    if (refused(target, { active: !isActiveUser(target) })) return;
    setBusy(String(target.id));
    try {
      const res = await services.users.toggleStatus(target.id);
      notify.success(answerMessage(res, isActiveUser(target) ? 'User deactivated' : 'User activated'));
      await refresh();
    } catch (e) {
      notify.error(messageOf(e, 'The user’s status could not be changed.'));
    } finally {
      setBusy(null);
    }
  };

  const askDelete = (target: Account) => {
    if (!refused(target, { deleting: true })) setDeleting(target);
  };

  const confirmDelete = async () => {
    const target = deleting;
    if (!target) return;
    setBusy(String(target.id));
    try {
      const res = await services.users.delete(target.id);
      notify.success(answerMessage(res, 'User deleted'));
      setDeleting(null);
      await refresh();
    } catch (e) {
      notify.error(messageOf(e, 'The user could not be deleted.'));
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="space-y-4" data-testid="users-page">
      <PageHeader
        title="User Management"
        description="Staff accounts of the business: who may sign in, with which role."
        actions={
          <>
            <Button
              variant="outline"
              size="lg"
              onClick={() => {
                // Past the five minutes the list is kept for: straight from the cloud when online.
                invalidateCache(USERS_CACHE_PREFIX);
                void refresh();
              }}
            >
              <RefreshCw aria-hidden /> Refresh
            </Button>
            <Button size="lg" disabled={!online} onClick={() => setForm({ open: true, target: null })}>
              <Plus aria-hidden /> Add user
            </Button>
          </>
        }
      />
      <OfflineNotice />

      <Card>
        <CardContent className="space-y-4 pt-6">
          <div className="flex flex-col gap-3 md:flex-row">
            <SearchBox label="Search users" value={search} onChange={setSearch} />
            <FilterSelect label="Filter by role" value={roleFilter} onChange={setRoleFilter} options={[{ value: SELECT_NONE_VALUE, label: 'All roles' }, ...roles.map((r) => ({ value: r.name, label: r.label }))]} />
          </div>

          <ErrorLine text={loadError} />

          {accounts === null ? (
            <LoadingRows />
          ) : shown.length === 0 ? (
            <EmptyState
              icon={<Users />}
              title={list.length === 0 ? 'No users yet' : 'No users match'}
              description={list.length === 0 ? 'Add the first staff account.' : 'Try another search or role.'}
            />
          ) : (
            <Table aria-label="Users">
              <TableHeader>
                <TableRow>
                  <TableHead>Name</TableHead>
                  <TableHead>Username</TableHead>
                  <TableHead>Role</TableHead>
                  <TableHead className="hidden xl:table-cell">Phone</TableHead>
                  <TableHead>Status</TableHead>
                  <TableHead className="text-right">Actions</TableHead>
                </TableRow>
              </TableHeader>
              <TableBody>
                {shown.map((a) => {
                  const active = isActiveUser(a);
                  const name = displayName(a);
                  const rowBusy = busy === String(a.id);
                  return (
                    <TableRow key={String(a.id)} data-testid={`user-row-${String(a.username ?? a.id)}`}>
                      <TableCell className="font-medium">
                        {name}
                        {me && String(me.id) === String(a.id) && (
                          <Badge variant="outline" className="ml-2">
                            You
                          </Badge>
                        )}
                      </TableCell>
                      <TableCell>{String(a.username ?? '')}</TableCell>
                      <AccountCells account={a} roles={roles} />
                      <TableCell>
                        <div className="flex justify-end gap-2">
                          <Button variant="outline" size="icon" className="size-10" disabled={!online || rowBusy} onClick={() => setForm({ open: true, target: a })} aria-label={`Edit ${name}`} title="Edit">
                            <Pencil aria-hidden />
                          </Button>
                          <Button
                            variant="outline"
                            size="icon"
                            className="size-10"
                            disabled={!online || rowBusy}
                            onClick={() => void toggle(a)}
                            aria-label={`${active ? 'Deactivate' : 'Activate'} ${name}`}
                            title={active ? 'Deactivate' : 'Activate'}
                          >
                            <Power aria-hidden />
                          </Button>
                          <Button variant="outline" size="icon" className="size-10 text-destructive" disabled={!online || rowBusy} onClick={() => askDelete(a)} aria-label={`Delete ${name}`} title="Delete">
                            <Trash2 aria-hidden />
                          </Button>
                        </div>
                      </TableCell>
                    </TableRow>
                  );
                })}
              </TableBody>
            </Table>
          )}
        </CardContent>
      </Card>

      <UserFormDialog
        open={form.open}
        onOpenChange={(open) => setForm((f) => ({ ...f, open }))}
        target={form.target}
        me={me}
        accounts={list}
        roles={roles}
        onSubmit={save}
      />

      <Dialog open={deleting !== null} onOpenChange={(open) => !open && busy === null && setDeleting(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Delete {deleting ? displayName(deleting) : 'user'}?</DialogTitle>
            <DialogDescription>
              The account is removed from the business and can no longer sign in on any till, offline either. This cannot be undone.
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" size="lg" disabled={busy !== null} onClick={() => setDeleting(null)}>
              Cancel
            </Button>
            <Button variant="destructive" size="lg" disabled={busy !== null || !online} onClick={() => void confirmDelete()}>
              {busy !== null ? 'Deleting…' : 'Delete user'}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
