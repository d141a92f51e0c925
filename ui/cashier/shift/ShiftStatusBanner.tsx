// Placeholder until the shift banner lands.
export function ShiftStatusBanner() {
  return null;
}
