// Placeholder until the cashier home lands.
export function CashierHome() {
  return <h1>Cashier Dashboard</h1>;
}
