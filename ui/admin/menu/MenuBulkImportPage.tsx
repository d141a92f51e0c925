// Menu items from a spreadsheet: the file is read in a worker, every row is checked before
// anything is sent, and a clean sheet goes to the cloud in one request; then the menu is stored
// on this till. The rest of the till stays usable meanwhile.
import { formatMoney } from '../../data/money';
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, CheckCircle2, FileSpreadsheet, Upload, X } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { notify } from '../../data/notify';
import { IMPORT_OFFLINE_MESSAGE, MenuImportError, type ImportItem, type RowProblem } from '../../services/menuImport';
import { checkSheetFile, importCheckedItems, type ImportPhase, type ImportProgress } from './import/runImport';
import { ReadCancelled } from './import/parseInWorker';

const PREVIEW_ROWS = 50;
const count = (n: number) => n.toLocaleString('en-US');

type State =
  | { kind: 'idle' }
  | { kind: 'working'; progress: ImportProgress; fileName: string }
  | { kind: 'problems'; fileName: string; problems: RowProblem[] }
  | { kind: 'preview'; fileName: string; items: ImportItem[]; newCategories: { name: string; main_category: string }[]; ignoredColumns: string[]; importId: string }
  | { kind: 'done'; fileName: string; imported: number; categoriesCreated: string[] }
  | { kind: 'failed'; fileName: string; message: string; retry: Extract<State, { kind: 'preview' }> | null };

const PHASES: ImportPhase[] = ['reading', 'checking', 'sending', 'saving'];
const PHASE_LABEL: Record<ImportPhase, string> = { reading: 'Reading', checking: 'Checking', sending: 'Sending', saving: 'Saving here' };

function PhaseProgress({ progress }: { progress: ImportProgress }) {
  const at = PHASES.indexOf(progress.phase);
  // Steps without counts of their own (reading, the cloud's answer, storing) show a moving bar.
  const waiting = progress.done === 0 || (progress.phase === 'saving' && progress.done < progress.total);
  return (
    <div className="space-y-3" data-testid="import-progress" data-phase={progress.phase}>
      <ol className="grid grid-cols-4 gap-2" aria-label="Import steps">
        {PHASES.map((p, i) => (
          <li
            key={p}
            aria-current={i === at ? 'step' : undefined}
            className={
              i < at
                ? 'rounded-md bg-success/15 px-3 py-2 text-sm text-success'
                : i === at
                  ? 'rounded-md bg-primary px-3 py-2 text-sm font-medium text-primary-foreground'
                  : 'rounded-md bg-muted px-3 py-2 text-sm text-muted-foreground'
            }
          >
            {PHASE_LABEL[p]}
          </li>
        ))}
      </ol>
      <div
        role="progressbar"
        aria-label="Import progress"
        aria-valuemin={0}
        aria-valuemax={progress.total || 1}
        aria-valuenow={progress.done}
        className="h-2 overflow-hidden rounded-full bg-muted"
      >
        {waiting ? (
          <div className="h-full w-full animate-pulse bg-primary/60" />
        ) : (
          <div className="h-full bg-primary transition-[width]" style={{ width: `${progress.total ? Math.round((progress.done / progress.total) * 100) : 0}%` }} />
        )}
      </div>
      <p className="text-sm text-muted-foreground" aria-live="polite" data-testid="import-status">
        {progress.message}
      </p>
    </div>
  );
}

