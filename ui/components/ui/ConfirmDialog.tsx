import type { ReactNode } from 'react';
import { Button } from './Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from './Dialog';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  description: ReactNode;
  // The confirm button's content, e.g. an icon and "Remove".
  confirmLabel: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
  // While the confirmed work runs: both buttons are off and the dialog cannot be dismissed.
  busy?: boolean;
}

// Asks before a destructive action: Cancel, then the action.
export function ConfirmDialog({ open, title, description, confirmLabel, onConfirm, onCancel, busy = false }: ConfirmDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onCancel()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" size="lg" className="h-11" disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" size="lg" className="h-11" disabled={busy} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
