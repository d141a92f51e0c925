// The Printers tab: the branch's saved printers (found again by their hardware), the devices the
// last scan found that are not saved yet, the scan's warnings, and the printers installed on this PC.
import { formatTime } from '../../data/dateTime';
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { ChevronDown, EllipsisVertical, Lightbulb, LoaderCircle, Monitor, Network, Printer, TriangleAlert, Usb } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { ConfirmDialog } from '../../components/ui/ConfirmDialog';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '../../components/ui/DropdownMenu';
import { Input } from '../../components/ui/Input';
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from '../../components/ui/Tooltip';
import { mergeClassNames } from '../../data/classNames';
import {
  deviceIdentityKey,
  getDepartmentPrinterMap,
  newProfilePrinter,
  profileRef,
  savePrinterProfile,
  type DepartmentPrinterMap,
  type DiscoveredDevice,
  type DiscoverySnapshot,
  type PrinterResolution,
  type ProfilePrinter,
} from '../registry';
import type { PrinterInfo } from '../types';
import { departmentDisplayName, type Department } from './departments';
import { printerIdentityLines, printIdentitySlip, printTestPage } from './identitySlip';
import { installedStatusView } from './installedStatus';
import { namedPrinterPaper, setNamedPrinterPaper, PAPERS, type PrinterPaper } from '../paper';
import { PaperSelect } from './PaperSelect';
import { errorMessage, type PrinterSetupState } from './usePrinterSetup';
import { AddPrinterByAddress } from './AddPrinterByAddress';
import { MAC_WARNING, nameRefusal, printersTabToasts } from './printerNaming';
import { printerAddressLabel, tcpAddressOf } from '../printerAddress';
import { ShopNetworkChooser, subscribeShopNetwork, useShopNetwork } from '../../lan/public';

const RESET_HINT =
  'If it worked before, it may have reset to factory settings: switch it off, hold FEED while switching it on to print a self-test page, and check its IP.';
export type CardStatus = 'Ready' | 'By address' | 'Last seen' | 'Not found';

export function cardStatus(resolution: PrinterResolution | undefined): CardStatus {
  if (!resolution) return 'Not found';
  if (resolution.verified) return 'Ready';
  return resolution.byAddress ? 'By address' : 'Last seen';
}

function usbModel(manufacturer?: string | null, product?: string | null, vid?: string | null, pid?: string | null): string {
  const model = [manufacturer, product].map((v) => (v ?? '').trim()).filter(Boolean).join(' ');
  if (model) return model;
  const id = (v?: string | null) => ((v ?? '').trim() ? (v as string).trim().toUpperCase() : '????');
  return `${id(vid)}:${id(pid)}`;
}

export function savedTransportLine(printer: ProfilePrinter, resolution: PrinterResolution | undefined): string {
  if (printer.transport === 'queue') return `Print queue · ${printer.address ?? ''}`;
  if (!resolution) return printer.transport === 'tcp' ? 'Turn it off and on, then Scan' : 'Check the USB cable, then Scan';
  if (printer.transport === 'tcp') {
    if (resolution.byAddress) {
      const added = tcpAddressOf(printer.address);
      return `Network · ${added ? printerAddressLabel(added) : printer.match.ip || 'unknown IP'}`;
    }
    const found = resolution.device?.kind === 'tcp' ? resolution.device.ip : null;
    return `Network · ${found || printer.match.ip || 'unknown IP'}`;
  }
  const m = printer.match;
  return `USB · ${usbModel(m.manufacturer, m.product, m.vid, m.pid)}`;
}

export function deviceTransportLine(device: DiscoveredDevice): string {
  if (device.kind === 'tcp') return `Network · ${device.ip || 'unknown IP'}`;
  return `USB · ${usbModel(device.manufacturer, device.product, device.vid, device.pid)}`;
}

// The departments that print to a printer reference, as the cards and the footer show them.
export function departmentsUsing(ref: string, map: DepartmentPrinterMap, departments: readonly Department[]): string[] {
  const out: string[] = [];
  for (const [key, route] of Object.entries(map)) {
    const name = departmentDisplayName(key, departments);
    if (route.stations.length === 0) {
      if (route.printer === ref) out.push(name);
      continue;
    }
    const using = route.stations.filter((s) => s.printer === ref);
    if (using.length === 1) out.push(using[0].label ? `${name} · ${using[0].label.toLowerCase()}` : name);
    else if (using.length > 1) out.push(`${name} ×${using.length}`);
  }
  return out;
}

