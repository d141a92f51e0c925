// Said on the cashier's home while no till of the branch prints its tickets: orders are then
// taken but nothing reaches the kitchen.
import { useEffect, useState } from 'react';
import { Printer } from 'lucide-react';
import { noTillPrintsTickets, subscribePrintRoles } from '../../services/printOwner';

// The rule's answer also changes with time (a till not heard of drops out) and with this till's
// switch, so it is read again every few seconds besides on every change heard.
const RECHECK_MS = 3_000;

export function NoPrintingTillNotice({ check = noTillPrintsTickets }: { check?: () => boolean }) {
  const [none, setNone] = useState(() => check());
  useEffect(() => {
    const read = () => setNone(check());
    const off = subscribePrintRoles(read);
    const timer = setInterval(read, RECHECK_MS);
    read();
    return () => {
      off();
      clearInterval(timer);
    };
  }, [check]);
  if (!none) return null;
  return (
    <section role="alert" aria-label="No till prints tickets" className="space-y-1 rounded-lg border border-destructive/40 bg-destructive/10 p-4 text-destructive">
      <p className="flex items-center gap-2 font-semibold">
        <Printer className="size-5" aria-hidden />
        No till of this branch prints tickets
      </p>
      <p className="text-sm">
        New orders reach no kitchen or bar printer. Turn on "This till prints the branch's tickets" in Printer Settings → Options on the till that
        should print them.
      </p>
    </section>
  );
}
