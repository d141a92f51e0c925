// Placeholder until the recent payments panel lands.
export function RecentPaymentsPanel(_props: Record<string, unknown>) {
  return <section aria-label="Recent payments" />;
}
