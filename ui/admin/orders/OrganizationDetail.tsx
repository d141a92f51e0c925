// One organization for the back office: its details and the orders placed under it, searchable,
// with the owner's confirmation of the orders that still wait.
import { formatDateTime } from '../../data/dateTime';
import { formatMoney } from '../../data/money';
import { ArrowLeft, Plus, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { PageHeader } from '../../components/ui/PageHeader';
import { SearchInput } from '../../components/ui/SearchInput';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { usePaintMark } from '../../components/paintMarks';
import { useAuth } from '../../data/AuthProvider';
import { notify } from '../../data/notify';
import { orderDisplayNumber } from '../../data/orderLabels';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { isPlainObject, payloadMember } from '../../services/cloudPayload';
import { ConfirmOrgOrderDialog } from './ConfirmOrgOrderDialog';
import { useOrgCreditChanges } from './useOrgCreditChanges';
import { useLoadGate } from './latestLoad';
import { OrgCustomerCell } from './OrgCustomerCell';
import { OrgOrderStateBadge } from './OrgOrderStateBadge';
import {
  canConfirmOrgPayment,
  isAwaitingConfirmation,
  orgOrderId,
  orgOrderSearchTokens,
  orgOrderState,
  orgOrderTotal,
  searchOrgOrders,
  type Row,
} from './orgRules';
import { useOrgPayment } from './useOrgPayment';

export const ORG_DETAIL_DISABLED_TEXT = 'Managing organization orders is currently disabled for cashiers. Ask an administrator to enable it.';
export const ORG_SEARCH_PLACEHOLDER = 'ORG-12, customer, phone, item…';

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '';
}

function isOverride(v: unknown): boolean {
  return v === true || v === 1;
}

function createdText(v: unknown): string {
  const t = text(v);
  if (!t) return '—';
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? '—' : formatDateTime(d);
}

function Field({ label, value, wide }: { label: string; value: unknown; wide?: boolean }) {
  return (
    <div className={wide ? 'sm:col-span-3' : undefined}>
      <p className="text-xs font-medium text-muted-foreground">{label}</p>
      <p className="text-sm break-words whitespace-pre-wrap">{text(value) || '—'}</p>
    </div>
  );
}

function FullRow({ children }: { children: string }) {
  return (
    <TableRow>
      <TableCell colSpan={7} className="py-8 text-center text-muted-foreground">
        {children}
      </TableCell>
    </TableRow>
  );
}

