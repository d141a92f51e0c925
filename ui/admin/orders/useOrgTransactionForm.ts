// The credit ledger's state: top-ups, service transactions and the two histories. Every call is a
// cloud call; a summary or history answer for an organization no longer chosen is dropped.
import { formatDate } from '../../data/dateTime';
import { formatMoney, parseMoney, sumBirr } from '../../data/money';
import { useCallback, useEffect, useRef, useState } from 'react';
import { notify } from '../../data/notify';
import { newLocalId } from '../../data/rows';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { isPlainObject, payloadMember } from '../../services/cloudPayload';
import { useLoadGate } from './latestLoad';
import { useOrgCreditChanges } from './useOrgCreditChanges';
import { type Row } from './orgRules';
import { useDateOfToday } from './useDateOfToday';
import type { DayClock } from './useBusinessDayKey';

export const HISTORY_LIMIT = 20;

export interface ServiceRow {
  description: string;
  cost: string;
}

export interface ServiceToSend {
  description: string;
  cost: number;
}

export interface TransactionPage {
  transactions: Row[];
  page: number;
  totalPages: number;
  count: number;
}

export interface PaymentListData {
  payments: Row[];
  transactions: Row[];
}

const blankRow = (): ServiceRow => ({ description: '', cost: '' });

// A typed cost as a number: empty or unreadable counts 0 (an unreadable one is refused at send).
export function costOf(text: unknown): number {
  const r = parseMoney(text, { allowZero: true });
  return r.ok ? r.birr : 0;
}

// Why a row that will be sent cannot be: its cost is typed but is not an amount.
export function costError(rows: ServiceRow[]): string | null {
  for (const r of rows) {
    if (String(r.description ?? '').trim() === '' || String(r.cost ?? '').trim() === '') continue;
    const parsed = parseMoney(r.cost, { allowZero: true });
    if (!parsed.ok) return parsed.error;
  }
  return null;
}

// The rows that will be sent: trimmed descriptions, rows without one dropped.
export function servicesToSend(rows: ServiceRow[]): ServiceToSend[] {
  return rows
    .map((r) => ({ description: String(r.description ?? '').trim(), cost: costOf(r.cost) }))
    .filter((s) => s.description !== '');
}

// "Total deduction" is what will be sent, so rows without a description do not count.
export function deductionTotal(rows: ServiceRow[]): number {
  return sumBirr(servicesToSend(rows).map((s) => s.cost));
}

// A top-up amount: above 0, else null.
export function topUpAmount(text: string): number | null {
  const r = parseMoney(text);
  return r.ok ? r.birr : null;
}

function listOf(v: unknown): Row[] {
  return Array.isArray(v) ? v.filter(isPlainObject) : [];
}

export function summaryOf(body: unknown): { payments: Row[]; transactions: Row[]; balance: number } {
  const top = payloadMember(body, 'credit_balance');
  const org = payloadMember(body, 'organization');
  const fromOrg = Number(isPlainObject(org) ? (org.credit_balance ?? 0) : 0);
  const balance = typeof top === 'number' && Number.isFinite(top) ? top : Number.isFinite(fromOrg) ? fromOrg : 0;
  return { payments: listOf(payloadMember(body, 'payments')), transactions: listOf(payloadMember(body, 'transactions')), balance };
}

function whole(v: unknown, fallback: number): number {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) ? n : fallback;
}

export function transactionPageOf(body: unknown, askedPage: number): TransactionPage | null {
  if (!isPlainObject(body)) return null;
  const inner = isPlainObject(body.data) ? body.data : body;
  const transactions = listOf(inner.transactions);
  return {
    transactions,
    page: Math.max(1, whole(inner.page, askedPage)),
    totalPages: Math.max(0, whole(inner.totalPages, 1)),
    count: Math.max(0, whole(inner.count, transactions.length)),
  };
}

export function txnCountText(count: number): string {
  return `${count} txn${count > 1 ? 's' : ''}`;
}

// A date as the local date text; a bare year-month-day is that day here, not UTC midnight.
export function localDateText(v: unknown): string {
  if (typeof v !== 'string' && typeof v !== 'number') return '—';
  const key = typeof v === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(v.trim()) : null;
  const d = key ? new Date(Number(key[1]), Number(key[2]) - 1, Number(key[3])) : new Date(v);
  return Number.isNaN(d.getTime()) ? String(v) : formatDate(d);
}

// One entry's id, made at its first attempt and kept for retries until one succeeds, so a lost
// answer and a retry store it once; another organization gets its own.
function useEntryId() {
  const [entry] = useState(() => {
    let held: { orgId: string; id: string } | null = null;
    return {
      take(orgId: string): string {
        if (!held || held.orgId !== orgId) held = { orgId, id: newLocalId() };
        return held.id;
      },
      done() {
        held = null;
      },
    };
  });
  return entry;
}

