// Stand-in until the saved-printer and found-device cards land.
import type { Department } from './departments';
import type { PrinterSetupState } from './usePrinterSetup';

export function PrintersTab(_props: { setup: PrinterSetupState; departments: Department[] }) {
  return <p className="text-sm text-muted-foreground">The printer cards are not built yet.</p>;
}
