// The cashier receipt page: pick a paid order, see its receipt, print it on a thermal printer or
// through the browser, with the receipt's format editable beside it.
import { formatMoney } from '../../data/money';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, Printer, Receipt, Settings2 } from 'lucide-react';
import { useAuth } from '../../data/AuthProvider';
import { mergeClassNames } from '../../data/classNames';
import { notify } from '../../data/notify';
import { orderDisplayNumber } from '../../data/orderLabels';
import { logError } from '../../data/safeLog';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../../components/ui/DropdownMenu';
import { EmptyState } from '../../components/ui/EmptyState';
import { SearchInput } from '../../components/ui/SearchInput';
import { PageHeader } from '../../components/ui/PageHeader';
import { listPrinterNames, printerDisplayName } from '../registry';
import { loadReceiptOrder, loadReceiptOrders, matchesReceiptSearch } from './receiptData';
import { readReceiptFormat, saveReceiptFormat, type ReceiptFormat } from './receiptFormat';
import { ReceiptFormatSettings } from './ReceiptFormatSettings';
import { buildReceiptJob } from './receiptJob';
import { browserPrintReceipt, receiptHtmlDocument, sendReceiptJob, type BrowserPrintDeps, type ReceiptSenders } from './receiptPrinting';
import { ReceiptPreview } from './ReceiptPreview';
import { receiptPreviewModel } from './receiptView';

type Row = Record<string, any>;

export interface CashierReceiptPageProps {
  now?: () => Date;
  senders?: ReceiptSenders;
  browserPrint?: BrowserPrintDeps;
}

