// Adding a printer by its address, for printers a scan cannot find (another subnet, another
// port, a host name, a USB device node, a print queue of this PC). A test page comes out first;
// only the address that printed it can be saved, into the branch profile.
import { useState } from 'react';
import { LoaderCircle, Plus } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card } from '../../components/ui/Card';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { invoke } from '../../platform/native';
import { ADDRESS_EXAMPLES, parsePrinterAddress, printerAddressLabel, type PrinterAddress } from '../printerAddress';
import { CHECK_COMMAND, LIST_COMMAND, newAddressPrinter, savedPrinterAt, savePrinterProfile, type PrinterProfile } from '../registry';
import { printTestPage } from './identitySlip';
import { errorMessage, toInstalledPrinters } from './usePrinterSetup';
import { MAC_WARNING, nameRefusal, printersTabToasts } from './printerNaming';

export const TEST_FIRST = 'Print a test page first: the printer is saved once its test page came out.';

// Why this address cannot be tried (null when it can): saved already, or a queue this PC lacks.
export async function addressRefusal(address: PrinterAddress): Promise<string | null> {
  const saved = savedPrinterAt(address);
  if (saved) return `This printer is saved already, as "${saved.label}"`;
  if (address.kind !== 'queue') return null;
  let names: string[] = [];
  try {
    names = toInstalledPrinters(await invoke<unknown>(LIST_COMMAND, {})).map((p) => p.name);
  } catch (e) {
    return `The print queues of this PC could not be listed: ${errorMessage(e)}`;
  }
  if (names.includes(address.name)) return null;
  return `This PC has no print queue named "${address.name}"; a network printer is written tcp://${address.name}`;
}

// What answers at the address (the MAC the neighbour table learnt from the test page, a USB
// printer's ids), so that a later scan knows the printer by its hardware. Nothing for a queue.
async function identityAt(address: PrinterAddress): Promise<unknown> {
  if (address.kind === 'queue') return null;
  try {
    return await invoke<unknown>(CHECK_COMMAND, { address: address.address });
  } catch {
    return null;
  }
}

export function AddPrinterByAddress({ profile }: { profile: PrinterProfile }) {
  const [typed, setTyped] = useState('');
  const [name, setName] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  // The address whose test page went out: Save takes only that one.
  const [tested, setTested] = useState<string | null>(null);
  const [busy, setBusy] = useState<'test' | 'save' | null>(null);

  const read = (): PrinterAddress | null => {
    const r = parsePrinterAddress(typed);
    if (r.ok) return r.value;
    setProblem(r.error);
    return null;
  };

  const testPrint = async () => {
    const address = read();
    if (!address) return;
    setBusy('test');
    setProblem(null);
    try {
      const refusal = await addressRefusal(address);
      if (refusal) {
        setProblem(refusal);
        return;
      }
      const shown = name.trim() || printerAddressLabel(address);
      await printTestPage(address.address, shown);
      setTested(address.address);
      printersTabToasts.success(`Test print sent to "${shown}" ✓`, 2_000);
    } catch (e) {
      setTested(null);
      setProblem(`Test print failed: ${errorMessage(e)}`);
    } finally {
      setBusy(null);
    }
  };

  const save = async () => {
    const address = read();
    if (!address) return;
    if (tested !== address.address) {
      setProblem(TEST_FIRST);
      return;
    }
    const refusal = nameRefusal(name, profile.printers);
    if (refusal) {
      setProblem(refusal);
      return;
    }
    const label = name.trim();
    setBusy('save');
    setProblem(null);
    try {
      const printer = newAddressPrinter(address, label, await identityAt(address));
      if (printer.transport === 'tcp' && !printer.match.mac) printersTabToasts.warning(MAC_WARNING, 5_000);
      await savePrinterProfile({ ...profile, printers: [...profile.printers, printer] });
      setTyped('');
      setName('');
      setTested(null);
      printersTabToasts.success(`"${label}" saved — choose it for departments in the Departments tab`);
    } finally {
      setBusy(null);
    }
  };

  const current = parsePrinterAddress(typed);
  const canSave = tested !== null && current.ok && current.value.address === tested;
  return (
    <Card className="p-5" role="group" aria-label="Add a printer by its address">
      <div className="flex items-start gap-4">
        <Plus className="size-6 shrink-0 text-muted-foreground" aria-hidden />
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <h3 className="text-lg font-semibold">Add a printer by its address</h3>
          <p className="text-sm text-muted-foreground">For a printer the scan does not find: {ADDRESS_EXAMPLES}.</p>
          <div className="grid gap-3 sm:grid-cols-2">
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="printer-address">Address</Label>
              <Input
                id="printer-address"
                className="h-11 text-base"
                placeholder="tcp://192.168.1.50"
                autoComplete="off"
                spellCheck={false}
                value={typed}
                aria-invalid={problem !== null}
                aria-describedby={problem ? 'printer-address-problem' : undefined}
                onChange={(e) => {
                  setTyped(e.target.value);
                  setProblem(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    void testPrint();
                  }
                }}
              />
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="printer-address-name">Name</Label>
              <Input
                id="printer-address-name"
                className="h-11 text-base"
                placeholder="Name it, e.g. Kitchen"
                value={name}
                onChange={(e) => {
                  setName(e.target.value);
                  setProblem(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && canSave) {
                    e.preventDefault();
                    void save();
                  }
                }}
              />
            </div>
          </div>
          {problem ? (
            <p id="printer-address-problem" role="alert" className="text-sm font-medium text-destructive">
              {problem}
            </p>
          ) : (
            <p className="text-sm text-muted-foreground">{canSave ? 'Did the test page come out? Then name the printer and save it.' : TEST_FIRST}</p>
          )}
          <div className="flex flex-wrap gap-2">
            <Button variant="outline" className="h-11 min-w-28" disabled={busy !== null} onClick={() => void testPrint()}>
              {busy === 'test' && <LoaderCircle className="animate-spin" aria-hidden />}
              Test print
            </Button>
            <Button className="h-11 min-w-24" disabled={busy !== null || !canSave} onClick={() => void save()}>
              {busy === 'save' && <LoaderCircle className="animate-spin" aria-hidden />}
              Save
            </Button>
          </div>
        </div>
      </div>
    </Card>
  );
}
