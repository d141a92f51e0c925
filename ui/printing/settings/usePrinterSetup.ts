// The printer set-up the settings screen works on: the branch profile, what the last scan found
// and the printers installed on this PC, kept current while the screen is open.
import type { DiscoveredDevice, DiscoverySnapshot, PrinterProfile, PrinterResolution } from '../registry';
import type { PrinterInfo } from '../types';

export interface PrinterSetupState {
  profile: PrinterProfile;
  // by saved printer id; absent when not resolved
  resolutions: Record<string, PrinterResolution | undefined>;
  snapshot: DiscoverySnapshot | null;
  // discovered devices no saved printer is resolved to, USB first, in scan order
  unsavedDevices: DiscoveredDevice[];
  // the plugin's own list (not the profile-aware one)
  installed: PrinterInfo[];
  scanning: boolean;
  listing: boolean;
  // scans again and reloads the installed printers
  rescan(): Promise<void>;
}

export function usePrinterSetup(): PrinterSetupState {
  throw new Error('usePrinterSetup: not built yet');
}
