// The printer settings screen, behind the owner's optional password: saved and found printers,
// department routing, the customer-bill printer, the waiter phones and this PC's options.
import { useEffect, useMemo, useState, type FormEvent, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { ArrowLeft, Loader2, Lock, RefreshCw, ShieldAlert } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../components/ui/Tabs';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { BranchTillsPanel, WaiterPhonesPanel } from '../../lan/public';
import { loadDepartments, type Department } from './departments';
import { DepartmentRoutingEditor } from './DepartmentRoutingEditor';
import { CustomerBillTab, OptionsTab } from './PrinterOptionsTabs';
import { printerChoices } from './printerChoices';
import { PrintersTab } from './PrintersTab';
import { syncBranchRouting } from './routingSync';
import { usePrinterSetup, type PrinterSetupState } from './usePrinterSetup';

export type AccessState = 'checking' | 'locked' | 'unlocked' | 'unavailable';

export const TAB_STORAGE_KEY = 'printer_settings_tab';
export const PRINTER_SETTINGS_TABS = ['printers', 'departments', 'bill', 'phones', 'options'] as const;
export type PrinterSettingsTab = (typeof PRINTER_SETTINGS_TABS)[number];

export function readStoredTab(): PrinterSettingsTab {
  try {
    const v = sessionStorage.getItem(TAB_STORAGE_KEY);
    return (PRINTER_SETTINGS_TABS as readonly string[]).includes(v ?? '') ? (v as PrinterSettingsTab) : 'printers';
  } catch {
    return 'printers';
  }
}

function storeTab(tab: PrinterSettingsTab): void {
  try {
    sessionStorage.setItem(TAB_STORAGE_KEY, tab);
  } catch {
    /* the tab opens on Printers next time */
  }
}

export function setupStatusLine(setup: Pick<PrinterSetupState, 'profile' | 'resolutions' | 'scanning' | 'listing'>): { text: string; warn: boolean } {
  if (setup.scanning || setup.listing) return { text: 'Looking for printers…', warn: false };
  const saved = setup.profile.printers.length;
  if (saved === 0) return { text: 'No printers saved yet', warn: false };
  const ready = setup.profile.printers.filter((p) => !!setup.resolutions[p.id]).length;
  if (ready === saved) return { text: `All ${saved} printer${saved === 1 ? '' : 's'} ready`, warn: false };
  return { text: `${ready} of ${saved} printers ready`, warn: true };
}

function BackButton() {
  const navigate = useNavigate();
  return (
    <Button variant="ghost" size="icon" className="size-11 shrink-0" aria-label="Back" onClick={() => navigate(-1)}>
      <ArrowLeft className="size-5" />
    </Button>
  );
}

function GateCard({ icon, title, description, children }: { icon: ReactNode; title: string; description: string; children: ReactNode }) {
  return (
    <div className="mx-auto w-full max-w-md py-10">
      <Card>
        <CardHeader>
          <div className="flex items-center gap-2">
            <BackButton />
            <span className="flex size-10 items-center justify-center rounded-full bg-muted text-muted-foreground">{icon}</span>
          </div>
          <CardTitle className="pt-2">{title}</CardTitle>
          <CardDescription>{description}</CardDescription>
        </CardHeader>
        <CardContent className="space-y-4">{children}</CardContent>
      </Card>
    </div>
  );
}

function LockedCard({ onUnlocked }: { onUnlocked(): void }) {
  const [password, setPassword] = useState('');
  const [verifying, setVerifying] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || verifying) return;
    setVerifying(true);
    try {
      const valid = await services.settings.verifyPrinterPassword(password);
      if (valid) {
        setPassword('');
        onUnlocked();
        return;
      }
      notify.error('Incorrect printer settings password');
    } catch (err) {
      // The failed request may carry the typed password: only its scrubbed parts are logged.
      logError('[PrinterSettings] Password verification failed:', err);
      notify.error('Could not verify password. Please try again.');
    } finally {
      setVerifying(false);
    }
  };
  return (
    <GateCard icon={<Lock className="size-5" />} title="Printer Settings Locked" description="Enter the password set by the owner to continue">
      <form className="space-y-4" onSubmit={submit}>
        <div className="space-y-2">
          <Label htmlFor="printer-settings-password">Password</Label>
          <Input
            id="printer-settings-password"
            type="password"
            autoComplete="off"
            className="h-11"
            placeholder="Enter printer settings password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </div>
        <Button type="submit" className="h-11 w-full" disabled={!password || verifying}>
          {verifying ? 'Verifying…' : 'Unlock'}
        </Button>
      </form>
    </GateCard>
  );
}

