// Stock locations: where stock is counted (stores, kitchen, bar, the delivery ware cupboard).
// Changes need the cloud; offline the copy here is listed, unchangeable.
import { useCallback, useState } from 'react';
import { MapPin } from 'lucide-react';
import { services } from '../../data/serviceRegistry';
import { notify } from '../../data/notify';
import { payloadList, type Json } from '../../services/cloudPayload';
import type { FieldErrors } from '../../services/stockRules';
import { checkText, foldName } from '../../services/textRules';
import { Badge } from '../../components/ui/Badge';
import { Input } from '../../components/ui/Input';
import { NumberInput } from '../../components/ui/NumberInput';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { Switch } from '../../components/ui/Switch';
import { Label } from '../../components/ui/Label';
import { TableCell, TableRow } from '../../components/ui/Table';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { confirmChange, Field, FormDialog, FormError, ListPage, RowButtons, usePageLoad, useSubmit } from './stockShared';

const TYPES: Record<string, string> = { store: 'Store', kitchen: 'Kitchen', bar: 'Bar', delivery_ware: 'Delivery ware' };

const isActive = (l: Json) => !(l.is_active === false || l.is_active === 0);

interface Draft {
  name: string;
  description: string;
  location_type: string;
  display_order: number | null;
  is_default: boolean;
}

export function StockLocationsPage() {
  const online = useOnlineStatus();
  const [locations, setLocations] = useState<Json[]>([]);
  const [editing, setEditing] = useState<Json | 'new' | null>(null);

  const load = useCallback(async () => {
    const res = await services.stockLocations.getAll({ include_inactive: true });
    setLocations(payloadList(res.data, 'locations') ?? []);
  }, []);
  const loading = usePageLoad(load, online);

  const deactivate = (l: Json) =>
    confirmChange(
      `Deactivate ${String(l.name)}? Its stock stays recorded, but nothing can be moved to or from it.`,
      () => services.stockLocations.deactivate(l.id),
      `${String(l.name)} deactivated`,
      load,
    );

  return (
    <ListPage
      title="Stock Locations"
      description="The places stock is kept and counted in."
      addLabel="Add location"
      canAdd={online}
      onAdd={() => setEditing('new')}
      notice={<OfflineNotice />}
      empty={!loading && locations.length === 0 ? { icon: <MapPin />, title: 'No stock locations', description: 'Add where stock is kept, such as the main store or the bar.' } : null}
      tableLabel="Stock locations"
      heads={['Name', 'Type', 'Description', 'State', 'Actions']}
      after={
        editing && (
          <LocationDialog
            location={editing === 'new' ? null : editing}
            others={locations}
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
      {locations.map((l) => (
        <TableRow key={String(l.id)}>
          <TableCell className="font-medium">
            {String(l.name ?? '')} {l.is_default === true || l.is_default === 1 ? <Badge variant="secondary">Default</Badge> : null}
          </TableCell>
          <TableCell>{TYPES[String(l.location_type)] ?? String(l.location_type ?? '—')}</TableCell>
          <TableCell className="max-w-xs truncate text-muted-foreground">{String(l.description ?? '') || '—'}</TableCell>
          <TableCell>{isActive(l) ? <Badge variant="success">Active</Badge> : <Badge variant="outline">Inactive</Badge>}</TableCell>
          <TableCell className="space-x-2 text-right">
            <RowButtons name={String(l.name)} disabled={!online} active={isActive(l)} onEdit={() => setEditing(l)} onDeactivate={() => void deactivate(l)} />
          </TableCell>
        </TableRow>
      ))}
    </ListPage>
  );
}

function LocationDialog({
  location,
  others,
  online,
  onClose,
  onSaved,
}: {
  location: Json | null;
  others: Json[];
  online: boolean;
  onClose: () => void;
  onSaved: () => Promise<void>;
}) {
  const [draft, setDraft] = useState<Draft>({
    name: String(location?.name ?? ''),
    description: String(location?.description ?? ''),
    location_type: String(location?.location_type ?? 'store'),
    display_order: location?.display_order === undefined || location?.display_order === null ? null : Number(location.display_order),
    is_default: location?.is_default === true || location?.is_default === 1,
  });
  const [errors, setErrors] = useState<FieldErrors>({});
  const { saving, submit } = useSubmit(setErrors);

  const save = () => {
    const found: FieldErrors = {};
    const name = checkText(draft.name, 'Name', 100, true);
    if (name.error) found.name = name.error;
    else if (others.some((o) => o.id !== location?.id && foldName(o.name) === foldName(name.value))) found.name = `A location named "${name.value}" already exists`;
    const description = checkText(draft.description, 'Description', 200);
    if (description.error) found.description = description.error;
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    const fields = {
      name: name.value,
      description: description.value,
      location_type: draft.location_type,
      is_default: draft.is_default,
      ...(draft.display_order === null ? {} : { display_order: draft.display_order }),
    };
    void submit(
      () => (location ? services.stockLocations.update(location.id, fields) : services.stockLocations.create(fields)),
      async () => {
        notify.success(location ? `${name.value} saved` : `${name.value} added`);
        await onSaved();
      },
    );
  };

  return (
    <FormDialog
      title={location ? `Edit ${String(location.name)}` : 'Add location'}
      description="Stock levels are kept per location."
      onClose={onClose}
      onSave={save}
      saving={saving}
      disabled={!online}
    >
        <div className="space-y-4">
          <Field id="location-name" label="Name" error={errors.name}>
            <Input id="location-name" className="h-11" value={draft.name} maxLength={120} onChange={(e) => setDraft({ ...draft, name: e.target.value })} aria-invalid={!!errors.name} />
          </Field>
          <Field id="location-type" label="Type">
            <Select value={draft.location_type} onValueChange={(v) => setDraft({ ...draft, location_type: v })}>
              <SelectTrigger id="location-type" className="h-11">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {Object.entries(TYPES).map(([v, label]) => (
                  <SelectItem key={v} value={v}>
                    {label}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </Field>
          <Field id="location-description" label="Description" error={errors.description}>
            <Input id="location-description" className="h-11" value={draft.description} maxLength={240} onChange={(e) => setDraft({ ...draft, description: e.target.value })} />
          </Field>
          <Field id="location-order" label="Display order">
            <NumberInput id="location-order" value={draft.display_order} onValueChange={(v) => setDraft({ ...draft, display_order: v })} min={0} max={10000} />
          </Field>
          <div className="flex items-center gap-3">
            <Switch id="location-default" checked={draft.is_default} onCheckedChange={(v) => setDraft({ ...draft, is_default: v })} />
            <Label htmlFor="location-default">Default location</Label>
          </div>
          <FormError message={errors.form} />
        </div>
    </FormDialog>
  );
}