export function MenuBulkImportPage() {
  const online = useOnlineStatus();
  const [state, setState] = useState<State>({ kind: 'idle' });
  const abort = useRef<AbortController | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      abort.current?.abort();
    };
  }, []);
  const update = (s: State) => {
    if (mounted.current) setState(s);
  };

  const working = state.kind === 'working';
  const sendingNow = working && (state.progress.phase === 'sending' || state.progress.phase === 'saving');

  async function choose(file: File) {
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    const fileName = file.name;
    const onProgress = (progress: ImportProgress) => {
      if (!controller.signal.aborted) update({ kind: 'working', progress, fileName });
    };
    try {
      const checked = await checkSheetFile(file, { signal: controller.signal, onProgress });
      if (controller.signal.aborted) return;
      if (checked.problems.length > 0) return update({ kind: 'problems', fileName, problems: checked.problems });
      update({ kind: 'preview', fileName, items: checked.items, newCategories: checked.newCategories, ignoredColumns: checked.ignoredColumns, importId: crypto.randomUUID() });
    } catch (e) {
      if (e instanceof ReadCancelled || controller.signal.aborted) return;
      update({ kind: 'failed', fileName, message: e instanceof Error && e.message ? e.message : 'The file could not be checked.', retry: null });
    } finally {
      if (input.current) input.current.value = '';
    }
  }

  async function send(preview: Extract<State, { kind: 'preview' }>) {
    abort.current = null;
    const onProgress = (progress: ImportProgress) => update({ kind: 'working', progress, fileName: preview.fileName });
    try {
      const outcome = await importCheckedItems(preview.importId, preview.items, { onProgress });
      update({ kind: 'done', fileName: preview.fileName, imported: outcome.imported, categoriesCreated: outcome.categoriesCreated });
      notify.success(`Imported ${count(outcome.imported)} items`, { id: 'menu-import' });
    } catch (e) {
      const err = e instanceof MenuImportError ? e : null;
      if (err && err.problems.length > 0) {
        update({ kind: 'problems', fileName: preview.fileName, problems: err.problems.map((message) => ({ row: null, message })) });
      } else {
        // Without an answer the same import id is sent again, so nothing lands twice.
        update({ kind: 'failed', fileName: preview.fileName, message: e instanceof Error ? e.message : 'The import failed.', retry: err?.retryable ? preview : null });
      }
      notify.error(e instanceof Error && e.message ? e.message : 'The import failed.', { id: 'menu-import' });
    }
  }

  function cancel() {
    abort.current?.abort();
    abort.current = null;
    update({ kind: 'idle' });
  }

  return (
    <div className="mx-auto max-w-5xl space-y-4">
      <PageHeader title="Menu Bulk Import" description="Add many menu items at once from a spreadsheet (.xlsx, .xls or .csv)." />
      <OfflineNotice message={`${IMPORT_OFFLINE_MESSAGE} The menu on this till is unchanged.`} />

      <Card>
        <CardHeader>
          <CardTitle>Choose a file</CardTitle>
          <CardDescription>
            The first sheet is read. Its first row names the columns: Name, Price and Category are required; Main Category (for a new
            category), SKU, Barcode, Available (yes or no) and Notes (separated by ";") are optional. Other columns are ignored.
          </CardDescription>
        </CardHeader>
        <CardContent className="flex flex-wrap items-center gap-3">
          <input
            ref={input}
            id="menu-import-file"
            type="file"
            accept=".xlsx,.xls,.csv"
            className="sr-only"
            aria-label="Spreadsheet file"
            disabled={!online || sendingNow}
            onChange={(e) => {
              const file = e.target.files?.[0];
              if (file) void choose(file);
            }}
          />
          <Button size="lg" className="min-h-12" disabled={!online || sendingNow} onClick={() => input.current?.click()}>
            <Upload aria-hidden /> Choose spreadsheet
          </Button>
          {state.kind !== 'idle' && (
            <span className="flex items-center gap-2 text-sm text-muted-foreground">
              <FileSpreadsheet className="size-4" aria-hidden /> {state.fileName}
            </span>
          )}
          {(working && !sendingNow) || state.kind === 'preview' ? (
            <Button variant="outline" size="lg" className="min-h-12" onClick={cancel}>
              <X aria-hidden /> Cancel
            </Button>
          ) : null}
        </CardContent>
      </Card>

      {state.kind === 'working' && (
        <Card>
          <CardContent className="pt-6">
            <PhaseProgress progress={state.progress} />
          </CardContent>
        </Card>
      )}

      {state.kind === 'problems' && (
        <Card className="border-destructive/50" data-testid="import-problems">
          <CardHeader>
            <CardTitle className="flex items-center gap-2 text-destructive">
              <AlertTriangle className="size-5" aria-hidden />
              {`${count(state.problems.length)} ${state.problems.length === 1 ? 'problem' : 'problems'} found — nothing was imported`}
            </CardTitle>
            <CardDescription>Fix these rows in the sheet and choose the file again.</CardDescription>
          </CardHeader>
          <CardContent>
            <ul className="max-h-96 space-y-1 overflow-y-auto text-sm" aria-label="Problems">
              {state.problems.slice(0, 500).map((p, i) => (
                <li key={i} className="rounded-md bg-destructive/10 px-3 py-2">
                  {p.message}
                </li>
              ))}
            </ul>
            {state.problems.length > 500 && <p className="pt-2 text-sm text-muted-foreground">{`and ${count(state.problems.length - 500)} more`}</p>}
          </CardContent>
        </Card>
      )}

      {state.kind === 'failed' && (
        <Card className="border-destructive/50">
          <CardContent className="flex flex-wrap items-center justify-between gap-3 pt-6">
            <p className="flex items-center gap-2 text-sm text-destructive" role="alert">
              <AlertTriangle className="size-4" aria-hidden /> {state.message}
            </p>
            {state.retry && (
              <Button size="lg" className="min-h-12" disabled={!online} onClick={() => void send(state.retry!)}>
                Try again
              </Button>
            )}
          </CardContent>
        </Card>
      )}

      {state.kind === 'preview' && (
        <Card data-testid="import-preview">
          <CardHeader>
            <CardTitle>{`${count(state.items.length)} items ready`}</CardTitle>
            <CardDescription>
              {state.newCategories.length > 0
                ? `New categories: ${state.newCategories.map((c) => `${c.name} (${c.main_category})`).join(', ')}. `
                : 'No new categories. '}
              {state.ignoredColumns.length > 0 ? `Ignored columns: ${state.ignoredColumns.join(', ')}.` : ''}
            </CardDescription>
          </CardHeader>
          <CardContent className="space-y-4">
            <Table>
              <TableHeader>
                <TableRow>
                  <TableHead>Row</TableHead>
                  <TableHead>Name</TableHead>
                  <TableHead className="text-right">Price</TableHead>
                  <TableHead>Category</TableHead>
                  <TableHead>SKU</TableHead>
                  <TableHead>Available</TableHead>
                  <TableHead>Notes</TableHead>
                </TableRow>
              </TableHeader>
              <TableBody>
                {state.items.slice(0, PREVIEW_ROWS).map((item) => (
                  <TableRow key={item.id}>
                    <TableCell className="text-muted-foreground">{item.row}</TableCell>
                    <TableCell className="font-medium">{item.name}</TableCell>
                    <TableCell className="text-right">{formatMoney(item.price)}</TableCell>
                    <TableCell>{item.category}</TableCell>
                    <TableCell>{item.sku ?? '—'}</TableCell>
                    <TableCell>{item.is_available ? <Badge variant="success">Yes</Badge> : <Badge variant="secondary">No</Badge>}</TableCell>
                    <TableCell className="max-w-48 truncate">{item.predefined_notes.join('; ')}</TableCell>
                  </TableRow>
                ))}
              </TableBody>
            </Table>
            {state.items.length > PREVIEW_ROWS && (
              <p className="text-sm text-muted-foreground">{`Showing the first ${PREVIEW_ROWS} of ${count(state.items.length)} items.`}</p>
            )}
            <Button size="lg" className="min-h-12" disabled={!online} onClick={() => void send(state)}>
              {`Import ${count(state.items.length)} items`}
            </Button>
          </CardContent>
        </Card>
      )}

      {state.kind === 'done' && (
        <Card className="border-success/50" data-testid="import-done">
          <CardContent className="space-y-1 pt-6">
            <p className="flex items-center gap-2 font-medium text-success">
              <CheckCircle2 className="size-5" aria-hidden />
              {`Imported ${count(state.imported)} items`}
            </p>
            <p className="text-sm text-muted-foreground">
              {state.categoriesCreated.length > 0 ? `New categories: ${state.categoriesCreated.join(', ')}. ` : ''}
              The menu on this till is up to date.
            </p>
          </CardContent>
        </Card>
      )}
    </div>
  );
}
