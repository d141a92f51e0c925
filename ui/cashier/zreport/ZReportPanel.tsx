// STUB: the Z-report helper builds it.
export function ZReportPanel() {
  return null;
}
