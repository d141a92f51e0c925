// The entries of every printer picker on the settings screen: the branch's saved printers first,
// then the printers installed on this PC as the plugin lists them.
import { lastJobPrinted } from '../printerStatus';
import { isProfilePrinterRef, profileRef, REMOVED_PRINTER_LABEL } from '../registry';
import type { PrinterSetupState } from './usePrinterSetup';

export interface PrinterChoice {
  value: string;
  label: string;
  // null: the state is not known
  ready: boolean | null;
}

// Queue states the listing reports for a printer that cannot take a job now. "disabled" is an
// older word for a stopped queue.
export const NOT_READY_STATUSES = ['paused', 'offline', 'error', 'paper out', 'paper jam', 'not available', 'disabled'];

export function isNotReadyStatus(status: unknown): boolean {
  return typeof status === 'string' && NOT_READY_STATUSES.includes(status.trim().toLowerCase());
}

type ChoiceSource = Pick<PrinterSetupState, 'profile' | 'resolutions' | 'installed'>;

export function printerChoices(setup: ChoiceSource): PrinterChoice[] {
  const out: PrinterChoice[] = [];
  const seen = new Set<string>();
  for (const p of setup.profile.printers) {
    const value = profileRef(p.id);
    seen.add(value);
    out.push({ value, label: p.label, ready: !!setup.resolutions[p.id] || lastJobPrinted(value) });
  }
  for (const info of setup.installed) {
    const name = typeof info?.name === 'string' ? info.name.trim() : '';
    if (!name || seen.has(name)) continue;
    seen.add(name);
    out.push({ value: name, label: name, ready: isNotReadyStatus(info.status) ? false : lastJobPrinted(name) ? true : null });
  }
  return out;
}

// How a picker shows a current value that is none of its choices.
export function missingChoiceLabel(value: string): string {
  return isProfilePrinterRef(value) ? REMOVED_PRINTER_LABEL : value;
}

// The label a picker shows for a reference: its choice's label, else as a missing value.
export function choiceLabel(value: string, choices: readonly PrinterChoice[]): string {
  return choices.find((c) => c.value === value)?.label ?? missingChoiceLabel(value);
}
