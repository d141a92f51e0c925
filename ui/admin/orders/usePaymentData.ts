// The payments page's data: payments and unpaid orders of the visible days, filtered and paged.
import type { PaymentListRow, PaymentMethodOption, PaymentPipelineResult, Row } from './orderListRules';

export const PAYMENTS_PAGE_SIZE = 10;

export interface PaymentData extends PaymentPipelineResult {
  searchTerm: string;
  setSearchTerm: (v: string) => void;
  filterStatus: string;
  setFilterStatus: (v: string) => void;
  filterMethod: string;
  setFilterMethod: (v: string) => void;
  selectedDate: string;
  setSelectedDate: (v: string) => void;
  customFrom: string;
  setCustomFrom: (v: string) => void;
  customTo: string;
  setCustomTo: (v: string) => void;
  lookbackDays: number | null;
  floorDate: string | null;
  paymentMethods: PaymentMethodOption[];
  pageRows: PaymentListRow[];
  page: number;
  setPage: (page: number) => void;
  pageSize: number;
  totalCount: number;
  totalPages: number;
  viewOpen: boolean;
  setViewOpen: (open: boolean) => void;
  viewLoading: boolean;
  viewPayment: Row | null;
  viewOrder: Row | null;
  openView: (row: PaymentListRow) => void;
  patchPayment: (id: string, patch: Row) => void;
  loading: boolean;
}

const noop = () => {};

export function usePaymentData(): PaymentData {
  return {
    searchTerm: '', setSearchTerm: noop, filterStatus: 'all', setFilterStatus: noop, filterMethod: 'all', setFilterMethod: noop,
    selectedDate: 'today', setSelectedDate: noop, customFrom: '', setCustomFrom: noop, customTo: '', setCustomTo: noop,
    lookbackDays: null, floorDate: null, paymentMethods: [], filteredRows: [], countsByDate: {}, methodTotals: {}, collected: 0,
    myMethodTotals: null, myCollected: null, awaiting: { amount: 0, count: 0 }, paymentCount: 0, statusCounts: {}, totalVisible: 0,
    pageRows: [], page: 1, setPage: noop, pageSize: PAYMENTS_PAGE_SIZE, totalCount: 0, totalPages: 1, viewOpen: false, setViewOpen: noop,
    viewLoading: false, viewPayment: null, viewOrder: null, openView: noop, patchPayment: noop, loading: false,
  };
}