// A retry after a lost answer carries the first attempt's id, and the cloud answers what it stored
// then. When the inputs were changed in between, the stored entry is not what the user now sees.
function replayedDifferently(body: unknown, member: string, differs: (stored: Row) => boolean): Row | null {
  const data = isPlainObject(body) && isPlainObject(body.data) ? body.data : null;
  const stored = data && data.replayed === true ? payloadMember(body, member) : null;
  return isPlainObject(stored) && differs(stored as Row) ? (stored as Row) : null;
}

function sameServices(stored: unknown, sent: { description: string; cost: number }[]): boolean {
  const list = Array.isArray(stored) ? stored : [];
  return (
    list.length === sent.length &&
    list.every((s, i) => isPlainObject(s) && String(s.description ?? '') === sent[i].description && Number(s.cost) === sent[i].cost)
  );
}

export function useOrgTransactionForm(clock?: DayClock) {
  const [payOrgId, setPayOrgId] = useState('');
  const [payAmount, setPayAmount] = useState('');
  const [payDate, setPayDate] = useDateOfToday(clock);
  const [payNotes, setPayNotes] = useState('');
  const [paySubmitting, setPaySubmitting] = useState(false);

  const [txOrgId, setTxOrgId] = useState('');
  const [txDate, setTxDate] = useDateOfToday(clock);
  const [txNotes, setTxNotes] = useState('');
  const [txServices, setTxServices] = useState<ServiceRow[]>(() => [blankRow()]);
  const [txSubmitting, setTxSubmitting] = useState(false);
  const [txOrgPayments, setTxOrgPayments] = useState<Row[]>([]);
  const [txOrgTransactions, setTxOrgTransactions] = useState<Row[]>([]);
  const [txCreditBalance, setTxCreditBalance] = useState<number | null>(null);
  const [openPaymentDetail, setOpenPaymentDetail] = useState<string | null>(null);

  const [historyOrgId, setHistoryOrgId] = useState('');
  const [historyPage, setHistoryPage] = useState(1);
  const [historyLoading, setHistoryLoading] = useState(false);
  const [historyData, setHistoryData] = useState<TransactionPage | null>(null);

  const [paymentListOrgId, setPaymentListOrgId] = useState('');
  const [paymentListLoading, setPaymentListLoading] = useState(false);
  const [paymentListData, setPaymentListData] = useState<PaymentListData | null>(null);

  const summaryGate = useLoadGate();
  const historyGate = useLoadGate();
  const listGate = useLoadGate();
  const paymentId = useEntryId();
  const transactionId = useEntryId();

  const txTotal = deductionTotal(txServices);
  const chosenTxOrg = useRef(txOrgId);
  chosenTxOrg.current = txOrgId;

  const clearSummary = useCallback(() => {
    setTxOrgPayments([]);
    setTxOrgTransactions([]);
    setTxCreditBalance(null);
  }, []);

  const loadSummary = useCallback(
    async (orgId: string) => {
      const isLatest = summaryGate.start();
      if (!orgId) return clearSummary();
      try {
        const res = await services.organizations.getCreditSummary(orgId);
        if (!isLatest()) return;
        const s = summaryOf(res?.data);
        setTxOrgPayments(s.payments);
        setTxOrgTransactions(s.transactions);
        setTxCreditBalance(s.balance);
      } catch (e) {
        if (!isLatest()) return;
        logError('[organizations] Failed to read the credit summary:', e);
        clearSummary();
      }
    },
    [summaryGate, clearSummary],
  );

  // A newly chosen organization never shows the previous one's credit while its own loads.
  useEffect(() => {
    clearSummary();
    void loadSummary(txOrgId);
  }, [txOrgId, loadSummary, clearSummary]);

  // A confirmed order charges its organization: the shown balance and both histories are read
  // again in place (the summary keeps showing until the new one is in).
  const [creditVersion, setCreditVersion] = useState(0);
  useOrgCreditChanges(() => {
    setCreditVersion((v) => v + 1);
    if (chosenTxOrg.current) void loadSummary(chosenTxOrg.current);
  });

  useEffect(() => {
    const isLatest = historyGate.start();
    if (!historyOrgId) {
      setHistoryData(null);
      setHistoryLoading(false);
      return;
    }
    setHistoryLoading(true);
    services.organizations
      .getTransactions(historyOrgId, historyPage, HISTORY_LIMIT)
      .then((res) => isLatest() && setHistoryData(transactionPageOf(res?.data, historyPage)))
      .catch((e) => {
        if (!isLatest()) return;
        logError('[organizations] Failed to read the transaction history:', e);
        setHistoryData(null);
      })
      .finally(() => isLatest() && setHistoryLoading(false));
  }, [historyOrgId, historyPage, historyGate, creditVersion]);

  useEffect(() => {
    const isLatest = listGate.start();
    if (!paymentListOrgId) {
      setPaymentListData(null);
      setPaymentListLoading(false);
      return;
    }
    setPaymentListLoading(true);
    services.organizations
      .getCreditSummary(paymentListOrgId)
      .then((res) => {
        if (!isLatest()) return;
        const s = summaryOf(res?.data);
        setPaymentListData({ payments: s.payments, transactions: s.transactions });
      })
      .catch((e) => {
        if (!isLatest()) return;
        logError('[organizations] Failed to read the payment list:', e);
        setPaymentListData(null);
      })
      .finally(() => isLatest() && setPaymentListLoading(false));
  }, [paymentListOrgId, listGate, creditVersion]);

  const handleAddPayment = useCallback(
    async (followUp?: () => void) => {
      if (!payOrgId) {
        notify.error('Select an organization');
        return;
      }
      const parsed = parseMoney(payAmount);
      if (!parsed.ok) {
        notify.error(parsed.error);
        return;
      }
      const amount = parsed.birr;
      setPaySubmitting(true);
      try {
        const payment = { id: paymentId.take(payOrgId), amount, payment_date: payDate, notes: payNotes };
        const res = await services.organizations.addPayment(payOrgId, payment);
        paymentId.done();
        const earlier = replayedDifferently(res?.data, 'payment', (stored) => Number(stored.amount) !== amount);
        if (earlier) notify.message(`This payment was already recorded as ${formatMoney(earlier.amount)}; the amount entered now was not added.`);
        else notify.success('Payment added successfully');
        setPayAmount('');
        setPayNotes('');
        followUp?.();
      } catch (e) {
        logError('[organizations] Failed to add payment:', e);
        notify.error('Failed to add payment');
      } finally {
        setPaySubmitting(false);
      }
    },
    [payOrgId, payAmount, payDate, payNotes, paymentId],
  );

  const handleAddTransaction = useCallback(
    async (followUp?: () => void) => {
      if (!txOrgId) {
        notify.error('Select an organization');
        return;
      }
      const toSend = servicesToSend(txServices);
      if (toSend.length === 0) {
        notify.error('Add at least one service with a description');
        return;
      }
      const refused = costError(txServices);
      if (refused) {
        notify.error(refused);
        return;
      }
      setTxSubmitting(true);
      try {
        const transaction = { id: transactionId.take(txOrgId), transaction_date: txDate, notes: txNotes, services: toSend };
        const res = await services.organizations.addTransaction(txOrgId, transaction);
        transactionId.done();
        const earlier = replayedDifferently(res?.data, 'transaction', (stored) => !sameServices(stored.services, toSend));
        if (earlier) {
          notify.message(`This transaction was already recorded as ${formatMoney(earlier.total_amount)}; the services entered now were not added.`);
          setTxServices([blankRow()]);
          setTxNotes('');
          if (chosenTxOrg.current === txOrgId) await loadSummary(txOrgId).catch(() => undefined);
          followUp?.();
          setTxSubmitting(false);
          return;
        }
      } catch (e) {
        logError('[organizations] Failed to record transaction:', e);
        notify.error('Failed to record transaction');
        setTxSubmitting(false);
        return;
      }
      notify.success('Transaction recorded (automatically linked to payment)');
      setTxServices([blankRow()]);
      setTxNotes('');
      try {
        // Once another organization is chosen, its own summary is the one shown.
        if (chosenTxOrg.current === txOrgId) await loadSummary(txOrgId);
        followUp?.();
      } finally {
        setTxSubmitting(false);
      }
    },
    [txOrgId, txServices, txDate, txNotes, transactionId, loadSummary],
  );

  const addServiceRow = useCallback(() => setTxServices((rows) => [...rows, blankRow()]), []);
  const removeServiceRow = useCallback((index: number) => setTxServices((rows) => rows.filter((_, i) => i !== index)), []);
  const updateServiceRow = useCallback(
    (index: number, field: keyof ServiceRow, value: string) =>
      setTxServices((rows) => rows.map((r, i) => (i === index ? { ...r, [field]: value } : r))),
    [],
  );

  return {
    payOrgId,
    setPayOrgId,
    payAmount,
    setPayAmount,
    payDate,
    setPayDate,
    payNotes,
    setPayNotes,
    paySubmitting,
    txOrgId,
    setTxOrgId,
    txDate,
    setTxDate,
    txNotes,
    setTxNotes,
    txServices,
    txSubmitting,
    txOrgPayments,
    txOrgTransactions,
    txCreditBalance,
    openPaymentDetail,
    setOpenPaymentDetail,
    txTotal,
    historyOrgId,
    setHistoryOrgId,
    historyPage,
    setHistoryPage,
    historyLimit: HISTORY_LIMIT,
    historyLoading,
    historyData,
    paymentListOrgId,
    setPaymentListOrgId,
    paymentListLoading,
    paymentListData,
    handleAddPayment,
    handleAddTransaction,
    addServiceRow,
    removeServiceRow,
    updateServiceRow,
  };
}

export type OrgTransactionFormState = ReturnType<typeof useOrgTransactionForm>;
