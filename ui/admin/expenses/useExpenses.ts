// The expenses of a range on this till, the payment methods a form offers and who recorded what;
// reloaded after each sync cycle and whenever the filter changes (the latest load wins).
import { useCallback, useEffect, useMemo, useState } from 'react';
import { activePaymentMethods, useRefreshOnSync, type PaymentMethodOption } from '../../cashier/public';
import { usePaymentMethodNames, type MethodNameOf } from '../../components/paymentMethodNames';
import { failureMessage, localFailure, type ApiResponse } from '../../data/apiClient';
import { notify } from '../../data/notify';
import { readRows } from '../../data/rows';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { onExpenseSent } from '../../services/expenseSync';
import { buildUsersMap, type UsersMap } from '../orders/orderListRules';
import { runLatest, useLoadGate } from '../orders/latestLoad';
import type { ExpenseRange, Row } from './expenseRules';

export interface ExpenseQuery extends ExpenseRange {
  search: string;
  userId?: string | null;
}

export interface ExpenseList {
  loading: boolean;
  expenses: Row[];
  methods: PaymentMethodOption[];
  usersMap: UsersMap;
  reload: () => void;
  // A stored method key as people know it, offered or not.
  methodLabel: MethodNameOf;
  remove: (expense: Row) => Promise<boolean>;
}

const listOf = (answer: unknown): Row[] => {
  const d = (answer as { data?: { data?: { expenses?: unknown }; expenses?: unknown } } | null)?.data;
  const list = d?.data?.expenses ?? d?.expenses;
  return Array.isArray(list) ? list.filter((e): e is Row => !!e && typeof e === 'object') : [];
};

// The service answers an expense that is no longer stored with a 404 envelope, not a throw:
// read as success it would tell of a change that never happened.
export async function settled<T extends ApiResponse<unknown>>(answer: Promise<T>): Promise<T> {
  const res = await answer;
  if (res && res.status >= 400) throw localFailure(res.status, res.data?.message || 'This expense is no longer on this till.');
  return res;
}

export function useExpenses(query: ExpenseQuery): ExpenseList {
  const [expenses, setExpenses] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [methods, setMethods] = useState<PaymentMethodOption[]>([]);
  const [usersMap, setUsersMap] = useState<UsersMap>({});
  const [tick, setTick] = useState(0);
  const gate = useLoadGate();
  const reload = useCallback(() => setTick((n) => n + 1), []);
  useRefreshOnSync(reload);
  useEffect(() => onExpenseSent(reload), [reload]);

  useEffect(() => {
    let live = true;
    services.settings
      .getPaymentMethods()
      .then((res) => live && setMethods(activePaymentMethods(res)))
      .catch(() => undefined);
    readRows('users')
      .then((rows) => live && setUsersMap(buildUsersMap(rows)))
      .catch((e) => logError('Error reading users for expenses:', e));
    return () => {
      live = false;
    };
  }, []);

  const filter = useMemo(() => {
    const f: Record<string, string> = {};
    if (query.from) f.date_from = query.from;
    if (query.to) f.date_to = query.to;
    if (query.search.trim()) f.search = query.search.trim();
    if (query.userId) f.user_id = query.userId;
    return f;
  }, [query.from, query.to, query.search, query.userId]);

  useEffect(() => {
    // A cashier's list waits for who they are: without it every user's expenses would show.
    if (query.userId === '') return;
    setLoading(true);
    runLatest(gate, {
      load: () => services.expenses.getAll(filter),
      apply: (res) => setExpenses(listOf(res)),
      fail: (e) => {
        logError('Error loading expenses:', e);
        notify.error('Failed to load expenses');
      },
      settle: () => setLoading(false),
    });
  }, [gate, filter, query.userId, tick]);

  const remove = useCallback(
    async (expense: Row) => {
      try {
        await settled(services.expenses.delete(expense.id));
        notify.success('Expense deleted');
        return true;
      } catch (e) {
        notify.error(failureMessage(e) ?? 'The expense could not be deleted. Try again.');
        return false;
      } finally {
        reload();
      }
    },
    [reload],
  );

  const methodLabel = usePaymentMethodNames();

  return { loading, expenses, methods, usersMap, reload, methodLabel, remove };
}
