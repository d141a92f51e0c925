// Placeholder until the shift-start screen lands.
export function ShiftStartScreen() {
  return <h1>Accept your shift</h1>;
}
