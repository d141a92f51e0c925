// STUB until the printer registry lands: only the transport call the renderer needs.
import { invoke } from '../platform/native';
import type { PrintJobRequest } from './types';

export function print_thermal_printer(job: PrintJobRequest): Promise<void> {
  return invoke<void>('plugin:thermal-printer|print_thermal_printer', { printJobRequest: job });
}
