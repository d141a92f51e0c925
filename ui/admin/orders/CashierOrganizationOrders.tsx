// The cashier's page of organization orders: every organization's board, and "New order" for
// the people allowed to place orders on account.
import { Plus } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../../components/ui/Button';
import { PageHeader } from '../../components/ui/PageHeader';
import { useAuth } from '../../data/AuthProvider';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { OrganizationOrders } from './OrganizationOrders';
import { mayPlaceOrgOrders, type Row } from './orgRules';
import { useOrgCreditChanges } from './useOrgCreditChanges';

export const CASHIER_ORG_ORDERS_DESCRIPTION = "Billed to the organization's account. Don't collect cash. The owner confirms each order.";

function isRecord(v: unknown): v is Row {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// The organizations of a `getAll` answer, from the payload first.
export function organizationsOf(answer: unknown): Row[] {
  const body = isRecord(answer) && typeof answer.status === 'number' && 'data' in answer ? answer.data : answer;
  const payload = isRecord(body) ? body.data : undefined;
  const found = [isRecord(payload) ? payload.organizations : undefined, isRecord(body) ? body.organizations : undefined, payload].find(Array.isArray);
  return ((found as unknown[] | undefined) ?? []).filter(isRecord);
}

export function CashierOrganizationOrders() {
  const { user } = useAuth();
  const navigate = useNavigate();
  const [organizations, setOrganizations] = useState<Row[]>([]);
  const [canAdd, setCanAdd] = useState(false);
  // Read again when an order is confirmed: the balances and the credit bars come from here.
  const [creditVersion, setCreditVersion] = useState(0);
  useOrgCreditChanges(() => setCreditVersion((v) => v + 1));

  useEffect(() => {
    let live = true;
    services.organizations
      .getAll()
      .then((res) => live && setOrganizations(organizationsOf(res)))
      .catch((e) => logError('[CashierOrganizationOrders] load failed', e));
    return () => {
      live = false;
    };
  }, [creditVersion]);

  const userId = user?.id;
  const role = user?.role;
  useEffect(() => {
    let live = true;
    setCanAdd(role === 'admin');
    if (role === 'admin' || !userId) return;
    services.settings
      .getLocalOrganizationOrderAllowedUsers()
      .then((res) => live && setCanAdd(mayPlaceOrgOrders({ id: userId, role }, res)))
      .catch(() => live && setCanAdd(false));
    return () => {
      live = false;
    };
  }, [userId, role]);

  return (
    <div className="space-y-2">
      <PageHeader
        title="Organization Orders"
        description={CASHIER_ORG_ORDERS_DESCRIPTION}
        actions={
          canAdd && (
            <Button type="button" className="h-11 gap-2" onClick={() => navigate('/dashboard/organizations/place-order')}>
              <Plus className="size-4" aria-hidden />
              New order
            </Button>
          )
        }
      />
      <OrganizationOrders organizations={organizations} canAddItems={canAdd} />
    </div>
  );
}
