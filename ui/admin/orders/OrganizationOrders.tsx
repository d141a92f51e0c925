// The organization orders board: every organization's orders on account, how much unconfirmed
// business waits against each one's remaining credit, the signed slip, adding items and Confirm.
import { formatMoney } from '../../data/money';
import { Printer, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { Input } from '../../components/ui/Input';
import { SearchInput } from '../../components/ui/SearchInput';
import { useAuth } from '../../data/AuthProvider';
import { mergeClassNames } from '../../data/classNames';
import { sumBirr } from '../../data/money';
import { notify } from '../../data/notify';
import { OWNER_ROLES, orderDisplayNumber } from '../../data/orderLabels';
import { logError } from '../../data/safeLog';
import { PrinterSelectMenu, usePrinterSelect } from '../../printing/public';
import { ConfirmOrgOrderDialog } from './ConfirmOrgOrderDialog';
import {
  ALL_ORGS,
  ORG_ORDER_DATE_PRESETS,
  STATE_CHIPS,
  addItemsPath,
  boardBaseList,
  boardDateRange,
  chipCounts,
  dayLabel,
  isPriceOverride,
  lineNotes,
  matchLine,
  orgSummaries,
  pageOf,
  placeLabel,
  settleSelection,
  shownList,
  slipInputOf,
  slipKey,
  slipSentText,
  timeLabel,
  unitsOf,
  type OrgDatePreset,
  type OrgSummary,
  type StateChip,
} from './orgBoardRules';
import { OrgOrderStateBadge } from './OrgOrderStateBadge';
import {
  canConfirmOrgPayment,
  creditAfterConfirming,
  creditBar,
  mayAddItemsTo,
  orgOrderId,
  orgOrderLines,
  orgOrderSearchTokens,
  orgOrderState,
  orgOrderTotal,
  type Row,
} from './orgRules';
import { printOrganizationSlip } from './orgSlip';
import { useOrgOrdersBoard } from './useOrgOrdersBoard';
import { useOrgPayment } from './useOrgPayment';
import { useDateOfToday } from './useDateOfToday';

export type { Row };
export const ORG_SLIP_PRINTER_KEY = 'org_orders_selected_printer';
export const SLIP_FAILED_TEXT = 'Could not print the slip. Check the printer and try again.';
export const BAR_NOTE = 'The bar next to each organization shows how much of its remaining credit the unconfirmed orders would use. It turns red when they exceed it.';
const ADDING_ROLES = ['admin', ...OWNER_ROLES];

export interface OrganizationOrdersProps {
  organizations: Row[];
  canAddItems?: boolean;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
}

function CreditBarLine({ summary }: { summary: OrgSummary }) {
  const bar = creditBar(summary.balance, summary.waitingTotal);
  return (
    <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted" aria-hidden>
      <div
        data-testid="credit-bar"
        data-tone={bar.tone}
        className={mergeClassNames('h-full rounded-full', bar.tone === 'bad' ? 'bg-destructive' : 'bg-warning')}
        style={{ width: `${bar.percent}%` }}
      />
    </div>
  );
}

function OrgEntry({ summary, selected, onSelect }: { summary: OrgSummary; selected: boolean; onSelect: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onSelect}
      className={mergeClassNames(
        'flex w-full flex-col gap-1.5 rounded-lg border px-3 py-2.5 text-left transition-colors hover:bg-accent',
        selected ? 'border-primary bg-primary/5 ring-1 ring-primary/40' : 'border-transparent',
      )}
    >
      <span className="flex w-full items-center gap-2">
        <span className="min-w-0 flex-1 truncate font-medium">
          {summary.name}
          {summary.inactive && <span className="ml-1 text-xs text-muted-foreground">(inactive)</span>}
        </span>
        {summary.waitingCount > 0 && <Badge variant="warning">{summary.waitingCount}</Badge>}
      </span>
      <span className="text-xs text-muted-foreground tabular-nums">
        Credit left {formatMoney(summary.balance)}
        {summary.waitingCount > 0 && <> · {formatMoney(summary.waitingTotal)} waiting</>}
      </span>
      <CreditBarLine summary={summary} />
    </button>
  );
}

function Figure({ label, value, tone }: { label: string; value: string; tone?: 'good' | 'bad' | 'warn' }) {
  return (
    <div className="min-w-[9rem]">
      <p className="text-xs font-medium text-muted-foreground">{label}</p>
      <p
        className={mergeClassNames(
          'text-lg font-semibold tabular-nums',
          tone === 'good' && 'text-success',
          tone === 'bad' && 'text-destructive',
          tone === 'warn' && 'text-warning',
        )}
      >
        {value}
      </p>
    </div>
  );
}

interface RowActions {
  showOrg: boolean;
  printing: boolean;
  confirming: boolean;
  canAdd: boolean;
  canConfirm: boolean;
  onPrint: () => void;
  onAdd: () => void;
  onConfirm: () => void;
}

