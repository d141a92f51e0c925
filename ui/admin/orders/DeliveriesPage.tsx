// The dispatch board for delivery orders: what needs someone (oldest first), the finished ones of
// the chosen days, the money still to collect, and the chosen order's panel beside the list.
import { formatCents } from '../../data/money';
import { Bike, Package } from 'lucide-react';
import { memo, useMemo, useState } from 'react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { LoadingScreen } from '../../components/ui/LoadingScreen';
import { SearchInput } from '../../components/ui/SearchInput';
import { SELECT_NONE_VALUE, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, fromSelectValue, toSelectValue } from '../../components/ui/Select';
import { usePaintMark } from '../../components/paintMarks';
import { parseDateKey } from '../../data/businessDay';
import { mergeClassNames } from '../../data/classNames';
import { orderDisplayNumber } from '../../data/orderLabels';
import { DeliveryDispatchPanel } from './DeliveryDispatchPanel';
import { DeliveryOrderCard, SelectableButton, StatusDot, orderIdOf as idOf, totalText } from './DeliveryOrderCard';
import {
  FINISHED_PAGE,
  baseList,
  courierOptions,
  dateRange,
  deliveryState,
  displayName,
  finished,
  itemsOut,
  methodOptions,
  moneyFigures,
  needsYou,
  overdueHours,
  shownOrder,
  type DateChoice,
  type Row,
} from './deliveryRules';
import { useBusinessDayKey } from './useBusinessDayKey';
import { useDeliveryBoard } from './useDeliveryBoard';
import { useUsersMap } from './useOrderData';

const DATE_CHOICES: { value: DateChoice; label: string }[] = [
  { value: 'all', label: 'All dates' },
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
  { value: 'week', label: 'Last 7 days' },
  { value: 'custom', label: 'Custom range' },
];

