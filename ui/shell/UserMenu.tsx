import type { ReactNode } from 'react';
import { Link } from 'react-router';
import { LogOut, Receipt, RefreshCw, User } from 'lucide-react';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '../components/ui/DropdownMenu';
import { APP_UPDATES_PATH, CASHIER_RECEIPT_PATH, PROFILE_PATH } from './navigation';

export interface UserMenuProps {
  trigger: ReactNode;
  userDisplayName: string;
  roleName: string;
  onLogout: () => void;
  side?: 'top' | 'right';
  showReceiptPreview?: boolean;
  showAppUpdates?: boolean;
}

export function UserMenu({ trigger, userDisplayName, roleName, onLogout, side = 'top', showReceiptPreview, showAppUpdates }: UserMenuProps) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>{trigger}</DropdownMenuTrigger>
      <DropdownMenuContent side={side} align={side === 'top' ? 'start' : 'end'} className="w-56">
        <DropdownMenuLabel>
          <div className="truncate">{userDisplayName}</div>
          <div className="text-xs font-normal text-muted-foreground">{roleName}</div>
        </DropdownMenuLabel>
        <DropdownMenuSeparator />
        <DropdownMenuItem asChild>
          <Link to={PROFILE_PATH}>
            <User /> Profile
          </Link>
        </DropdownMenuItem>
        {showReceiptPreview && (
          <DropdownMenuItem asChild>
            <Link to={CASHIER_RECEIPT_PATH}>
              <Receipt /> Preview receipt
            </Link>
          </DropdownMenuItem>
        )}
        {showAppUpdates && (
          <DropdownMenuItem asChild>
            <Link to={APP_UPDATES_PATH}>
              <RefreshCw /> App Updates
            </Link>
          </DropdownMenuItem>
        )}
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={onLogout}>
          <LogOut /> Logout
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
