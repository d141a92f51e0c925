// The cloud's messages to the till: the announcement strip, and (unless the application root
// mounts them on its own) the waiter-call popups.
import { AnnouncementsBanner } from './AnnouncementsBanner';
import { WaiterCallPopups } from './WaiterCallPopups';

export interface AnnouncementsHostProps {
  // False where the root already shows the popups on every screen.
  popups?: boolean;
}

export function AnnouncementsHost({ popups = true }: AnnouncementsHostProps) {
  return (
    <>
      <AnnouncementsBanner />
      {popups && <WaiterCallPopups />}
    </>
  );
}