function OrderRow({ order, a }: { order: Row; a: RowActions }) {
  const state = orgOrderState(order);
  const meta = typeof order.meta === 'object' && order.meta !== null ? order.meta : {};
  const customer = text(meta.org_customer_name);
  const phone = text(meta.org_customer_phone);
  const notes = text(meta.org_customer_notes);
  const lines = orgOrderLines(order);
  const itemNotes = lineNotes(order);
  const units = unitsOf(order);
  const place = placeLabel(order);
  const time = timeLabel(order);
  const by = text(order.placed_by_name);
  const number = orderDisplayNumber(order as never);
  return (
    <li aria-label={`Order ${number}`} className="flex flex-col gap-3 border-b px-4 py-4 last:border-b-0 xl:flex-row xl:items-start">
      <div className="shrink-0 xl:w-32">
        <p className="text-xl font-bold break-all tabular-nums">{number}</p>
        <p className="text-xs text-muted-foreground">
          {dayLabel(order)}
          {time && ` ${time}`}
          {place && ` · ${place}`}
        </p>
      </div>
      <div className="min-w-0 flex-1 space-y-2">
        {a.showOrg && <Badge variant="secondary">{text(order.__orgName) || 'Organization'}</Badge>}
        {(customer || phone || notes) && (
          <p className="text-sm">
            {customer && <span className="font-semibold">{customer}</span>}
            {phone && <>{customer && ' · '}{phone}</>}
            {notes && (
              <>
                {(customer || phone) && ' · '}
                <span className="italic text-muted-foreground">{notes}</span>
              </>
            )}
          </p>
        )}
        <div className={mergeClassNames('text-sm', state === 'cancel' && 'line-through opacity-60')}>
          {lines.length === 0 ? (
            <p className="text-muted-foreground">No item details for this order.</p>
          ) : (
            <ul className="space-y-1" aria-label="Items">
              {lines.map((l, i) => {
                const note = itemNotes[i];
                return (
                  <li key={i} className={mergeClassNames('flex gap-2', l.cancelled && 'line-through text-muted-foreground')}>
                    <span className="w-12 shrink-0 tabular-nums">{l.quantity} ×</span>
                    <span className="min-w-0 flex-1">
                      {l.name}
                      {note && <span className="block text-xs italic text-muted-foreground">{note}</span>}
                    </span>
                    <span className="shrink-0 tabular-nums">{formatMoney(l.lineTotal)}</span>
                  </li>
                );
              })}
            </ul>
          )}
          <div className="mt-2 flex items-center gap-2 border-t border-dashed pt-2 font-semibold">
            <span className="flex-1">
              Total · {units} item{units === 1 ? '' : 's'}
              {isPriceOverride(order) && (
                <Badge variant="info" className="ml-2">
                  Custom price
                </Badge>
              )}
            </span>
            <span className="tabular-nums">{formatMoney(orgOrderTotal(order))}</span>
          </div>
        </div>
      </div>
      <div className="flex shrink-0 flex-wrap items-center gap-2 xl:w-44 xl:flex-col xl:items-stretch">
        <div className="flex flex-col items-start gap-1 xl:items-end">
          <OrgOrderStateBadge state={state} />
          {by && <span className="text-xs text-muted-foreground">by {by}</span>}
        </div>
        {state !== 'cancel' && (
          <Button type="button" variant="outline" className="h-11 gap-2" disabled={a.printing} onClick={a.onPrint}>
            <Printer className="size-4" aria-hidden />
            {a.printing ? 'Printing...' : 'Print slip'}
          </Button>
        )}
        {state === 'await' && a.canAdd && (
          <Button type="button" variant="secondary" className="h-11" onClick={a.onAdd}>
            Add items
          </Button>
        )}
        {state === 'await' && a.canConfirm && (
          <Button type="button" className="h-11" disabled={a.confirming} onClick={a.onConfirm}>
            {a.confirming ? 'Confirming...' : 'Confirm'}
          </Button>
        )}
      </div>
    </li>
  );
}

