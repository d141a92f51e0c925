// "Add Order": who the next order is for, or a delivery without a waiter.
import { ArrowLeft, Bike, ChevronRight, UserRound } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { CASHIER_CREATE_ORDER_PATH } from '../../components/cashierPreferences';
import { Button } from '../../components/ui/Button';
import { Card } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { LoadingScreen } from '../../components/ui/LoadingScreen';
import { SearchInput } from '../../components/ui/SearchInput';
import { mergeClassNames } from '../../data/classNames';
import { DELIVERY_SOLID, DELIVERY_START } from './deliveryTone';
import { useWaiterChoices } from './useWaiterChoices';
import { pickableWaiters, storeDeliveryChoice, storeWaiterChoice, waiterDisplayName, waiterRecordOf, type WaiterUser } from './waiterPicking';
import { textOf } from '../values';

export function SelectWaiterPage() {
  const navigate = useNavigate();
  const { waiters, loadingWaiters, canDeliver } = useWaiterChoices();
  const [search, setSearch] = useState('');
  const shown = useMemo(() => pickableWaiters(waiters, search), [waiters, search]);

  if (loadingWaiters) return <LoadingScreen text="Loading waiters..." />;

  const pick = (user: WaiterUser) => {
    const record = waiterRecordOf(user);
    if (!record) return;
    storeWaiterChoice(record);
    navigate(CASHIER_CREATE_ORDER_PATH, { state: { waiter: record } });
  };
  const startDelivery = () => {
    storeDeliveryChoice();
    navigate(CASHIER_CREATE_ORDER_PATH, { state: { deliveryMode: true } });
  };

  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-4">
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="outline" className="h-11 px-4" onClick={() => navigate('/dashboard')}>
          <ArrowLeft aria-hidden />
          Back
        </Button>
        <h1 className="min-w-0 flex-1 text-2xl font-bold tracking-tight">Select Waiter</h1>
      </div>
      <SearchInput
        aria-label="Search waiter"
        placeholder="Search waiter..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        containerClassName="w-full sm:max-w-md"
        className="h-12 text-base"
      />
      {canDeliver && (
        <button
          type="button"
          onClick={startDelivery}
          className={mergeClassNames(
            'flex min-h-16 w-full items-center gap-4 rounded-xl px-4 py-3 text-left transition-colors focus-visible:ring-2 focus-visible:ring-ring/60 focus-visible:outline-none',
            DELIVERY_START,
          )}
        >
          <span className={mergeClassNames('flex size-11 shrink-0 items-center justify-center rounded-full', DELIVERY_SOLID)}>
            <Bike className="size-5" aria-hidden />
          </span>
          <span className="min-w-0 flex-1">
            <span className="block text-base font-semibold">Start Delivery Order</span>
            <span className="block text-sm text-muted-foreground">No waiter needed — pick a delivery method on the next screen.</span>
          </span>
          <ChevronRight className="size-5 text-muted-foreground" aria-hidden />
        </button>
      )}
      {shown.length === 0 ? (
        <Card>
          <EmptyState icon={<UserRound />} title="No waiters found" />
        </Card>
      ) : (
        <ul className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3" aria-label="Waiters">
          {shown.map((u) => {
            const username = textOf(u.username);
            return (
              <li key={u.id}>
                <button
                  type="button"
                  onClick={() => pick(u)}
                  className="flex min-h-16 w-full items-center gap-3 rounded-xl border bg-card px-4 py-3 text-left shadow-sm transition-colors hover:border-primary/60 hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60 focus-visible:outline-none"
                >
                  <span className="flex size-11 shrink-0 items-center justify-center rounded-full bg-primary/10 text-primary">
                    <UserRound className="size-5" aria-hidden />
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-base font-semibold">{waiterDisplayName(u) || 'Waiter'}</span>
                    {username && <span className="block truncate text-sm text-muted-foreground">@{username}</span>}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
