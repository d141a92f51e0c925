// The organizations with their balance and status; inactive ones stay listed and editable.
import { Ban, Pencil } from 'lucide-react';
import { Link } from 'react-router';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { CreditBalanceBadge } from './CreditBalanceBadge';
import { isOrgInactive, type Row } from './orgRules';

export interface OrganizationsTableProps {
  orgs: Row[];
  loading: boolean;
  onEdit: (org: Row) => void;
  onDeactivate: (org: Row) => void;
}

const COLUMNS = 6;

function text(v: unknown): string {
  return typeof v === 'string' && v !== '' ? v : typeof v === 'number' ? String(v) : '—';
}

function rowKey(org: Row, index: number): string {
  const key = org.id ?? org.localId;
  return key !== undefined && key !== null && key !== '' ? String(key) : `row-${index}`;
}

export function OrganizationsTable({ orgs, loading, onEdit, onDeactivate }: OrganizationsTableProps) {
  const single = (content: string) => (
    <TableRow>
      <TableCell colSpan={COLUMNS} className="py-8 text-center text-muted-foreground">
        {content}
      </TableCell>
    </TableRow>
  );
  return (
    <div className="overflow-x-auto rounded-lg border">
      <Table>
        <TableHeader>
          <TableRow>
            <TableHead>Name</TableHead>
            <TableHead>Contact</TableHead>
            <TableHead>Phone</TableHead>
            <TableHead>Credit Balance</TableHead>
            <TableHead>Status</TableHead>
            <TableHead className="text-right">Actions</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {loading
            ? single('Loading...')
            : orgs.length === 0
              ? single('No organizations yet.')
              : orgs.map((org, i) => {
                  const inactive = isOrgInactive(org);
                  const name = typeof org.name === 'string' ? org.name : '';
                  return (
                    <TableRow key={rowKey(org, i)}>
                      <TableCell className="font-semibold">
                        {/* The till has no address bar: the name is the way to the organization's orders. */}
                        {org.id !== undefined && org.id !== null && String(org.id) !== '' ? (
                          <Link className="inline-flex min-h-11 items-center underline-offset-4 hover:underline" to={`/dashboard/organizations/${encodeURIComponent(String(org.id))}`}>
                            {name}
                          </Link>
                        ) : (
                          name
                        )}
                      </TableCell>
                      <TableCell>{text(org.contact_name)}</TableCell>
                      <TableCell>{text(org.phone)}</TableCell>
                      <TableCell>
                        <CreditBalanceBadge balance={Number(org.credit_balance ?? 0)} />
                      </TableCell>
                      <TableCell>
                        <Badge variant={inactive ? 'secondary' : 'default'}>{inactive ? 'Inactive' : 'Active'}</Badge>
                      </TableCell>
                      <TableCell className="text-right">
                        <div className="flex justify-end gap-1">
                          <Button type="button" variant="ghost" size="icon" className="size-11" aria-label={`Edit ${name}`} onClick={() => onEdit(org)}>
                            <Pencil className="size-4" aria-hidden />
                          </Button>
                          {!inactive && (
                            <Button
                              type="button"
                              variant="ghost"
                              size="icon"
                              className="size-11 text-destructive hover:text-destructive"
                              aria-label={`Deactivate ${name}`}
                              onClick={() => onDeactivate(org)}
                            >
                              <Ban className="size-4" aria-hidden />
                            </Button>
                          )}
                        </div>
                      </TableCell>
                    </TableRow>
                  );
                })}
        </TableBody>
      </Table>
    </div>
  );
}
