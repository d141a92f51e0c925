// The cloud's Z-report, checked once where it enters the panel: every figure a finite number
// (else 0), every list an array of records (else empty), every text a text. The field names stay
// the cloud's, so the same record goes to the printer.
import { formatDateTime } from '../../data/dateTime';
import axios from 'axios';
import { failureMessage } from '../../data/apiClient';
import { Z_REPORT_OFFLINE_MESSAGE } from '../../services/orders';
import { payloadMember } from '../../services/cloudPayload';
import { isRecord, toNumber } from '../../services/serviceKit';
import { recordOf, recordsOf, textOf, type Rec } from '../values';

export const Z_REPORT_FAILED_MESSAGE = 'Failed to generate Z-report';

export interface ZReportSummary {
  total_orders: number;
  gross_sales: number;
  refunds: number;
  net_sales: number;
}

export interface ZReportPayment {
  method: string;
  count: number;
  amount: number;
  percentage: number;
}

export interface ZReportEmployee {
  employee_name: string;
  orders_count: number;
  total_sales: number;
}

export interface ZReportCategory {
  category: string;
  count: number;
  amount: number;
}

export interface ZReportVoided {
  order_id: string;
  employee_name: string;
  amount: number;
  created_at: string;
}

export interface ZReport {
  summary: ZReportSummary;
  period_start: string;
  period_end: string;
  report_date: string;
  payment_breakdown: ZReportPayment[];
  employee_activity: ZReportEmployee[];
  category_breakdown: ZReportCategory[];
  voided_transactions: ZReportVoided[];
}

const rec = (v: unknown): Rec => recordOf(v) ?? {};
const text = (v: unknown, fallback = ''): string => textOf(v) ?? fallback;

export function normalizeZReport(raw: unknown): ZReport {
  const r = rec(raw);
  const s = rec(r.summary);
  return {
    summary: { total_orders: toNumber(s.total_orders), gross_sales: toNumber(s.gross_sales), refunds: toNumber(s.refunds), net_sales: toNumber(s.net_sales) },
    period_start: text(r.period_start),
    period_end: text(r.period_end),
    report_date: text(r.report_date),
    payment_breakdown: recordsOf(r.payment_breakdown).map((p) => ({
      method: text(p.method, 'other'),
      count: toNumber(p.count),
      amount: toNumber(p.amount),
      percentage: Math.min(100, Math.max(0, toNumber(p.percentage))),
    })),
    employee_activity: recordsOf(r.employee_activity).map((e) => ({
      employee_name: text(e.employee_name, 'Unknown'),
      orders_count: toNumber(e.orders_count),
      total_sales: toNumber(e.total_sales),
    })),
    category_breakdown: recordsOf(r.category_breakdown).map((c) => ({ category: text(c.category, 'other'), count: toNumber(c.count), amount: toNumber(c.amount) })),
    voided_transactions: recordsOf(r.voided_transactions).map((v) => ({
      order_id: text(v.order_id),
      employee_name: text(v.employee_name, 'Unknown'),
      amount: toNumber(v.amount),
      created_at: text(v.created_at),
    })),
  };
}

// The report inside a service answer: the payload's `data` first, then the body itself; null when
// the answer carries none.
export function zReportOfAnswer(answer: unknown): ZReport | null {
  const found = payloadMember(recordOf(answer)?.data, 'zReport');
  return isRecord(found) ? normalizeZReport(found) : null;
}

// What the panel says about a failed request: the cloud's own message when it gave one, the
// offline sentence when nothing came back, else the plain one.
export function zReportFailureText(error: unknown): string {
  const fromCloud = failureMessage(error);
  if (fromCloud) return fromCloud;
  if (axios.isAxiosError(error)) return error.response ? Z_REPORT_FAILED_MESSAGE : Z_REPORT_OFFLINE_MESSAGE;
  if (error instanceof Error && error.message.trim() !== '') return error.message;
  return Z_REPORT_FAILED_MESSAGE;
}

export function capitalise(s: string): string {
  return s ? s.charAt(0).toUpperCase() + s.slice(1) : s;
}

// A text that is no date shows as it came.
export function localDateTime(value: string): string {
  if (!value) return '—';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : formatDateTime(d);
}
