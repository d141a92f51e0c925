// This PC's own choices: the customer-bill printer, the main printer, backup printing and whether
// this till prints the branch's tickets.
import { useState, type ReactNode } from 'react';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { Switch } from '../../components/ui/Switch';
import { notify } from '../../data/notify';
import {
  getActivePrinterName,
  getCustomerBillPrinter,
  getMainPrinter,
  isSimplePrintMode,
  setCustomerBillPrinter,
  setMainPrinter,
  setSimplePrintMode,
  setStationPrintsBranchTickets,
  setTicketShowsPrices,
  stationPrintsBranchTickets,
  ticketShowsPrices,
} from '../registry';
import { PrinterChoiceSelect } from './PrinterChoiceSelect';
import { choiceLabel, type PrinterChoice } from './printerChoices';

function activeLabelOf(choices: readonly PrinterChoice[]): string {
  const active = getActivePrinterName();
  return active ? choiceLabel(active, choices) : '';
}

export function CustomerBillTab({ choices }: { choices: readonly PrinterChoice[] }) {
  const [value, setValue] = useState(() => getCustomerBillPrinter());
  const active = activeLabelOf(choices);
  return (
    <Card>
      <CardHeader>
        <CardTitle>Bill printer</CardTitle>
        <CardDescription>The printer for the customer bill — one ticket with all of the order's items. Saved on this device only.</CardDescription>
      </CardHeader>
      <CardContent>
        <PrinterChoiceSelect
          className="w-80 max-w-full"
          value={value}
          choices={choices}
          emptyLabel={active ? `Main printer (${active})` : 'Main printer'}
          ariaLabel="Bill printer"
          onChange={(ref) => {
            setCustomerBillPrinter(ref);
            setValue(getCustomerBillPrinter());
            notify.success(
              ref ? `This till's customer bills now print on "${choiceLabel(ref, choices)}"` : "This till's customer bills print on its main printer",
              { duration: 2000 },
            );
          }}
        />
      </CardContent>
    </Card>
  );
}

function OptionRow({ title, hint, children, disabled = false }: { title: string; hint: string; children: ReactNode; disabled?: boolean }) {
  return (
    <div className={'flex flex-wrap items-center justify-between gap-4 py-4' + (disabled ? ' opacity-50' : '')}>
      <div className="min-w-0 flex-1 space-y-1">
        <p className="font-medium">{title}</p>
        <p className="text-sm text-muted-foreground">{hint}</p>
      </div>
      {children}
    </div>
  );
}

export function OptionsTab({ choices }: { choices: readonly PrinterChoice[] }) {
  const [main, setMain] = useState(() => getMainPrinter());
  const [backup, setBackup] = useState(() => isSimplePrintMode());
  const [prices, setPrices] = useState(() => ticketShowsPrices());
  const [station, setStation] = useState(() => stationPrintsBranchTickets());
  const active = activeLabelOf(choices);
  return (
    <div className="space-y-4">
      <Card>
        <CardContent className="divide-y pt-2">
          <OptionRow title="Main printer" hint="Customer receipts, reports and departments without their own printer print here.">
            <PrinterChoiceSelect
              className="w-80 max-w-full"
              value={main}
              choices={choices}
              emptyLabel={!main && active ? `Automatic (${active})` : 'Automatic'}
              ariaLabel="Main printer"
              onChange={(ref) => {
                setMainPrinter(ref);
                setMain(getMainPrinter());
                notify.success(ref ? `Receipts now print on "${choiceLabel(ref, choices)}"` : 'Main printer set to automatic', { duration: 2000 });
              }}
            />
          </OptionRow>
          <OptionRow title="Backup printing" hint="If a department's printer is missing, print its tickets on the main printer instead of skipping them.">
            <Switch
              aria-label="Backup printing"
              checked={backup}
              onCheckedChange={(on) => {
                setSimplePrintMode(on);
                setBackup(on);
                notify.success(
                  on ? 'Backup on — if a department printer is missing, tickets print on the main printer' : 'Backup off — tickets for a missing printer will not print',
                  { duration: 2500 },
                );
              }}
            />
          </OptionRow>
          <OptionRow title="Prices on backup tickets" hint="Split tickets set prices per ticket in Departments." disabled={!backup}>
            <Switch
              aria-label="Prices on backup tickets"
              checked={prices}
              disabled={!backup}
              onCheckedChange={(on) => {
                setTicketShowsPrices(on);
                setPrices(on);
              }}
            />
          </OptionRow>
          <OptionRow
            title="This till prints the branch's tickets"
            hint="Keep this on at one cashier till per branch only, or the kitchen gets every order twice. With it off, this till still prints its bills and the reprints its cashier asks for."
          >
            <Switch
              aria-label="This till prints the branch's tickets"
              checked={station}
              onCheckedChange={(on) => {
                setStationPrintsBranchTickets(on);
                setStation(on);
              }}
            />
          </OptionRow>
        </CardContent>
      </Card>
      <p className="text-sm text-muted-foreground">
        These options apply to this PC. Printers and department routing are shared with the whole branch; the customer bill printer is per PC.
      </p>
    </div>
  );
}