export function CashierReceiptPage({ now = () => new Date(), senders, browserPrint }: CashierReceiptPageProps) {
  const { user } = useAuth();
  const [format, setFormat] = useState<ReceiptFormat>(() => readReceiptFormat());
  const [showSettings, setShowSettings] = useState(false);
  const [orders, setOrders] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<Row | null>(null);
  const [loadingDetails, setLoadingDetails] = useState(false);
  const [printers, setPrinters] = useState<string[]>([]);
  const [printer, setPrinter] = useState('');
  const [printing, setPrinting] = useState(false);

  // The format is stored once on opening, so the defaults are there for the next visit.
  useEffect(() => saveReceiptFormat(format), []);

  const changeFormat = useCallback((next: ReceiptFormat) => {
    setFormat(next);
    saveReceiptFormat(next);
  }, []);

  useEffect(() => {
    let live = true;
    setLoading(true);
    loadReceiptOrders(user)
      .then((list) => live && setOrders(list))
      .catch((error) => {
        logError('Failed to load data', error);
        if (live) {
          setOrders([]);
          notify.error('Failed to load data');
        }
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [user?.id, user?.role]);

  useEffect(() => {
    let live = true;
    listPrinterNames()
      .then((names) => {
        if (!live) return;
        const list = names.filter((n) => n.trim() !== '');
        setPrinters(list);
        setPrinter((current) => current || list[0] || '');
      })
      .catch((error) => logError('Failed to fetch printers:', error));
    return () => {
      live = false;
    };
  }, []);

  // Only the last choice's details count when the cashier taps through orders quickly.
  const choice = useRef(0);
  const choose = async (listed: Row) => {
    const mine = ++choice.current;
    setSelected(listed);
    setLoadingDetails(true);
    const full = await loadReceiptOrder(listed);
    if (mine !== choice.current) return;
    setSelected(full);
    setLoadingDetails(false);
  };

  const shown = useMemo(() => orders.filter((o) => matchesReceiptSearch(o, search)), [orders, search]);
  const model = useMemo(() => (selected ? receiptPreviewModel(selected, format, now()) : null), [selected, format]);

  const printReceipt = async () => {
    if (!selected) return notify.error('No order selected');
    if (!printer) return notify.error('No printer selected');
    setPrinting(true);
    try {
      await sendReceiptJob(buildReceiptJob(printer, selected, format, now()), senders);
      // One toast for the latest print, not a stack after several.
      notify.success('Receipt printed successfully', { id: 'cashier-receipt-print' });
    } catch (error) {
      logError('Print error:', error);
      notify.error('Failed to print receipt', { id: 'cashier-receipt-print' });
    } finally {
      setPrinting(false);
    }
  };

  const printInBrowser = async () => {
    if (!selected) return notify.error('No order selected');
    try {
      await browserPrintReceipt(receiptHtmlDocument(receiptPreviewModel(selected, format, now())), browserPrint);
    } catch (error) {
      logError('Print error:', error);
      notify.error('Failed to print receipt');
    }
  };

  return (
    <div className="space-y-6">
      <PageHeader
        title="Cashier Receipt"
        description="Print payment receipts with custom formatting"
        actions={
          <Button variant="outline" className="h-11" onClick={() => setShowSettings((v) => !v)}>
            <Settings2 />
            {showSettings ? 'Hide Format Settings' : 'Show Format Settings'}
          </Button>
        }
      />
      {showSettings && <ReceiptFormatSettings format={format} onChange={changeFormat} />}
      <div className="grid gap-6 lg:grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
        <Card className="flex flex-col">
          <CardHeader className="gap-3">
            <CardTitle className="text-lg">Select Order</CardTitle>
            <SearchInput
              aria-label="Search orders"
              placeholder="Search by order ID or table..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </CardHeader>
          <CardContent className="flex-1">
            {loading ? (
              <p className="py-8 text-center text-muted-foreground">Loading...</p>
            ) : shown.length === 0 ? (
              <EmptyState icon={<Receipt />} title="No paid orders available" />
            ) : (
              <ul className="max-h-[60vh] space-y-2 overflow-y-auto pr-1" aria-label="Paid orders">
                {shown.map((o) => {
                  const active = selected !== null && String(selected.id) === String(o.id);
                  const table = o.table_number !== null && o.table_number !== undefined && String(o.table_number) !== '' ? `Table ${o.table_number}` : '';
                  return (
                    <li key={String(o.id)}>
                      <button
                        type="button"
                        aria-pressed={active}
                        onClick={() => void choose(o)}
                        className={mergeClassNames(
                          'flex min-h-14 w-full flex-col gap-0.5 rounded-lg border px-4 py-2.5 text-left transition-colors outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60',
                          active && 'border-primary bg-primary/5',
                        )}
                      >
                        <span className="flex items-center justify-between gap-3">
                          <span className="font-semibold">Order {orderDisplayNumber(o)}</span>
                          <span className="font-semibold tabular-nums">{formatMoney(o.total_amount)}</span>
                        </span>
                        <span className="text-sm text-muted-foreground">
                          {table}
                          {table ? ' • ' : ''}
                          {String(o.status ?? '')}
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </CardContent>
        </Card>
        <Card>
          <CardHeader className="flex-row flex-wrap items-center justify-between gap-3 space-y-0">
            <CardTitle className="text-lg">Receipt Preview</CardTitle>
            <div className="flex flex-wrap items-center gap-2">
              <DropdownMenu>
                <DropdownMenuTrigger asChild>
                  <Button variant="outline" className="h-11 max-w-64" aria-label="Choose printer">
                    <Printer />
                    <span className="truncate">{printer ? printerDisplayName(printer) : 'Select Printer'}</span>
                    <ChevronDown className="opacity-60" />
                  </Button>
                </DropdownMenuTrigger>
                <DropdownMenuContent align="end" className="min-w-56">
                  {printers.length === 0 ? (
                    <DropdownMenuItem disabled className="min-h-11">
                      No printers found
                    </DropdownMenuItem>
                  ) : (
                    printers.map((p) => (
                      <DropdownMenuItem key={p} className="min-h-11" onSelect={() => setPrinter(p)}>
                        {printerDisplayName(p)}
                      </DropdownMenuItem>
                    ))
                  )}
                </DropdownMenuContent>
              </DropdownMenu>
              <Button className="h-11" disabled={!printer || printing} onClick={() => void printReceipt()}>
                <Printer />
                Print Receipt
              </Button>
              <Button variant="secondary" className="h-11" onClick={() => void printInBrowser()}>
                Browser Print
              </Button>
            </div>
          </CardHeader>
          <CardContent>
            <ReceiptPreview model={model} loading={loadingDetails} />
          </CardContent>
        </Card>
      </div>
    </div>
  );
}
