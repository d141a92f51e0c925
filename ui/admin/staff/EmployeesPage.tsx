// The staff directory: everyone with an account, with each person's staff-meal allowance and the
// meals eaten today. Read only, and readable offline from the till's own copies; accounts are
// changed on User Management.
import { centsOf, formatCents } from '../../data/money';
import { useCallback, useMemo, useState } from 'react';
import { Link } from 'react-router';
import { UserCog, Users } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { SELECT_NONE_VALUE } from '../../components/ui/Select';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { services } from '../../data/serviceRegistry';
import type { StaffEntry } from '../../services/staffMeals';
import type { Account } from './accountRules';
import {
  displayName,
  filterAccounts,
  listFrom,
  loadRoles,
  messageOf,
  type RoleChoice,
  useStaffRefresh,
} from './staffData';
import { AccountCells, ErrorLine, FilterSelect, LoadingRows, SearchBox } from './StaffListParts';

export const USERS_PATH = '/dashboard/users';

const STATUS_ALL = SELECT_NONE_VALUE;
const STATUS_OPTIONS = [
  { value: STATUS_ALL, label: 'Everyone' },
  { value: 'active', label: 'Active' },
  { value: 'inactive', label: 'Inactive' },
];

// Integer cents in the staff meal screens' words.
export function formatBr(cents: number): string {
  return formatCents(cents, { unit: 'Br' });
}

function numberOf(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// The allowance as a line and a note under it.
export function allowanceLines(entry: StaffEntry | undefined): [string, string?] {
  if (!entry) return ['No staff meals'];
  if (entry.enabled === false) return ['Not allowed'];
  const perDay = `${formatBr(centsOf(entry.daily_allowance))} a day`;
  const max = numberOf(entry.max_meals_per_day);
  return max > 0 ? [perDay, `up to ${max} meal${max === 1 ? '' : 's'}`] : [perDay];
}

export function mealsTodayLines(entry: StaffEntry | undefined): [string, string?] {
  if (!entry) return ['—'];
  const meals = numberOf(entry.used_today?.meals);
  const max = numberOf(entry.max_meals_per_day);
  return [max > 0 ? `${meals} of ${max}` : String(meals), `${formatBr(numberOf(entry.used_today?.covered_cents))} covered`];
}

function TwoLines({ lines }: { lines: [string, string?] }) {
  return (
    <>
      <div>{lines[0]}</div>
      {lines[1] && <div className="text-xs text-muted-foreground">{lines[1]}</div>}
    </>
  );
}

export function EmployeesPage() {
  const online = useOnlineStatus();
  const [people, setPeople] = useState<Account[] | null>(null);
  const [meals, setMeals] = useState<Map<string, StaffEntry>>(new Map());
  const [mealsOffline, setMealsOffline] = useState(false);
  const [roles, setRoles] = useState<RoleChoice[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [roleFilter, setRoleFilter] = useState(SELECT_NONE_VALUE);
  const [statusFilter, setStatusFilter] = useState(STATUS_ALL);

  const refresh = useCallback(async () => {
    try {
      const [answer, choices] = await Promise.all([services.users.getEmployees(), loadRoles()]);
      setPeople(listFrom(answer, 'users').filter((u) => u.id !== undefined && u.id !== null && !u.deleted_at));
      setRoles(choices);
      setLoadError(null);
    } catch (e) {
      setLoadError(messageOf(e, 'The staff list could not be read.'));
      setPeople((p) => p ?? []);
    }
    try {
      const { config, offline } = await services.staffMeals.getConfig();
      const staff = Array.isArray(config?.staff) ? config.staff : [];
      setMeals(new Map(staff.filter((s) => s && s.employee_id).map((s) => [String(s.employee_id), s])));
      setMealsOffline(offline);
    } catch {
      // Without the staff-meal rules the directory still lists everyone.
      setMeals(new Map());
      setMealsOffline(true);
    }
  }, []);

  useStaffRefresh(refresh, online);

  const shown = useMemo(() => filterAccounts(people, { role: roleFilter, search, status: statusFilter }), [people, roleFilter, search, statusFilter]);

  return (
    <div className="space-y-4" data-testid="employees-page">
      <PageHeader
        title="Employees"
        description="Everyone on the staff, with their staff-meal allowance."
        actions={
          <Button asChild variant="outline" size="lg">
            <Link to={USERS_PATH}>
              <UserCog aria-hidden /> User Management
            </Link>
          </Button>
        }
      />
      <OfflineNotice message="Showing the staff list saved on this till. Meals today count what this till knows of." />

      <Card>
        <CardContent className="space-y-4 pt-6">
          <div className="flex flex-col gap-3 md:flex-row">
            <SearchBox label="Search employees" value={search} onChange={setSearch} />
            <FilterSelect label="Filter by role" value={roleFilter} onChange={setRoleFilter} options={[{ value: SELECT_NONE_VALUE, label: 'All roles' }, ...roles.map((r) => ({ value: r.name, label: r.label }))]} />
            <FilterSelect label="Filter by status" value={statusFilter} onChange={setStatusFilter} options={STATUS_OPTIONS} className="md:w-44" />
          </div>

          <ErrorLine text={loadError} />
          {mealsOffline && online && <p className="text-sm text-muted-foreground">Staff-meal figures are from this till’s saved copy.</p>}

          {people === null ? (
            <LoadingRows />
          ) : shown.length === 0 ? (
            <EmptyState
              icon={<Users />}
              title={(people ?? []).length === 0 ? 'No employees yet' : 'No employees match'}
              description={(people ?? []).length === 0 ? 'Staff accounts are added on User Management.' : 'Try another search or filter.'}
            />
          ) : (
            <Table aria-label="Employees">
              <TableHeader>
                <TableRow>
                  <TableHead>Name</TableHead>
                  <TableHead>Role</TableHead>
                  <TableHead className="hidden xl:table-cell">Phone</TableHead>
                  <TableHead>Status</TableHead>
                  <TableHead>Staff-meal allowance</TableHead>
                  <TableHead>Meals today</TableHead>
                </TableRow>
              </TableHeader>
              <TableBody>
                {shown.map((p) => {
                  const entry = meals.get(String(p.id));
                  return (
                    <TableRow key={String(p.id)} data-testid={`employee-row-${String(p.username ?? p.id)}`}>
                      <TableCell>
                        <div className="font-medium">{displayName(p)}</div>
                        <div className="text-xs text-muted-foreground">{String(p.username ?? '')}</div>
                      </TableCell>
                      <AccountCells account={p} roles={roles} />
                      <TableCell>
                        <TwoLines lines={allowanceLines(entry)} />
                      </TableCell>
                      <TableCell>
                        <TwoLines lines={mealsTodayLines(entry)} />
                      </TableCell>
                    </TableRow>
                  );
                })}
              </TableBody>
            </Table>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
