// Pieces the staff lists and forms share: the search box, a filter select, the loading rows and
// a form's own error line, an account's role, phone and state cells.
import { Badge } from '../../components/ui/Badge';
import { SearchInput } from '../../components/ui/SearchInput';
import { OptionSelect } from '../../components/ui/Select';
import { Skeleton } from '../../components/ui/Skeleton';
import { TableCell } from '../../components/ui/Table';
import type { Account } from './accountRules';
import { isActiveUser, roleLabel, type RoleChoice } from './staffData';

export function SearchBox({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <SearchInput containerClassName="flex-1" placeholder="Search by name, username or phone" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} />
  );
}

export interface FilterOption {
  value: string;
  label: string;
}

export function FilterSelect(props: { label: string; value: string; onChange: (v: string) => void; options: FilterOption[]; className?: string }) {
  return <OptionSelect label={props.label} value={props.value} options={props.options} onChange={props.onChange} className={props.className ?? 'md:w-52'} />;
}

export function LoadingRows() {
  return (
    <div className="space-y-2" aria-busy="true">
      {[0, 1, 2].map((i) => (
        <Skeleton key={i} className="h-12 w-full" />
      ))}
    </div>
  );
}

export function ErrorLine({ text }: { text?: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" className="text-sm text-destructive">
      {text}
    </p>
  );
}

// The role, phone and state cells of an account's row.
export function AccountCells({ account, roles }: { account: Account; roles: RoleChoice[] }) {
  const active = isActiveUser(account);
  return (
    <>
      <TableCell>
        <Badge variant="secondary">{roleLabel(account.role, roles)}</Badge>
      </TableCell>
      {/* Below 1280 px the phone gives way, so the row's actions stay in view. */}
      <TableCell className="hidden xl:table-cell">{typeof account.phone === 'string' && account.phone ? account.phone : '—'}</TableCell>
      <TableCell>
        <Badge variant={active ? 'success' : 'warning'}>{active ? 'Active' : 'Inactive'}</Badge>
      </TableCell>
    </>
  );
}