// An empty value stands for "all": the select itself cannot hold one.
function FilterSelect({ label, value, onChange, options }: { label: string; value: string; onChange: (v: string) => void; options: { value: string; label: string }[] }) {
  return (
    <Select value={toSelectValue(value)} onValueChange={(v) => onChange(fromSelectValue(v))}>
      <SelectTrigger aria-label={label} className="h-11">
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {options.map((o) => (
          <SelectItem key={o.value || SELECT_NONE_VALUE} value={toSelectValue(o.value)}>
            {o.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

function SectionTitle({ children }: { children: string }) {
  return <h3 className="pt-2 text-xs font-semibold tracking-wide text-muted-foreground">{children}</h3>;
}

function Figure({ label, cents, tone }: { label: string; cents: number; tone: 'warn' | 'good' }) {
  return (
    <div className={mergeClassNames('rounded-lg border px-3 py-2', tone === 'warn' ? 'border-warning/30 bg-warning/10' : 'border-success/30 bg-success/10')}>
      <p className="text-xs font-medium text-muted-foreground">{label}</p>
      <p className={mergeClassNames('text-lg font-semibold tabular-nums', tone === 'warn' ? 'text-warning' : 'text-success')}>{formatCents(cents)}</p>
    </div>
  );
}

const FinishedRow = memo(function FinishedRow({ order, selected, onSelect }: { order: Row; selected: boolean; onSelect: (orderId: string) => void }) {
  const label = orderDisplayNumber(order);
  return (
    <SelectableButton selected={selected} onSelect={() => onSelect(idOf(order))} className="items-center rounded-md px-3 py-2 text-sm">
      <StatusDot order={order} />
      <span className="min-w-0 flex-1 truncate">
        {label} · {displayName(order)} · {deliveryState(order) === 'cancelled' ? 'Cancelled' : 'Done'}
      </span>
      <span className="shrink-0 tabular-nums text-muted-foreground">{totalText(order)}</span>
    </SelectableButton>
  );
});

// Off-screen cards skip layout and paint; the size stands in until a card was drawn once. The
// containment clips paint to the item, so the padding leaves room for the selection and focus rings.
const OFFSCREEN_CARD = 'p-0.5 [content-visibility:auto] [contain-intrinsic-size:auto_8.75rem]';
const OFFSCREEN_ROW = 'p-0.5 [content-visibility:auto] [contain-intrinsic-size:auto_3rem]';

export function DeliveriesPage() {
  const board = useDeliveryBoard();
  const usersMap = useUsersMap('Error fetching users map for deliveries:');
  const dayKey = useBusinessDayKey();
  const [search, setSearch] = useState('');
  const [methodId, setMethodId] = useState('');
  const [courier, setCourier] = useState('');
  const [materialsOnly, setMaterialsOnly] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [finishedShown, setFinishedShown] = useState(FINISHED_PAGE);
  const [dateChoice, setDateChoice] = useState<DateChoice>('today');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');

  const { orders, config } = board;
  const overdue = overdueHours(config);
  const base = useMemo(() => baseList(orders, { search, methodId, courier, materialsOnly }), [orders, search, methodId, courier, materialsOnly]);
  const range = useMemo(() => dateRange(dateChoice, parseDateKey(dayKey), from, to), [dateChoice, dayKey, from, to]);
  const needs = useMemo(() => needsYou(base), [base]);
  const done = useMemo(() => finished(base, range), [base, range]);
  const figures = useMemo(() => moneyFigures(base, range), [base, range]);
  const methods = useMemo(() => methodOptions(orders), [orders]);
  const couriersMet = useMemo(() => courierOptions(orders), [orders]);
  const withItemsOut = useMemo(() => orders.filter((o) => itemsOut(o) > 0).length, [orders]);
  const shown = shownOrder(orders, selectedId, needs, done);
  const shownId = idOf(shown);

  usePaintMark('deliveries', !board.loading);

  if (board.loading && orders.length === 0) return <LoadingScreen inline text="Loading deliveries..." />;

  const chooseDate = (value: string) => {
    setDateChoice(value as DateChoice);
    setFinishedShown(FINISHED_PAGE);
  };
  const onSaved = async (orderId: string) => {
    setSelectedId(orderId);
    await board.reload();
  };
  const left = done.length - Math.min(finishedShown, done.length);

  return (
    <div className="flex flex-col gap-4 lg:flex-row lg:items-start">
      <section aria-label="Delivery orders" className="flex w-full shrink-0 flex-col gap-3 lg:w-[440px]">
        <div className="space-y-1">
          <h1 className="text-2xl font-bold tracking-tight">Deliveries</h1>
          <p className="text-sm text-muted-foreground" aria-live="polite">
            {needs.length} need you
          </p>
        </div>
        <SearchInput
          aria-label="Search deliveries"
          placeholder="Order #, name, phone, address"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {(methods.length > 1 || couriersMet.length > 0) && (
          <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
            {methods.length > 1 && (
              <FilterSelect label="Filter by method" value={methodId} onChange={setMethodId} options={[{ value: '', label: 'All methods' }, ...methods]} />
            )}
            {couriersMet.length > 0 && (
              <FilterSelect
                label="Filter by courier"
                value={courier}
                onChange={setCourier}
                options={[{ value: '', label: 'All couriers' }, ...couriersMet.map((c) => ({ value: c, label: c }))]}
              />
            )}
          </div>
        )}
        <FilterSelect label="Filter by date placed" value={dateChoice} onChange={chooseDate} options={DATE_CHOICES} />
        {dateChoice === 'custom' && (
          <div className="grid grid-cols-2 gap-2">
            <div className="space-y-1">
              <Label htmlFor="deliveries-from">From date</Label>
              <Input id="deliveries-from" type="date" className="h-11" value={from} max={to || undefined} onChange={(e) => setFrom(e.target.value)} />
            </div>
            <div className="space-y-1">
              <Label htmlFor="deliveries-to">To date</Label>
              <Input id="deliveries-to" type="date" className="h-11" value={to} min={from || undefined} onChange={(e) => setTo(e.target.value)} />
            </div>
          </div>
        )}
        {(config !== null || withItemsOut > 0) && (
          <Button
            type="button"
            variant={materialsOnly ? 'secondary' : 'outline'}
            aria-pressed={materialsOnly}
            className={mergeClassNames('h-11 justify-start gap-2', materialsOnly && 'ring-1 ring-primary/40')}
            onClick={() => setMaterialsOnly((on) => !on)}
          >
            <Package className="size-4" aria-hidden />
            Materials out · {withItemsOut}
          </Button>
        )}
        <div className="grid grid-cols-2 gap-2">
          <Figure label="To collect" cents={figures.toCollect} tone="warn" />
          <Figure label="Collected" cents={figures.collected} tone="good" />
        </div>
        <SectionTitle>{`NEEDS YOU · ${needs.length}`}</SectionTitle>
        {needs.length === 0 ? (
          <p className="rounded-lg border border-dashed px-3 py-4 text-center text-sm text-muted-foreground">Nothing waiting. Nice.</p>
        ) : (
          <ul className="flex flex-col gap-1" aria-label="Needs you">
            {needs.map((o) => (
              <li key={idOf(o)} className={OFFSCREEN_CARD}>
                <DeliveryOrderCard order={o} selected={idOf(o) === shownId} onSelect={setSelectedId} overdueHours={overdue} />
              </li>
            ))}
          </ul>
        )}
        <SectionTitle>{`FINISHED · ${done.length}`}</SectionTitle>
        {done.length > 0 && (
          <ul className="flex flex-col" aria-label="Finished">
            {done.slice(0, finishedShown).map((o) => (
              <li key={idOf(o)} className={OFFSCREEN_ROW}>
                <FinishedRow order={o} selected={idOf(o) === shownId} onSelect={setSelectedId} />
              </li>
            ))}
          </ul>
        )}
        {left > 0 && (
          <Button type="button" variant="ghost" className="h-11" onClick={() => setFinishedShown((n) => n + FINISHED_PAGE)}>
            Show more ({left} left)
          </Button>
        )}
      </section>
      <Card className="min-w-0 flex-1">
        <CardContent className="p-4">
          {shown ? (
            <DeliveryDispatchPanel
              key={shownId}
              order={shown}
              couriers={board.couriers}
              places={board.places}
              materialsConfig={config}
              overdueHours={overdue}
              onSaved={() => onSaved(shownId)}
              usersMap={usersMap}
            />
          ) : (
            <EmptyState
              icon={<Bike />}
              title="No delivery orders found"
              description={orders.length === 0 ? 'Delivery orders will show up here.' : 'Try a different search or filter.'}
            />
          )}
        </CardContent>
      </Card>
    </div>
  );
}