function onEnter(run: () => void) {
  return (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      run();
    }
  };
}

function Chips({ names, empty }: { names: string[]; empty: string }) {
  if (names.length === 0) return <p className="text-sm text-muted-foreground">{empty}</p>;
  return (
    <ul className="flex flex-wrap gap-2" aria-label="Departments">
      {names.map((n) => (
        <li key={n}>
          <Badge variant="secondary" className="px-2.5 py-1 text-sm font-medium">
            {n}
          </Badge>
        </li>
      ))}
    </ul>
  );
}

function TransportIcon({ transport, className }: { transport: ProfilePrinter['transport']; className?: string }) {
  const Icon = transport === 'tcp' ? Network : transport === 'usb' ? Usb : Printer;
  return <Icon className={mergeClassNames('size-6 shrink-0', className)} aria-hidden />;
}

interface SavedCardProps {
  printer: ProfilePrinter;
  resolution: PrinterResolution | undefined;
  profile: PrinterSetupState['profile'];
  unsaved: DiscoveredDevice[];
  usedBy: string[];
}

function SavedPrinterCard({ printer, resolution, profile, unsaved, usedBy }: SavedCardProps) {
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState(printer.label);
  const [printing, setPrinting] = useState(false);
  const [confirming, setConfirming] = useState(false);
  // The menu gives focus back to its button as it closes, which would end the rename at once.
  const renameChosen = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  const status = cardStatus(resolution);
  const missing = status === 'Not found';
  const identity = printerIdentityLines(printer);

  // Enter, Escape and leaving the field may all end one rename: the first one counts.
  const editing = useRef(false);
  const startRename = () => {
    editing.current = true;
    setDraft(printer.label);
    setRenaming(true);
  };
  const cancelRename = () => {
    editing.current = false;
    setRenaming(false);
  };
  const finishRename = async () => {
    if (!editing.current) return;
    editing.current = false;
    setRenaming(false);
    const name = draft.trim();
    if (!name || name === printer.label) return;
    const refusal = nameRefusal(name, profile.printers, printer.id);
    if (refusal) {
      printersTabToasts.error(refusal);
      return;
    }
    await savePrinterProfile({ ...profile, printers: profile.printers.map((p) => (p.id === printer.id ? { ...p, label: name } : p)) });
  };

  const repoint = async (device: DiscoveredDevice) => {
    const fresh = newProfilePrinter(device, printer.label);
    // Found by the scan from now on: the address it was added by no longer names it.
    const { address: _added, ...kept } = printer;
    const moved: ProfilePrinter = { ...kept, transport: fresh.transport, match: fresh.match };
    await savePrinterProfile({ ...profile, printers: profile.printers.map((p) => (p.id === printer.id ? moved : p)) });
    printersTabToasts.success(`"${printer.label}" now points at this printer`);
  };

  const testPrint = async () => {
    setPrinting(true);
    try {
      await printIdentitySlip(printer, `Name: ${printer.label}`);
      printersTabToasts.success(`Test slip sent to "${printer.label}"`);
    } catch (e) {
      printersTabToasts.error(errorMessage(e));
    } finally {
      setPrinting(false);
    }
  };

  const choosePaper = async (paper: PrinterPaper) => {
    if (paper === (printer.paper ?? 'mm80_576')) return;
    await savePrinterProfile({ ...profile, printers: profile.printers.map((p) => (p.id === printer.id ? { ...p, paper } : p)) });
    printersTabToasts.success(`"${printer.label}" now prints on ${PAPERS[paper].label} paper`, 2_000);
  };

  const remove = async () => {
    setConfirming(false);
    await savePrinterProfile({ ...profile, printers: profile.printers.filter((p) => p.id !== printer.id) });
  };

  const replacements = missing ? unsaved.filter((d) => d.kind === printer.transport) : [];
  const badgeVariant = status === 'Ready' ? 'success' : status === 'By address' ? 'info' : status === 'Last seen' ? 'warning' : 'destructive';

  return (
    <Card className={mergeClassNames('p-5', missing && 'border-destructive')} role="group" data-testid="saved-printer" aria-label={printer.label}>
      <div className="flex items-start gap-4">
        <TransportIcon transport={printer.transport} className={missing ? 'text-destructive' : 'text-muted-foreground'} />
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <div className="flex flex-wrap items-center gap-2">
            {renaming ? (
              <Input
                ref={field}
                aria-label="Printer name"
                className="h-11 max-w-xs text-base"
                value={draft}
                onChange={(e) => setDraft(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    void finishRename();
                  } else if (e.key === 'Escape') {
                    e.preventDefault();
                    cancelRename();
                  }
                }}
                onBlur={() => void finishRename()}
              />
            ) : (
              <h3 className="truncate text-lg font-semibold">{printer.label}</h3>
            )}
            <Badge variant={badgeVariant}>{status}</Badge>
            {resolution?.ambiguous && <Badge variant="warning">Identical units</Badge>}
          </div>
          <TooltipProvider delayDuration={200}>
            <Tooltip>
              <TooltipTrigger asChild>
                <p className={mergeClassNames('w-fit text-sm', missing ? 'text-destructive' : 'text-muted-foreground')} tabIndex={0}>
                  {savedTransportLine(printer, resolution)}
                </p>
              </TooltipTrigger>
              <TooltipContent>
                {identity.map((l) => (
                  <div key={l}>{l}</div>
                ))}
              </TooltipContent>
            </Tooltip>
          </TooltipProvider>
          {resolution?.ambiguous && (
            <p className="text-sm text-warning">Several identical printers are connected — press Test to make sure this is the right one.</p>
          )}
          <Chips names={usedBy} empty="Not used by any department yet" />
          <PaperSelect value={printer.paper} printerName={printer.label} onChange={(p) => void choosePaper(p)} />
          {missing && printer.transport === 'tcp' && <p className="text-sm text-muted-foreground">{RESET_HINT}</p>}
          {replacements.length > 0 && (
            <div className="flex flex-wrap gap-2">
              {replacements.map((d) => (
                <Button key={deviceIdentityKey(d)} variant="outline" className="h-11" onClick={() => void repoint(d)}>
                  Replaced it? Use {d.kind === 'tcp' ? d.ip || d.address : printerIdentityLines(d)[0]}
                </Button>
              ))}
            </div>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {!missing && (
            <Button variant="outline" className="h-11 min-w-28" disabled={printing} onClick={() => void testPrint()}>
              {printing && <LoaderCircle className="animate-spin" aria-hidden />}
              Test print
            </Button>
          )}
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button variant="ghost" size="icon" className="size-11" aria-label={`More for ${printer.label}`}>
                <EllipsisVertical />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent
              align="end"
              className="min-w-56"
              onCloseAutoFocus={(e) => {
                if (!renameChosen.current) return;
                renameChosen.current = false;
                e.preventDefault();
                field.current?.focus();
                field.current?.select();
              }}
            >
              {identity.map((l) => (
                <DropdownMenuLabel key={l} className="font-normal text-muted-foreground">
                  {l}
                </DropdownMenuLabel>
              ))}
              <DropdownMenuSeparator />
              <DropdownMenuItem
                className="py-2.5"
                onSelect={() => {
                  renameChosen.current = true;
                  startRename();
                }}
              >
                Rename
              </DropdownMenuItem>
              <DropdownMenuItem className="py-2.5 text-destructive" onSelect={() => setConfirming(true)}>
                Remove
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
      </div>
      <ConfirmDialog
        open={confirming}
        title="Remove printer"
        description={`Remove "${printer.label}" from this branch? Departments routed to it will stop printing to it.`}
        confirmLabel="Remove"
        onCancel={() => setConfirming(false)}
        onConfirm={() => void remove()}
      />
    </Card>
  );
}

function NewDeviceCard({ device, profile }: { device: DiscoveredDevice; profile: PrinterSetupState['profile'] }) {
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);

  const save = async () => {
    const refusal = nameRefusal(name, profile.printers);
    if (refusal) {
      printersTabToasts.error(refusal);
      return;
    }
    const label = name.trim();
    if (device.kind === 'tcp' && !device.mac) printersTabToasts.warning(MAC_WARNING, 5_000);
    setBusy(true);
    try {
      await savePrinterProfile({ ...profile, printers: [...profile.printers, newProfilePrinter(device, label)] });
      setName('');
      printersTabToasts.success(`"${label}" saved — choose it for departments in the Departments tab`);
    } finally {
      setBusy(false);
    }
  };

  const printId = async () => {
    setBusy(true);
    try {
      await printIdentitySlip(device, `Name: ${name.trim() || 'Not assigned yet'}`);
      printersTabToasts.success('ID slip printed — check which printer it came out of');
    } catch (e) {
      printersTabToasts.error(`Print failed: ${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const title = device.kind === 'tcp' ? 'Found on network' : 'Found on USB';
  return (
    <Card className="border-dashed p-5" role="group" data-testid="new-device" aria-label={`${title}: ${deviceTransportLine(device)}`}>
      <div className="flex items-start gap-4">
        <TransportIcon transport={device.kind} className="text-primary" />
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <div className="flex flex-wrap items-center gap-2">
            <Badge variant="info">New</Badge>
            <h3 className="text-lg font-semibold">{title}</h3>
          </div>
          <p className="text-sm text-muted-foreground">{deviceTransportLine(device)} · not saved yet</p>
          <div className="flex flex-wrap items-center gap-2">
            <Input
              aria-label="Printer name"
              className="h-11 max-w-xs text-base"
              placeholder="Name it, e.g. Kitchen"
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={onEnter(() => void save())}
            />
            <Button variant="outline" className="h-11" disabled={busy} onClick={() => void printId()}>
              Print ID
            </Button>
            <Button className="h-11 min-w-24" disabled={busy} onClick={() => void save()}>
              Save
            </Button>
          </div>
        </div>
      </div>
    </Card>
  );
}

const DOT: Record<string, string> = {
  idle: 'bg-success',
  printing: 'bg-info',
  'not-ready': 'bg-destructive',
  unknown: 'bg-muted-foreground/40',
};

function InstalledRow({ printer, usedBy }: { printer: PrinterInfo; usedBy: string[] }) {
  const [printing, setPrinting] = useState(false);
  const [paper, setPaper] = useState(() => namedPrinterPaper(printer.name));
  const choosePaper = (next: PrinterPaper) => {
    setNamedPrinterPaper(printer.name, next);
    setPaper(next);
  };
  const view = installedStatusView(printer.status);
  const test = async () => {
    setPrinting(true);
    try {
      await printTestPage(printer.name, printer.name);
      printersTabToasts.success(`Test print sent to "${printer.name}" ✓`, 2_000);
    } catch (e) {
      printersTabToasts.error(`Test print failed: ${errorMessage(e)}`, 2_000);
    } finally {
      setPrinting(false);
    }
  };
  const parts: ReactNode[] = [];
  if (printer.interface_type) parts.push(printer.interface_type);
  if (view.text)
    parts.push(
      <span key="status" className={view.tone === 'not-ready' ? 'font-medium text-destructive' : undefined}>
        {view.text}
      </span>,
    );
  if (usedBy.length > 0) parts.push(`Used by ${usedBy.join(', ')}`);
  return (
    <li className="flex items-center gap-3 py-3" aria-label={printer.name} data-testid="installed-printer">
      <span className={mergeClassNames('size-3 shrink-0 rounded-full', DOT[view.tone])} data-tone={view.tone} aria-hidden />
      <div className="min-w-0 flex-1">
        <p className="truncate font-medium">{printer.name}</p>
        {parts.length > 0 && (
          <p className="text-sm text-muted-foreground">
            {parts.map((p, i) => (
              <span key={i}>
                {i > 0 && ' · '}
                {p}
              </span>
            ))}
          </p>
        )}
      </div>
      <PaperSelect value={paper} printerName={printer.name} onChange={choosePaper} />
      <Button variant="outline" className="h-11 min-w-20" disabled={printing} onClick={() => void test()}>
        {printing && <LoaderCircle className="animate-spin" aria-hidden />}
        Test
      </Button>
    </li>
  );
}

function Unfold({ title, icon, children }: { title: string; icon: ReactNode; children: ReactNode }) {
  return (
    <details className="group rounded-xl border bg-card">
      <summary className="flex min-h-12 cursor-pointer list-none items-center gap-3 px-5 py-3 font-medium [&::-webkit-details-marker]:hidden">
        {icon}
        <span className="flex-1">{title}</span>
        <ChevronDown className="size-5 transition-transform group-open:rotate-180" aria-hidden />
      </summary>
      <div className="border-t px-5 py-3">{children}</div>
    </details>
  );
}

function scanTime(at: number): string {
  return formatTime(at);
}

function SetupTips({ snapshot }: { snapshot: DiscoverySnapshot | null }) {
  return (
    <ul className="flex list-disc flex-col gap-2 pl-5 text-sm text-muted-foreground">
      {snapshot && (
        <li>
          Last scan {scanTime(snapshot.at)}: {snapshot.scannedNetworks.length ? snapshot.scannedNetworks.join(', ') : 'no local network'} on
          port 9100 and all USB printer ports.
        </li>
      )}
      {snapshot?.directCable && (
        <li>A port on this PC has no router (169.254.x.x), so 169.254.100.1–254 was also scanned for printers cabled straight in.</li>
      )}
      <li>
        <strong className="text-foreground">Through a router/switch:</strong> leave DHCP on in the printer.
      </li>
      <li>
        <strong className="text-foreground">Cabled straight into the PC:</strong> give the printer a static IP 169.254.100.x (100, 101, …), mask
        255.255.0.0, no gateway, DHCP off.
      </li>
      <li>After changing a printer's settings, power it off and on and check its self-test page to confirm they stuck.</li>
    </ul>
  );
}

export const NO_NETWORK_SCAN = 'No shop network is chosen, so the scan found only USB printers: network printers are looked for on the network you choose.';

// The scan looks for network printers only on the shop's network: while none is chosen it says
// so and offers the choice, and scans again once one is made.
function ScanNetworkCard({ onChosen }: { onChosen(): void }) {
  const { network, refresh } = useShopNetwork();
  const chosen = useRef(onChosen);
  chosen.current = onChosen;
  useEffect(() => subscribeShopNetwork((n) => n.setting.interfaces.length > 0 && chosen.current()), []);
  if (!network || network.setting.interfaces.length > 0 || network.setting.fixedByEnvironment) return null;
  return (
    <Card className="border-warning/60 p-5" role="region" aria-label="Scan network" data-testid="scan-network">
      <div className="flex flex-col gap-3">
        <p className="flex items-start gap-2 text-sm font-medium">
          <TriangleAlert className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden />
          {NO_NETWORK_SCAN}
        </p>
        <ShopNetworkChooser network={network} onRefresh={() => void refresh()} />
      </div>
    </Card>
  );
}

export function PrintersTab({ setup, departments }: { setup: PrinterSetupState; departments: Department[] }) {
  const { profile, resolutions, snapshot, unsavedDevices, installed, listing } = setup;
  const map = getDepartmentPrinterMap();
  const nothing = profile.printers.length === 0 && unsavedDevices.length === 0;

  return (
    <div className="flex flex-col gap-4">
      <ScanNetworkCard onChosen={() => void setup.rescan()} />
      {profile.printers.map((p) => (
        <SavedPrinterCard
          key={p.id}
          printer={p}
          resolution={resolutions[p.id]}
          profile={profile}
          unsaved={unsavedDevices}
          usedBy={departmentsUsing(profileRef(p.id), map, departments)}
        />
      ))}
      {unsavedDevices.map((d) => (
        <NewDeviceCard key={deviceIdentityKey(d)} device={d} profile={profile} />
      ))}
      {nothing && !setup.scanning && (
        <Card className="p-8 text-center">
          <CardContent className="flex flex-col items-center gap-2 p-0">
            <Printer className="size-10 text-muted-foreground" aria-hidden />
            <h3 className="text-lg font-semibold">No printers found yet</h3>
            <p className="text-sm text-muted-foreground">Connect a thermal printer by network cable or USB, switch it on, then press Scan.</p>
          </CardContent>
        </Card>
      )}
      {snapshot && snapshot.warnings.length > 0 && (
        <ul className="flex flex-col gap-2" aria-label="Scan warnings">
          {snapshot.warnings.map((w) => (
            <li key={w} className="flex items-start gap-2 rounded-lg border border-warning/40 bg-warning/10 px-4 py-3 text-sm">
              <TriangleAlert className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden />
              <span>{w}</span>
            </li>
          ))}
        </ul>
      )}

      <AddPrinterByAddress profile={profile} />

      <p className="pt-2 text-sm text-muted-foreground">Saved printers are recognised by hardware and shared with every PC in this branch.</p>
      <Unfold title={`Installed on this PC (${listing ? '…' : installed.length})`} icon={<Monitor className="size-5 text-muted-foreground" aria-hidden />}>
        {installed.length === 0 ? (
          <p className="py-2 text-sm text-muted-foreground">
            {listing ? 'Looking for printers…' : 'No printers installed in the operating system. Saved printers above work without a driver.'}
          </p>
        ) : (
          <ul className="divide-y">
            {installed.map((p) => (
              <InstalledRow key={p.name} printer={p} usedBy={departmentsUsing(p.name, map, departments)} />
            ))}
          </ul>
        )}
      </Unfold>
      <Unfold title="Setup tips" icon={<Lightbulb className="size-5 text-muted-foreground" aria-hidden />}>
        <SetupTips snapshot={snapshot} />
      </Unfold>
    </div>
  );
}
