// Picks the organization a new order is billed to.
import { Building2 } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { Badge } from '../../components/ui/Badge';
import { Card, CardContent } from '../../components/ui/Card';
import { PageHeader } from '../../components/ui/PageHeader';
import { SearchInput } from '../../components/ui/SearchInput';
import { usePaintMark } from '../../components/paintMarks';
import { useAuth } from '../../data/AuthProvider';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { isPlainObject, payloadMember } from '../../services/cloudPayload';
import { mayPlaceOrgOrders, type Row } from './orgRules';

export const ORG_NOT_ALLOWED_TEXT = "You're not allowed to place organization orders. Ask the owner to add you to the allow-list.";

function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}

export function PlaceOrgOrder() {
  const navigate = useNavigate();
  const { user } = useAuth();
  const isAdmin = user?.role === 'admin';
  const userId = user?.id;
  const [allowed, setAllowed] = useState<boolean | null>(isAdmin ? true : null);
  const [loading, setLoading] = useState(true);
  const [organizations, setOrganizations] = useState<Row[]>([]);
  const [query, setQuery] = useState('');

  useEffect(() => {
    let live = true;
    setLoading(true);
    void (async () => {
      try {
        if (!isAdmin) {
          const list = await services.settings.getLocalOrganizationOrderAllowedUsers();
          if (!live) return;
          const ok = mayPlaceOrgOrders({ id: userId, role: user?.role }, list?.user_ids);
          setAllowed(ok);
          if (!ok) return;
        } else setAllowed(true);
        const answer = await services.organizations.getAll();
        if (!live) return;
        const list = payloadMember(answer?.data, 'organizations');
        // The list asked for active ones already; only an explicit false is left out here.
        setOrganizations(Array.isArray(list) ? list.filter(isPlainObject).filter((o) => o.is_active !== false) : []);
      } catch (e) {
        if (!live) return;
        logError('[PlaceOrgOrder] load failed', e);
        notify.error('Failed to load organizations');
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [isAdmin, userId, user?.role]);

  const shown = useMemo(() => {
    const q = query.trim().toLowerCase();
    return q ? organizations.filter((o) => text(o.name).toLowerCase().includes(q)) : organizations;
  }, [organizations, query]);

  usePaintMark('place-org-order', !loading);

  if (allowed === false) {
    return (
      <div className="space-y-4">
        <PageHeader title="Organization Orders" />
        <Card>
          <CardContent className="p-6 text-sm text-muted-foreground">{ORG_NOT_ALLOWED_TEXT}</CardContent>
        </Card>
      </div>
    );
  }

  return (
    <div className="mx-auto max-w-2xl space-y-4">
      <PageHeader title="Organization Orders" description="Pick which organization this order is for." />
      <SearchInput aria-label="Search organizations" placeholder="Search organizations..." value={query} onChange={(e) => setQuery(e.target.value)} />
      <Card>
        <CardContent className="p-2">
          {loading ? (
            <p className="py-8 text-center text-sm text-muted-foreground">Loading...</p>
          ) : shown.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">No organizations found.</p>
          ) : (
            <ul className="divide-y" aria-label="Organizations">
              {shown.map((o, i) => {
                const id = text(o.id);
                return (
                  <li key={id || `org-${i}`}>
                    <button
                      type="button"
                      disabled={!id}
                      onClick={() => navigate(`/dashboard/organizations/${encodeURIComponent(id)}/create-order`)}
                      className="flex min-h-14 w-full items-center gap-3 rounded-md px-3 py-2 text-left outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60"
                    >
                      <Building2 className="size-5 shrink-0 text-muted-foreground" aria-hidden />
                      <span className="min-w-0 flex-1 truncate font-medium">{text(o.name)}</span>
                      <Badge variant="secondary">New order</Badge>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
