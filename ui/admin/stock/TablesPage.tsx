// The dining tables: number, capacity and status; changes go to the cloud and its answer is the
// copy every screen of this till reads at once. Offline the copy here is listed, unchangeable.
import { useCallback, useState } from 'react';
import { Coffee } from 'lucide-react';
import { services } from '../../data/serviceRegistry';
import { notify } from '../../data/notify';
import type { DiningTable } from '../../services/tables';
import { checkTable, TABLE_STATUSES, type FieldErrors } from '../../services/stockRules';
import { Badge } from '../../components/ui/Badge';
import { NumberInput } from '../../components/ui/NumberInput';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { TableCell, TableRow } from '../../components/ui/Table';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { confirmChange, Field, FormDialog, ListPage, RowButtons, usePageLoad, useSubmit } from './stockShared';

const STATUS_LABEL: Record<string, string> = { available: 'Available', occupied: 'Occupied', reserved: 'Reserved' };
const STATUS_BADGE: Record<string, 'success' | 'warning' | 'info'> = { available: 'success', occupied: 'warning', reserved: 'info' };

interface Draft {
  table_number: number | null;
  capacity: number | null;
  status: string;
}

export function TablesPage() {
  const online = useOnlineStatus();
  const [tables, setTables] = useState<DiningTable[]>([]);
  const [editing, setEditing] = useState<DiningTable | 'new' | null>(null);

  const load = useCallback(async () => {
    const res = await services.tables.getAll();
    setTables(res.data.data?.tables ?? []);
  }, []);
  const loading = usePageLoad(load, online);

  const deactivate = (t: DiningTable) =>
    confirmChange(`Deactivate table ${t.number}? It disappears from every till.`, () => services.tables.deactivate(t.id), `Table ${t.number} deactivated`, load);

  return (
    <ListPage
      title="Tables"
      description="The tables waiters and cashiers choose for dine-in orders."
      addLabel="Add table"
      canAdd={online}
      onAdd={() => setEditing('new')}
      notice={<OfflineNotice />}
      empty={!loading && tables.length === 0 ? { icon: <Coffee />, title: 'No tables yet', description: "Add the shop's tables so orders can be taken at them." } : null}
      tableLabel="Tables"
      heads={['Number', 'Capacity', 'Status', 'Actions']}
      after={
        editing && (
          <TableDialog
            table={editing === 'new' ? null : editing}
            others={tables}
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
      {tables.map((t) => (
        <TableRow key={t.id}>
          <TableCell className="text-base font-semibold">Table {t.number}</TableCell>
          <TableCell>{t.capacity === null ? '—' : `${t.capacity} seats`}</TableCell>
          <TableCell>
            <Badge variant={STATUS_BADGE[t.status] ?? 'outline'}>{STATUS_LABEL[t.status] ?? t.status}</Badge>
          </TableCell>
          <TableCell className="space-x-2 text-right">
            <RowButtons name={`table ${t.number}`} disabled={!online} onEdit={() => setEditing(t)} onDeactivate={() => void deactivate(t)} />
          </TableCell>
        </TableRow>
      ))}
    </ListPage>
  );
}

function TableDialog({
  table,
  others,
  online,
  onClose,
  onSaved,
}: {
  table: DiningTable | null;
  others: DiningTable[];
  online: boolean;
  onClose: () => void;
  onSaved: () => Promise<void>;
}) {
  const [draft, setDraft] = useState<Draft>({
    table_number: table ? Number(table.number) || null : null,
    capacity: table?.capacity ?? 4,
    status: table?.status ?? 'available',
  });
  const [errors, setErrors] = useState<FieldErrors>({});
  const { saving, submit } = useSubmit(setErrors, (m) => (/number/i.test(m) ? 'table_number' : null));

  const save = () => {
    const found = checkTable(draft, others, table?.id ?? null, true);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    void submit(
      (ids) => (table ? services.tables.update(table.id, draft, ids) : services.tables.create(draft, ids)),
      async () => {
        notify.success(table ? `Table ${draft.table_number} saved` : `Table ${draft.table_number} added`);
        await onSaved();
      },
    );
  };

  return (
    <FormDialog
      title={table ? `Edit table ${table.number}` : 'Add table'}
      description="Table numbers are unique among the active tables."
      onClose={onClose}
      onSave={save}
      saving={saving}
      disabled={!online}
    >
      <div className="space-y-4">
        <Field id="table-number" label="Table number" error={errors.table_number}>
          <NumberInput
            id="table-number"
            value={draft.table_number}
            onValueChange={(v) => setDraft({ ...draft, table_number: v })}
            min={1}
            max={9999}
            steppers={false}
            clamp={false}
            aria-invalid={!!errors.table_number}
          />
        </Field>
        <Field id="table-capacity" label="Capacity (seats)" error={errors.capacity}>
          <NumberInput id="table-capacity" value={draft.capacity} onValueChange={(v) => setDraft({ ...draft, capacity: v })} min={1} max={50} clamp={false} aria-invalid={!!errors.capacity} />
        </Field>
        <Field id="table-status" label="Status" error={errors.status}>
          <Select value={draft.status} onValueChange={(v) => setDraft({ ...draft, status: v })}>
            <SelectTrigger id="table-status" className="h-11">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {TABLE_STATUSES.map((s) => (
                <SelectItem key={s} value={s}>
                  {STATUS_LABEL[s]}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </Field>
      </div>
    </FormDialog>
  );
}