function UnavailableCard({ onRetry }: { onRetry(): void }) {
  return (
    <GateCard icon={<ShieldAlert className="size-5" />} title="Printer Settings Unavailable" description="Access could not be verified with the server">
      <p className="text-sm">
        We couldn't confirm whether this branch requires a printer-settings password, so access is blocked. Check your connection to the server and try
        again.
      </p>
      <Button className="h-11 w-full" onClick={onRetry}>
        <RefreshCw /> Retry
      </Button>
    </GateCard>
  );
}

function SettingsBody() {
  const setup = usePrinterSetup();
  const [tab, setTab] = useState<PrinterSettingsTab>(() => readStoredTab());
  const [departments, setDepartments] = useState<Department[]>([]);
  const [routingLoads, setRoutingLoads] = useState(0);

  useEffect(() => {
    let open = true;
    void loadDepartments().then((list) => open && setDepartments(list));
    syncBranchRouting()
      .catch((e) => logError('[PrinterSettings] Failed to load routing from backend:', e))
      .then(() => open && setRoutingLoads((n) => n + 1));
    return () => {
      open = false;
    };
  }, []);

  const choices = useMemo(() => printerChoices(setup), [setup.profile, setup.resolutions, setup.installed]);
  const status = setupStatusLine(setup);
  const found = setup.profile.printers.length + setup.unsavedDevices.length;
  const busy = setup.scanning || setup.listing;
  const changeTab = (v: string) => {
    const next = (PRINTER_SETTINGS_TABS as readonly string[]).includes(v) ? (v as PrinterSettingsTab) : 'printers';
    setTab(next);
    storeTab(next);
  };

  return (
    <div className="mx-auto w-full max-w-5xl space-y-4 p-4 sm:p-6">
      <div className="flex flex-wrap items-center gap-3">
        <BackButton />
        <div className="min-w-0 flex-1">
          <h1 className="text-2xl font-bold tracking-tight">Printers</h1>
          <p data-testid="printer-status" className={'text-sm ' + (status.warn ? 'font-medium text-red-600 dark:text-red-400' : 'text-muted-foreground')}>
            {status.text}
          </p>
        </div>
        {tab === 'printers' && (
          <Button variant="outline" className="h-11" disabled={busy} onClick={() => void setup.rescan()}>
            <RefreshCw className={busy ? 'animate-spin' : ''} />
            {setup.scanning ? 'Scanning…' : 'Scan'}
          </Button>
        )}
      </div>
      <Tabs value={tab} onValueChange={changeTab}>
        <TabsList className="h-auto flex-wrap justify-start">
          <TabsTrigger value="printers" className="h-10 px-4">
            Printers
            {found > 0 && (
              <Badge variant="secondary" className="ml-1" aria-label={`${found} printers`}>
                {found}
              </Badge>
            )}
          </TabsTrigger>
          <TabsTrigger value="departments" className="h-10 px-4">
            Departments
          </TabsTrigger>
          <TabsTrigger value="bill" className="h-10 px-4">
            Customer bill
          </TabsTrigger>
          <TabsTrigger value="phones" className="h-10 px-4">
            Waiter phones
          </TabsTrigger>
          <TabsTrigger value="options" className="h-10 px-4">
            Options
          </TabsTrigger>
        </TabsList>
        <TabsContent value="printers" className="pt-2">
          <PrintersTab setup={setup} departments={departments} />
        </TabsContent>
        <TabsContent value="departments" className="pt-2">
          <DepartmentRoutingEditor departments={departments} choices={choices} reloadKey={routingLoads} />
        </TabsContent>
        <TabsContent value="bill" className="pt-2">
          <CustomerBillTab choices={choices} />
        </TabsContent>
        <TabsContent value="phones" className="pt-2">
          <WaiterPhonesPanel />
          <BranchTillsPanel />
        </TabsContent>
        <TabsContent value="options" className="pt-2">
          <OptionsTab choices={choices} />
        </TabsContent>
      </Tabs>
    </div>
  );
}

export function PrinterSettings() {
  const [access, setAccess] = useState<AccessState>('checking');
  const check = () => {
    setAccess('checking');
    services.settings
      .getPrinterPasswordStatus()
      .then((s) => setAccess(!s?.determined ? 'unavailable' : s.is_set ? 'locked' : 'unlocked'))
      .catch((e) => {
        logError('[PrinterSettings] Failed to check printer password status:', e);
        setAccess('unavailable');
      });
  };
  useEffect(check, []);

  if (access === 'checking') {
    return (
      <div role="status" className="flex items-center justify-center gap-2 py-16 text-muted-foreground">
        <Loader2 className="size-5 animate-spin" /> Checking access…
      </div>
    );
  }
  if (access === 'locked') return <LockedCard onUnlocked={() => setAccess('unlocked')} />;
  if (access === 'unavailable') return <UnavailableCard onRetry={check} />;
  return <SettingsBody />;
}
