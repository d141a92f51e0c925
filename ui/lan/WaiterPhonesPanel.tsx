// Placeholder until the phones panel is built.
export function WaiterPhonesPanel() {
  return <p className="text-sm text-muted-foreground">Waiter phones are not built yet.</p>;
}