export function OrganizationDetail() {
  const { id: routeId } = useParams();
  const id = text(routeId);
  const navigate = useNavigate();
  const { user } = useAuth();
  const isAdmin = user?.role === 'admin';
  const canConfirm = canConfirmOrgPayment(user?.role);
  const [loading, setLoading] = useState(true);
  const [allowed, setAllowed] = useState(true);
  const [organization, setOrganization] = useState<Row | null>(null);
  const [orders, setOrders] = useState<Row[]>([]);
  const [query, setQuery] = useState('');
  const gate = useLoadGate();

  const load = useCallback(async () => {
    if (!id) return;
    const isLatest = gate.start();
    setLoading(true);
    try {
      if (!isAdmin) {
        const settings = await services.settings.getOrganizationSettings();
        if (!isLatest()) return;
        if (settings?.allow_cashier_manage_org_orders !== true) {
          setAllowed(false);
          return;
        }
      }
      setAllowed(true);
      const [org, list] = await Promise.allSettled([services.organizations.getById(id), services.organizations.getOrders(id)]);
      if (!isLatest()) return;
      if (org.status === 'fulfilled') {
        const o = payloadMember(org.value?.data, 'organization');
        setOrganization(isPlainObject(o) ? o : null);
      }
      if (list.status === 'fulfilled') {
        const l = payloadMember(list.value?.data, 'orders');
        setOrders(Array.isArray(l) ? l.filter(isPlainObject) : []);
      }
    } catch (e) {
      if (!isLatest()) return;
      logError('[OrganizationDetail] load failed', e);
      notify.error('Failed to load organization');
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, [id, isAdmin, gate]);

  // Another organization starts from nothing: its fallbacks, not the last one's details.
  useEffect(() => {
    setOrganization(null);
    setOrders([]);
    setQuery('');
  }, [id]);

  useEffect(() => {
    void load();
  }, [load]);

  const payment = useOrgPayment(load);
  // A confirmation elsewhere (the board, another page) changes this organization's balance and
  // statement too.
  useOrgCreditChanges((change) => {
    if (!change.organization_id || change.organization_id === id) void load();
  });
  const tokens = useMemo(() => orgOrderSearchTokens(query), [query]);
  const searching = tokens.length > 0;
  const shown = useMemo(() => (searching ? searchOrgOrders(orders, tokens) : orders), [orders, tokens, searching]);

  usePaintMark('organization-detail', !loading);

  if (!loading && !allowed) {
    return (
      <div className="space-y-4">
        <PageHeader title="Organization orders" />
        <Card>
          <CardContent className="p-6 text-sm text-muted-foreground">{ORG_DETAIL_DISABLED_TEXT}</CardContent>
        </Card>
      </div>
    );
  }

  const name = text(organization?.name) || 'Organization';
  const notes = text(organization?.notes);

  return (
    <div className="space-y-4">
      <PageHeader
        title={name}
        description="Orders placed under this organization."
        actions={
          <>
            <Button type="button" variant="outline" className="h-11" onClick={() => navigate('/dashboard/organizations')}>
              <ArrowLeft />
              Back
            </Button>
            <Button type="button" variant="outline" className="h-11" disabled={loading} onClick={() => void load()}>
              <RefreshCw className={loading ? 'animate-spin' : undefined} />
              Refresh
            </Button>
            {isAdmin && (
              <Button type="button" className="h-11" onClick={() => navigate(`/dashboard/organizations/${encodeURIComponent(id)}/create-order`)}>
                <Plus />
                Create Order
              </Button>
            )}
          </>
        }
      />
      {organization && (
        <Card>
          <CardHeader>
            <CardTitle>Details</CardTitle>
          </CardHeader>
          <CardContent className="grid gap-4 sm:grid-cols-3">
            <Field label="Contact" value={organization.contact_name} />
            <Field label="Phone" value={organization.phone} />
            <Field label="Email" value={organization.email} />
            <Field label="Address" value={organization.address} wide />
            {notes && <Field label="Notes" value={notes} wide />}
          </CardContent>
        </Card>
      )}
      <Card>
        <CardHeader>
          <CardTitle>Orders</CardTitle>
        </CardHeader>
        <CardContent className="space-y-3">
          {orders.length > 0 && (
            <div className="space-y-2">
              <SearchInput
                aria-label="Search orders"
                placeholder={ORG_SEARCH_PLACEHOLDER}
                value={query}
                onChange={(e) => setQuery(e.target.value)}
                containerClassName="w-full sm:w-96"
              />
              {searching && (
                <p className="flex items-center gap-1 text-sm text-muted-foreground" aria-live="polite">
                  {shown.length} of {orders.length} order{orders.length === 1 ? '' : 's'} ·
                  <Button type="button" variant="link" className="h-auto p-0" onClick={() => setQuery('')}>
                    Clear
                  </Button>
                </p>
              )}
            </div>
          )}
          <Table>
            <TableHeader>
              <TableRow>
                <TableHead>Order #</TableHead>
                <TableHead>Customer</TableHead>
                <TableHead>Status</TableHead>
                <TableHead>Payment</TableHead>
                <TableHead>Total</TableHead>
                <TableHead>Created</TableHead>
                <TableHead className="text-right">Actions</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {loading ? (
                <FullRow>Loading...</FullRow>
              ) : orders.length === 0 ? (
                <FullRow>No orders for this organization yet.</FullRow>
              ) : shown.length === 0 ? (
                <FullRow>{`No orders match “${query.trim()}”.`}</FullRow>
              ) : (
                shown.map((order, i) => {
                  const orderId = orgOrderId(order);
                  const confirming = orderId !== '' && payment.processingOrderId === orderId;
                  return (
                    <TableRow key={orderId || `row-${i}`}>
                      <TableCell className="max-w-40">
                        <div className="font-medium">{orderDisplayNumber(order)}</div>
                        {/* The id is a long uuid: cut to the cell, whole on hover. */}
                        <div className="truncate text-xs text-muted-foreground" title={`#${orderId}`}>
                          #{orderId}
                        </div>
                      </TableCell>
                      <TableCell>
                        <OrgCustomerCell order={order} />
                      </TableCell>
                      <TableCell>
                        <Badge variant="secondary">{text(order.status) || '—'}</Badge>
                      </TableCell>
                      <TableCell>{text(order.payment_status) || '—'}</TableCell>
                      <TableCell className="tabular-nums">
                        <div className="whitespace-nowrap">{formatMoney(orgOrderTotal(order))}</div>
                        {isOverride(order.is_price_override) && (
                          <Badge variant="outline" className="mt-1">
                            Custom price
                          </Badge>
                        )}
                      </TableCell>
                      <TableCell className="min-w-28 whitespace-normal">{createdText(order.created_at)}</TableCell>
                      <TableCell className="text-right">
                        {isAwaitingConfirmation(order) ? (
                          canConfirm ? (
                            <Button type="button" className="h-10" disabled={confirming} onClick={() => payment.openConfirmPayment({ ...order, __orgName: order.__orgName ?? organization?.name })}>
                              {confirming ? 'Confirming...' : 'Confirm'}
                            </Button>
                          ) : (
                            <Badge variant="outline">Awaiting owner</Badge>
                          )
                        ) : (
                          <OrgOrderStateBadge state={orgOrderState(order)} />
                        )}
                      </TableCell>
                    </TableRow>
                  );
                })
              )}
            </TableBody>
          </Table>
        </CardContent>
      </Card>
      <ConfirmOrgOrderDialog
        open={payment.showConfirmModal}
        onOpenChange={payment.closeModal}
        order={payment.confirmOrder}
        isProcessing={payment.processingOrderId !== null}
        onConfirm={() => void payment.handleConfirmPayment()}
      />
    </div>
  );
}
