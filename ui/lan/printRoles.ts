// Which tills of the branch print its tickets, as each says of itself: every few seconds, whether
// the cloud is up or not, this till asks every till it lists and hands the answers to the print
// owner rule. A till that does not answer is soon no longer counted.
import { beginPrintRoleRound, notePrintRole, notePrintRoleRound } from '../services/printOwner';
import type { Row } from '../services/crossTill';

export const PRINT_ROLE_KIND = 'print_role';

interface Hub {
  listPeers(): Promise<{ server_id: string }[]>;
  callPeer(peerId: string, kind: string, body: Row): Promise<Row>;
}

let asking = false;
// Asked for a round while one was going: that one may have begun too early for the asker.
let again = false;

export async function refreshPrintRoles(hub: Hub): Promise<void> {
  if (asking) return;
  asking = true;
  const began = beginPrintRoleRound();
  try {
    // The till itself may be going away (closed, restarted): then no till is heard this round.
    const peers = await hub.listPeers().catch(() => []);
    await Promise.all(
      peers.map(async (p) => {
        try {
          const answer = await hub.callPeer(p.server_id, PRINT_ROLE_KIND, {});
          notePrintRole(p.server_id, answer?.prints_tickets === true, answer?.till_code);
        } catch {
          // not heard this round; it stops counting once its last answer is old
        }
      }),
    );
  } finally {
    asking = false;
    notePrintRoleRound(began);
  }
  if (again) {
    again = false;
    await refreshPrintRoles(hub);
  }
}

// A round at once, or right after the one going now.
export function askPrintRolesSoon(hub: Hub): void {
  if (asking) again = true;
  else void refreshPrintRoles(hub);
}
