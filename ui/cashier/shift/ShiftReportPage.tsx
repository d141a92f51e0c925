// Placeholder until the shift report lands.
export function ShiftReportPage() {
  return <h1>Shift Report</h1>;
}
