// The paired phones of the Phones page, each told apart from the others of the same name: its
// platform, a short id, when it last asked the till something and whether it is connected now.
// Past ten phones a search field narrows the list.
import { formatDateTime } from '../data/dateTime';
import { useMemo, useState } from 'react';
import { Smartphone, Trash2 } from 'lucide-react';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { SearchInput } from '../components/ui/SearchInput';
import { Table, TableBody, TableCell, TableRow } from '../components/ui/Table';

export const SEARCH_FROM_PHONES = 11;
const SHORT_ID_CHARS = 6;

export interface PairedPhone {
  id: string;
  name: string;
  platform: string;
  paired_by: string;
  last_seen: string;
  last_request: string | null;
  connected: boolean;
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

// The hub's answer is outside input: odd members become their empty form, never a crash.
export function toPairedPhones(raw: unknown): PairedPhone[] {
  if (!Array.isArray(raw)) return [];
  const out: PairedPhone[] = [];
  for (const d of raw) {
    if (!d || typeof d !== 'object') continue;
    const r = d as Record<string, unknown>;
    const id = text(r.id);
    if (id === null && r.id !== '') continue;
    out.push({
      id: id ?? '',
      name: text(r.name) ?? 'Waiter phone',
      platform: text(r.platform) ?? '',
      paired_by: text(r.paired_by) ?? 'waiter',
      last_seen: typeof r.last_seen === 'string' ? r.last_seen : '',
      last_request: text(r.last_request),
      connected: r.connected === true,
    });
  }
  return out;
}

// A time that does not parse is shown as stored.
export function formatLastSeen(value: string): string {
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? value : formatDateTime(ms);
}

// The end of the id, which tells phones apart where their ids share a prefix.
export function shortPhoneId(id: string): string {
  const chars = Array.from(id);
  if (chars.length === 0) return 'no id';
  return chars.length <= SHORT_ID_CHARS + 2 ? id : `…${chars.slice(-SHORT_ID_CHARS).join('')}`;
}

const PLATFORMS: Record<string, string> = { android: 'Android', ios: 'iPhone', ipados: 'iPad' };

export function platformLabel(platform: string): string {
  const known = PLATFORMS[platform.trim().toLowerCase()];
  if (known) return known;
  return platform.trim() === '' ? 'Unknown platform' : platform.trim();
}

export function lastRequestText(phone: PairedPhone): string {
  return phone.last_request === null ? 'No request since the till started' : `Last request ${formatLastSeen(phone.last_request)}`;
}

export function phoneMatches(phone: PairedPhone, query: string): boolean {
  const q = query.trim().toLocaleLowerCase();
  if (q === '') return true;
  return [phone.name, phone.paired_by, phone.id, phone.platform, platformLabel(phone.platform)].some((v) =>
    v.toLocaleLowerCase().includes(q),
  );
}

export function PairedPhonesList({ phones, onRemove }: { phones: PairedPhone[]; onRemove: (phone: PairedPhone) => void }) {
  const [query, setQuery] = useState('');
  const searching = phones.length >= SEARCH_FROM_PHONES;
  const shown = useMemo(() => (searching ? phones.filter((p) => phoneMatches(p, query)) : phones), [phones, query, searching]);

  if (phones.length === 0) {
    return (
      <p className="text-sm text-muted-foreground">
        No phones paired yet. Install the Kavrel Waiter app on a phone on this Wi-Fi and sign in with a waiter PIN.
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      {searching && (
        <SearchInput
          aria-label="Search paired phones"
          placeholder="Search by name, waiter or id"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          containerClassName="max-w-md"
        />
      )}
      {shown.length === 0 ? (
        <p className="text-sm text-muted-foreground">No paired phone matches “{query.trim()}”.</p>
      ) : (
        <Table aria-label="Paired phones">
          <TableBody>
            {shown.map((d) => (
              <TableRow key={d.id} data-testid="paired-phone">
                <TableCell className="w-full max-w-0">
                  <div className="flex items-center gap-3">
                    <Smartphone className="size-5 shrink-0 text-muted-foreground" aria-hidden />
                    <div className="min-w-0">
                      <div className="flex flex-wrap items-center gap-2">
                        <p className="truncate font-semibold" title={d.name}>
                          {d.name}
                        </p>
                        {d.connected ? (
                          <Badge variant="success">Connected now</Badge>
                        ) : (
                          <Badge variant="secondary">Not connected</Badge>
                        )}
                      </div>
                      <p className="truncate text-sm text-muted-foreground">
                        {platformLabel(d.platform)} · ID <span className="font-mono">{shortPhoneId(d.id)}</span> · Paired by{' '}
                        {d.paired_by}
                      </p>
                      <p className="truncate text-sm text-muted-foreground">
                        {lastRequestText(d)} · last sign-in {formatLastSeen(d.last_seen)}
                      </p>
                    </div>
                  </div>
                </TableCell>
                <TableCell className="text-right">
                  <Button variant="destructive" size="lg" className="px-4" onClick={() => onRemove(d)}>
                    <Trash2 aria-hidden />
                    Remove
                  </Button>
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
    </div>
  );
}