export function OrganizationOrders({ organizations, canAddItems }: OrganizationOrdersProps) {
  const { user, hasAnyRole } = useAuth();
  const navigate = useNavigate();
  const orgs = useMemo(() => (Array.isArray(organizations) ? organizations : []), [organizations]);
  const board = useOrgOrdersBoard(orgs);
  const { orders, loading, load } = board;
  const printer = usePrinterSelect(ORG_SLIP_PRINTER_KEY);
  const reload = useCallback(() => load(false), [load]);
  const payment = useOrgPayment(reload);

  const [selection, setSelection] = useState('');
  const [chip, setChip] = useState<StateChip>('all');
  const [preset, setPreset] = useState<OrgDatePreset>('today');
  const [from, setFrom] = useDateOfToday();
  const [to, setTo] = useDateOfToday();
  const [search, setSearch] = useState('');
  const [printingKeys, setPrintingKeys] = useState<ReadonlySet<string>>(new Set());

  const summaries = useMemo(() => orgSummaries(orgs, orders), [orgs, orders]);
  const selected = settleSelection(selection, summaries);
  // Once the first orders are in, the entry choice sticks: later reloads never move it.
  useEffect(() => {
    if (!loading && selected !== selection && summaries.length > 0) setSelection(selected);
  }, [loading, selected, selection, summaries.length]);

  const tokens = useMemo(() => orgOrderSearchTokens(search), [search]);
  const searching = tokens.length > 0;
  const range = boardDateRange(preset, from, to);
  const rangeKey = range ? `${range.from}..${range.to}` : 'none';
  const base = useMemo(() => boardBaseList(orders, { selection: selected, tokens, range }), [orders, selected, tokens, rangeKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const counts = useMemo(() => chipCounts(base), [base]);
  const shown = useMemo(() => shownList(base, chip, tokens), [base, chip, tokens]);

  // The page falls back to 1 whenever what is listed changes.
  const filterKey = `${selected}|${chip}|${search}|${rangeKey}`;
  const [pageState, setPageState] = useState({ key: filterKey, page: 1 });
  if (pageState.key !== filterKey) setPageState({ key: filterKey, page: 1 });
  const page = pageOf(shown, pageState.key === filterKey ? pageState.page : 1);
  const goTo = (n: number) => setPageState({ key: filterKey, page: n });

  const owner = canConfirmOrgPayment(user?.role);
  const addingAllowed = canAddItems ?? hasAnyRole(ADDING_ROLES);
  const current = selected === ALL_ORGS ? null : (summaries.find((s) => s.id === selected) ?? null);
  const waitingAll = summaries.reduce((n, s) => n + s.waitingCount, 0);
  const waitingTotal = current ? current.waitingTotal : sumBirr(summaries.map((s) => s.waitingTotal));
  const after = current ? creditAfterConfirming(current.balance, current.waitingTotal) : 0;

  const printSlip = async (order: Row) => {
    const key = slipKey(order);
    if (printingKeys.has(key)) return;
    setPrintingKeys((s) => new Set(s).add(key));
    try {
      const outcome = await printOrganizationSlip(slipInputOf(order), { printerName: printer.selectedPrinter });
      // Inside the shell the page is only a stand-in: a failed receipt printer is still a failure.
      if (outcome === 'native-failed') {
        // The receipt printer's own error is logged by the slip.
        logError('[OrganizationOrders] slip print failed');
        notify.error(SLIP_FAILED_TEXT);
      } else notify.success(slipSentText(order));
    } catch (e) {
      logError('[OrganizationOrders] slip print failed', e);
      notify.error(SLIP_FAILED_TEXT);
    } finally {
      setPrintingKeys((s) => {
        const next = new Set(s);
        next.delete(key);
        return next;
      });
    }
  };

  const addItems = (order: Row) => {
    const path = addItemsPath(order);
    if (path) navigate(path, { state: { order } });
  };

  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-2">
        <div role="group" aria-label="Order state" className="flex flex-wrap gap-1">
          {STATE_CHIPS.map((c) => (
            <Button
              key={c.value}
              type="button"
              variant={chip === c.value ? 'default' : 'outline'}
              aria-pressed={chip === c.value}
              className="h-11 gap-2"
              onClick={() => setChip(c.value)}
            >
              {c.label}
              <span className="tabular-nums opacity-80">{counts[c.value]}</span>
            </Button>
          ))}
        </div>
        <div
          role="group"
          aria-label="Order date"
          title={searching ? 'Search looks through every date' : undefined}
          className={mergeClassNames('flex flex-wrap gap-1', searching && 'opacity-50')}
        >
          {ORG_ORDER_DATE_PRESETS.map((p) => (
            <Button
              key={p.value}
              type="button"
              variant={preset === p.value ? 'secondary' : 'ghost'}
              aria-pressed={preset === p.value}
              className="h-11"
              onClick={() => setPreset(p.value)}
            >
              {p.label}
            </Button>
          ))}
        </div>
        {preset === 'custom' && (
          <div className={mergeClassNames('flex items-center gap-2', searching && 'opacity-50')}>
            <Input type="date" aria-label="From date" className="h-11 w-40" value={from} onChange={(e) => setFrom(e.target.value)} />
            <span className="text-sm text-muted-foreground">to</span>
            <Input type="date" aria-label="To date" className="h-11 w-40" value={to} onChange={(e) => setTo(e.target.value)} />
          </div>
        )}
        <SearchInput
          aria-label="Search organization orders"
          placeholder="ORG-12, customer, phone, item…"
          containerClassName="min-w-[14rem] flex-1"
          className="h-11"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <PrinterSelectMenu
          printers={printer.printers}
          value={printer.selectedPrinter}
          onChange={printer.selectPrinter}
          title="Choose which printer org order slips print on"
        />
        <Button type="button" variant="outline" className="h-11 gap-2" disabled={loading} onClick={() => void load(false)}>
          <RefreshCw className={mergeClassNames('size-4', loading && 'animate-spin')} aria-hidden />
          Refresh
        </Button>
      </div>

      {searching && (
        <div className="flex items-center gap-3 text-sm" aria-live="polite">
          <span>{matchLine(shown.length, current !== null)}</span>
          <Button type="button" variant="link" className="h-11 px-0" onClick={() => setSearch('')}>
            Clear search
          </Button>
        </div>
      )}

      <div className="flex flex-col gap-4 lg:flex-row lg:items-start">
        <nav aria-label="Organizations" className="flex w-full shrink-0 flex-col gap-1 lg:w-72">
          <button
            type="button"
            aria-pressed={selected === ALL_ORGS}
            onClick={() => setSelection(ALL_ORGS)}
            className={mergeClassNames(
              'flex min-h-11 w-full items-center gap-2 rounded-lg border px-3 py-2.5 text-left font-medium transition-colors hover:bg-accent',
              selected === ALL_ORGS ? 'border-primary bg-primary/5 ring-1 ring-primary/40' : 'border-transparent',
            )}
          >
            <span className="flex-1">All organizations</span>
            {waitingAll > 0 && <Badge variant="warning">{waitingAll}</Badge>}
          </button>
          {summaries.length === 0 ? (
            <p className="px-3 py-4 text-sm text-muted-foreground">No organizations yet.</p>
          ) : (
            summaries.map((s) => <OrgEntry key={s.id} summary={s} selected={s.id === selected} onSelect={() => setSelection(s.id)} />)
          )}
        </nav>

        <Card className="min-w-0 flex-1">
          <div className="flex flex-wrap items-end gap-x-8 gap-y-3 border-b px-4 py-4">
            <h2 className="mr-auto text-lg font-semibold">{current ? current.name : 'All organizations'}</h2>
            {current && <Figure label="Credit balance" value={formatMoney(current.balance)} />}
            <Figure label="Awaiting owner" value={formatMoney(waitingTotal)} tone="warn" />
            {current && <Figure label="After confirming" value={formatMoney(after)} tone={after < 0 ? 'bad' : 'good'} />}
          </div>
          <CardContent className="p-0">
            {loading && orders.length === 0 ? (
              <p className="px-4 py-10 text-center text-sm text-muted-foreground">Loading...</p>
            ) : shown.length === 0 ? (
              <p className="px-4 py-10 text-center text-sm text-muted-foreground">No orders for this filter.</p>
            ) : (
              <ul aria-label="Organization orders">
                {page.rows.map((order) => {
                  const key = slipKey(order);
                  const id = orgOrderId(order);
                  return (
                    <OrderRow
                      key={key}
                      order={order}
                      a={{
                        showOrg: current === null,
                        printing: printingKeys.has(key),
                        confirming: id !== '' && payment.processingOrderId === id,
                        canAdd: mayAddItemsTo(user, order, addingAllowed),
                        canConfirm: owner,
                        onPrint: () => void printSlip(order),
                        onAdd: () => addItems(order),
                        onConfirm: () => payment.openConfirmPayment(order),
                      }}
                    />
                  );
                })}
              </ul>
            )}
          </CardContent>
          {shown.length > 0 && (
            <div className="flex flex-wrap items-center gap-3 border-t px-4 py-3 text-sm">
              <span className="mr-auto text-muted-foreground tabular-nums">
                Showing {page.first}–{page.last} of {page.total}
              </span>
              {page.pageCount > 1 && (
                <>
                  <Button type="button" variant="outline" className="h-11" disabled={page.page <= 1} onClick={() => goTo(page.page - 1)}>
                    Previous
                  </Button>
                  <span className="tabular-nums">
                    Page {page.page} of {page.pageCount}
                  </span>
                  <Button type="button" variant="outline" className="h-11" disabled={page.page >= page.pageCount} onClick={() => goTo(page.page + 1)}>
                    Next
                  </Button>
                </>
              )}
            </div>
          )}
        </Card>
      </div>

      {current && <p className="text-xs text-muted-foreground">{BAR_NOTE}</p>}

      <ConfirmOrgOrderDialog
        open={payment.showConfirmModal}
        onOpenChange={payment.closeModal}
        order={payment.confirmOrder}
        isProcessing={payment.processingOrderId !== null}
        onConfirm={() => void payment.handleConfirmPayment()}
      />
    </div>
  );
}
