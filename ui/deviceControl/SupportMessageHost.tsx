// Support's messages on screen: one dialog above every page, the oldest message first; closing it
// in any way dismisses that message and shows the next.
import { useSyncExternalStore } from 'react';
import { Megaphone } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/Dialog';
import { dismissSupportMessage, getSupportMessages, subscribeSupportMessages, type SupportMessage } from './supportMessages';

export interface SupportMessageDialogProps {
  message: SupportMessage;
  onDismiss: () => void;
}

export function SupportMessageDialog({ message, onDismiss }: SupportMessageDialogProps) {
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open) onDismiss();
      }}
    >
      <DialogContent className="sm:max-w-md" data-testid="support-message">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Megaphone className="size-5 shrink-0" aria-hidden />
            {message.title}
          </DialogTitle>
          <DialogDescription className="whitespace-pre-line">{message.message}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button onClick={onDismiss}>OK</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function SupportMessageHost() {
  const messages = useSyncExternalStore(subscribeSupportMessages, getSupportMessages, getSupportMessages);
  const first = messages[0];
  if (!first) return null;
  return <SupportMessageDialog key={first.id} message={first} onDismiss={() => dismissSupportMessage(first.id)} />;
}
