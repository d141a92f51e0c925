// Order entry on an organization's account: a new order, or items added to one that still waits
// for the owner. A menu grid with quantity steppers beside the cart; the order service numbers
// and stores the order, so entry works offline.
import { birrOf, formatCents, formatMoney, sumCents } from '../../data/money';
import { ArrowLeft } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { SearchInput } from '../../components/ui/SearchInput';
import { usePaintMark } from '../../components/paintMarks';
import { useAuth } from '../../data/AuthProvider';
import { failureStatus } from '../../data/apiClient';
import { mergeClassNames } from '../../data/classNames';
import { notify } from '../../data/notify';
import { orderDisplayNumber } from '../../data/orderLabels';
import { newLocalId } from '../../data/rows';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { closedOrderText, storedOrderClosedText } from '../../services/closedOrders';
import { isPlainObject, payloadMember } from '../../services/cloudPayload';
import { QuantityStepper } from './AddItemsDialog';
import { addedTotals, answeredFailure, type PickedLine } from './addItemsRules';
import { useLoadGate } from './latestLoad';
import {
  clampOrgQuantity,
  digitsOnly,
  isAwaitingConfirmation,
  mayPlaceOrgOrders,
  orgMenuItems,
  orgOrderLines,
  orgOrderTotal,
  parseOverride,
  type Row,
} from './orgRules';
import { ORG_NOT_ALLOWED_TEXT } from './PlaceOrgOrder';

export const ORG_REFRESH_SOON_KEY = 'orgOrders:refreshSoon';
export const ORG_ORDERS_PATH = '/dashboard/organizations/orders';
export const PLACE_ORG_ORDER_PATH = '/dashboard/organizations/place-order';
export const ORG_CLOSED_TEXT = 'This order is already confirmed or closed — items can\'t be added any more.';
const ALL = '__all__';
const MENU_PAGE_LIMIT = 10000;

export interface OrgMenuEntry {
  id: string;
  name: string;
  price: number;
  category: string;
  mainCategory: string;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}


function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// The menu as the grid offers it: items with an id, their category and department.
export function orgMenuEntries(answer: unknown): OrgMenuEntry[] {
  const out: OrgMenuEntry[] = [];
  for (const raw of orgMenuItems(answer)) {
    if (!isPlainObject(raw)) continue;
    const id = text(raw.id);
    if (!id) continue;
    out.push({
      id,
      name: text(raw.name) || 'Item',
      price: birrOf(raw.price),
      category: text(raw.category),
      mainCategory: text(raw.main_category),
    });
  }
  return out;
}

// Sets an item's quantity in the cart: 0 removes the line, a new item is appended.
export function setOrgLine(lines: PickedLine[], item: OrgMenuEntry, value: unknown): PickedLine[] {
  const quantity = clampOrgQuantity(value);
  const at = lines.findIndex((l) => l.menu_item_id === item.id);
  if (quantity === 0) return at < 0 ? lines : lines.filter((_, i) => i !== at);
  if (at >= 0) return lines.map((l, i) => (i === at ? { ...l, quantity } : l));
  return [...lines, { menu_item_id: item.id, menu_item_name: item.name, price: item.price, main_category: item.mainCategory, quantity }];
}

// The staff member's name as the board and the slip show it.
export function userDisplayName(user: Row | null | undefined): string | undefined {
  const full = text(user?.full_name).trim();
  if (full) return full;
  const joined = [text(user?.first_name).trim(), text(user?.last_name).trim()].filter(Boolean).join(' ');
  return joined || text(user?.name).trim() || text(user?.username).trim() || undefined;
}

function trimmedOrNone(v: string): string | undefined {
  const t = v.trim();
  return t === '' ? undefined : t;
}

function itemsOf(lines: PickedLine[]) {
  return lines.map((l) => ({
    menu_item_id: l.menu_item_id,
    menu_item_name: l.menu_item_name,
    quantity: l.quantity,
    unit_price: l.price,
    subtotal: birrOf(l.price * l.quantity),
    main_category: l.main_category,
  }));
}

function addFailureText(status: number | undefined, body: unknown): string {
  const b = isPlainObject(body) ? body : {};
  if (typeof b.message === 'string' && b.message.trim() !== '') return b.message;
  if (status === 403) return 'Only the staff member who created this order can add items to it.';
  if (status === 409 && b.error === 'insufficient_inventory') return 'Not enough stock for some of these items.';
  return 'Failed to add items. Try again.';
}

function bodyOf(e: unknown): unknown {
  return (e as { response?: { data?: unknown } } | null)?.response?.data;
}

function markRefreshSoon(): void {
  try {
    sessionStorage.setItem(ORG_REFRESH_SOON_KEY, String(Date.now()));
  } catch {
    // the board reloads on its own schedule
  }
}

// Typing keeps only the digits.
function fromField(typed: string): number {
  return clampOrgQuantity(digitsOnly(typed) || 0);
}

function Line({ label, value, strong }: { label: string; value: string; strong?: boolean }) {
  return (
    <div className={mergeClassNames('flex justify-between gap-2', strong ? 'text-base font-semibold' : 'text-sm text-muted-foreground')}>
      <span>{label}</span>
      <span className="tabular-nums">{value}</span>
    </div>
  );
}

export function CreateOrgOrder() {
  const params = useParams();
  const orgId = text(params.id);
  const orderId = text(params.orderId);
  const addMode = orderId !== '';
  const location = useLocation();
  const navigate = useNavigate();
  const { user } = useAuth();
  const isAdmin = user?.role === 'admin';
  const userId = text(user?.id);
  const stateOrder = isPlainObject((location.state as Row | null)?.order) ? ((location.state as Row).order as Row) : null;
  // Only the state's copy of this very order seeds the screen; any order in the state means the
  // screen was opened from a list, which leaving goes back to.
  const seeded = stateOrder !== null && addMode && text(stateOrder.id) === orderId;
  const openedWithOrder = stateOrder !== null;

  const [allowed, setAllowed] = useState(isAdmin);
  const [loading, setLoading] = useState(true);
  const [organization, setOrganization] = useState<Row | null>(null);
  const [order, setOrder] = useState<Row | null>(seeded ? stateOrder : null);
  const [menu, setMenu] = useState<OrgMenuEntry[]>([]);
  const [lines, setLines] = useState<PickedLine[]>([]);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState(ALL);
  const [customerName, setCustomerName] = useState('');
  const [customerPhone, setCustomerPhone] = useState('');
  const [customerNotes, setCustomerNotes] = useState('');
  const [overrideText, setOverrideText] = useState('');
  const [sending, setSending] = useState(false);
  const inFlight = useRef(false);
  const additionId = useRef<string | null>(null);
  const gate = useLoadGate();

  useEffect(() => {
    if (!orgId) return;
    const isLatest = gate.start();
    setLoading(true);
    void (async () => {
      try {
        if (!isAdmin) {
          const list = await services.settings.getLocalOrganizationOrderAllowedUsers();
          if (!isLatest()) return;
          if (!mayPlaceOrgOrders({ id: userId, role: user?.role }, list?.user_ids)) {
            setAllowed(false);
            return;
          }
        }
        setAllowed(true);
        const [org, menuAnswer, orderAnswer] = await Promise.allSettled([
          services.organizations.getById(orgId),
          services.menu.getCafeMenu(),
          addMode ? services.orders.getById(orderId) : Promise.resolve(null),
        ]);
        if (!isLatest()) return;
        if (orderAnswer.status === 'fulfilled' && orderAnswer.value) {
          const found = payloadMember(orderAnswer.value.data, 'order');
          if (isPlainObject(found) && text(found.id)) setOrder((known) => ({ ...(known ?? {}), ...found }));
        }
        if (org.status === 'fulfilled') {
          const o = payloadMember(org.value?.data, 'organization');
          setOrganization(isPlainObject(o) ? o : null);
        }
        if (menuAnswer.status === 'rejected') throw menuAnswer.reason;
        let entries = orgMenuEntries(menuAnswer.value);
        if (entries.length === 0) {
          const all = await services.menu.getAll({ page: 1, limit: MENU_PAGE_LIMIT });
          if (!isLatest()) return;
          entries = orgMenuEntries(all);
        }
        setMenu(entries);
      } catch (e) {
        if (!isLatest()) return;
        logError('[CreateOrgOrder] load failed', e);
        notify.error('Failed to load menu');
      } finally {
        if (isLatest()) setLoading(false);
      }
    })();
    // The user and the route decide what is loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orgId, orderId, isAdmin, userId]);

  const totals = addedTotals(lines);
  const subtotal = totals.amount;
  const override = isAdmin && !addMode && overrideText.trim() !== '' ? parseOverride(overrideText) : { value: null, error: null };
  const overridden = override.error === null && override.value !== null;
  const orderTotal = overridden ? (override.value as number) : subtotal;
  const orgName = text(organization?.name) || text(order?.__orgName) || 'Organization';
  const label = order ? orderDisplayNumber(order) : 'order';
  const closed = addMode && order !== null && !isAwaitingConfirmation(order);
  const before = orgOrderTotal(order ?? {});

  const picked = useMemo(() => new Set(lines.map((l) => l.menu_item_id)), [lines]);
  const categories = useMemo(() => {
    const counts = new Map<string, number>();
    for (const item of menu) counts.set(item.category, (counts.get(item.category) ?? 0) + (picked.has(item.id) ? 1 : 0));
    return [...counts].map(([name, count]) => ({ name, count }));
  }, [menu, picked]);
  const term = search.trim().toLowerCase();
  const groups = useMemo(() => {
    const shown = term ? menu.filter((i) => i.name.toLowerCase().includes(term)) : category === ALL ? menu : menu.filter((i) => i.category === category);
    const byCategory = new Map<string, OrgMenuEntry[]>();
    for (const item of shown) byCategory.set(item.category, [...(byCategory.get(item.category) ?? []), item]);
    return [...byCategory].map(([name, items]) => ({ name, items }));
  }, [menu, term, category]);

  const quantityOf = (id: string) => lines.find((l) => l.menu_item_id === id)?.quantity ?? 0;
  const setItem = (item: OrgMenuEntry, q: number) => setLines((ls) => setOrgLine(ls, item, q));
  const setLine = (l: PickedLine, q: number) =>
    setItem({ id: l.menu_item_id, name: l.menu_item_name, price: l.price, category: '', mainCategory: l.main_category ?? '' }, q);

  const orgPage = `/dashboard/organizations/${encodeURIComponent(orgId)}`;
  const leave = useCallback(() => {
    if (openedWithOrder) navigate(-1);
    else navigate(isAdmin ? orgPage : ORG_ORDERS_PATH);
  }, [openedWithOrder, navigate, isAdmin, orgPage]);

  const sendAddition = async () => {
    additionId.current ??= newLocalId();
    const units = totals.units;
    try {
      // Confirmed by the owner (or cancelled) since this page read it: nothing is sent.
      const closedText = (await storedOrderClosedText(orderId)) ?? (order ? closedOrderText(order) : null);
      if (closedText) {
        notify.error(closedText);
        return;
      }
      const answer = await services.orders.addItems(orderId, { items: itemsOf(lines), updated_by: userId || null, addition_id: additionId.current });
      const refused = answeredFailure(answer);
      if (refused) {
        logError('[CreateOrgOrder] add items failed', refused);
        notify.error(addFailureText(refused.status, refused.body));
        return;
      }
      additionId.current = null;
      notify.success(`Added ${plural(units, 'item')} to ${label}`);
      markRefreshSoon();
      leave();
    } catch (e) {
      logError('[CreateOrgOrder] add items failed', e);
      notify.error(addFailureText(failureStatus(e), bodyOf(e)));
    }
  };

  const sendCreate = async () => {
    if (override.error) {
      notify.error(override.error);
      return;
    }
    const payload: Row = {
      employee_id: userId || null,
      created_by_id: userId || null,
      type: 'cafe',
      organization_id: orgId,
      is_price_override: overridden,
      order_type_label: organization && text(organization.name) ? `Org: ${text(organization.name)}` : 'Organization',
      placed_by_name: userDisplayName(user),
      items: itemsOf(lines).map((i) => ({ ...i, item_type: i.main_category || 'food' })),
      total_amount: orderTotal,
    };
    for (const [k, v] of [
      ['org_customer_name', customerName],
      ['org_customer_phone', customerPhone],
      ['org_customer_notes', customerNotes],
    ] as const) {
      const t = trimmedOrNone(v);
      if (t !== undefined) payload[k] = t;
    }
    try {
      await services.orders.create(payload);
      notify.success('Organization order created');
      markRefreshSoon();
      navigate(isAdmin ? orgPage : ORG_ORDERS_PATH);
    } catch (e) {
      logError('[CreateOrgOrder] submit failed', e);
      const message = (bodyOf(e) as Row | undefined)?.message;
      notify.error(typeof message === 'string' && message.trim() ? message : 'Failed to create order. Check inventory or try again.');
    }
  };

  const send = async () => {
    // Set before any wait: a second press while this one runs sends nothing.
    if (inFlight.current) return;
    if (lines.length === 0) {
      notify.error('Add at least one item');
      return;
    }
    inFlight.current = true;
    setSending(true);
    try {
      await (addMode ? sendAddition() : sendCreate());
    } finally {
      inFlight.current = false;
      setSending(false);
    }
  };

  usePaintMark('create-org-order', !loading);

  const title = addMode ? 'Add Items to Organization Order' : 'Create Organization Order';
  if (!loading && !allowed) {
    return (
      <div className="space-y-4">
        <div className="flex items-center gap-3">
          <Button type="button" variant="outline" className="h-11" onClick={() => navigate(-1)}>
            <ArrowLeft />
            Back
          </Button>
          <h1 className="text-2xl font-bold tracking-tight">{title}</h1>
        </div>
        <Card>
          <CardContent className="p-6 text-sm text-muted-foreground">{ORG_NOT_ALLOWED_TEXT}</CardContent>
        </Card>
      </div>
    );
  }

  const standing = orgOrderLines(order ?? {}).filter((l) => !l.cancelled);
  const pickedTotal = categories.reduce((n, c) => n + c.count, 0);
  const addDisabled = sending || lines.length === 0 || order === null || closed;
  const addText = sending ? 'Adding...' : lines.length === 0 ? 'Add items' : `Add ${plural(totals.units, 'item')} to ${label}`;

  const categoryButton = (key: string, name: string, count: number) => (
    <button
      key={key}
      type="button"
      aria-pressed={!term && category === key}
      onClick={() => {
        setCategory(key);
        setSearch('');
      }}
      className={mergeClassNames(
        'flex min-h-11 shrink-0 items-center justify-between gap-2 rounded-lg border px-3 text-left text-sm font-medium transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring/60 lg:w-full',
        !term && category === key ? 'border-primary bg-primary text-primary-foreground' : 'bg-background hover:bg-accent',
      )}
    >
      <span className="truncate">{name}</span>
      {count > 0 &&
        (key === ALL ? (
          <span className="text-xs opacity-80">{count} picked</span>
        ) : (
          <Badge variant="secondary" className="rounded-full tabular-nums">
            {count}
          </Badge>
        ))}
    </button>
  );

  return (
    <div className="flex min-h-[calc(100vh-8rem)] flex-col gap-3">
      <div className="flex items-center gap-3">
        <Button
          type="button"
          variant="outline"
          size="icon"
          className="size-11"
          aria-label={addMode ? 'Back to organization orders' : 'Back to organization'}
          // The organization's own page is an administrator's; others go back to picking one.
          onClick={() => (addMode ? leave() : navigate(isAdmin ? orgPage : PLACE_ORG_ORDER_PATH))}
        >
          <ArrowLeft />
        </Button>
        <div className="min-w-0">
          <p className="text-sm text-muted-foreground">{addMode ? `Adding items to ${label}` : 'New organization order'}</p>
          <h1 className="truncate text-xl font-bold tracking-tight">{orgName}</h1>
        </div>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 lg:grid lg:grid-cols-[12rem_minmax(0,1fr)_22rem]">
        <nav aria-label="Categories" className="flex gap-2 overflow-x-auto lg:flex-col">
          {categoryButton(ALL, 'All', pickedTotal)}
          {categories.map((c) => categoryButton(c.name, c.name, c.count))}
        </nav>
        <div className="min-w-0 space-y-3">
          <SearchInput aria-label="Jump to item" placeholder="Jump to item..." value={search} onChange={(e) => setSearch(e.target.value)} />
          {loading ? (
            <p className="py-8 text-center text-sm text-muted-foreground">Loading menu...</p>
          ) : groups.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">No items found.</p>
          ) : (
            groups.map((g) => (
              <section key={g.name} aria-label={g.name} className="space-y-2">
                <h2 className="text-xs font-semibold tracking-wide text-muted-foreground">{g.name.toUpperCase()}</h2>
                <div className="grid grid-cols-[repeat(auto-fill,minmax(10.5rem,1fr))] gap-2">
                  {g.items.map((item) => {
                    const q = quantityOf(item.id);
                    return (
                      <div
                        key={item.id}
                        data-item-id={item.id}
                        className={mergeClassNames('flex flex-col justify-between gap-2 rounded-xl border bg-card p-2.5 shadow-sm', q > 0 && 'border-primary bg-primary/5 ring-1 ring-primary/40')}
                      >
                        <button type="button" onClick={() => setItem(item, q + 1)} className="flex min-h-12 flex-col items-start gap-1 rounded-md text-left outline-none focus-visible:ring-2 focus-visible:ring-ring/60">
                          <span className="line-clamp-2 text-sm leading-5 font-medium break-words">{item.name}</span>
                          <span className="text-sm font-semibold tabular-nums">{formatMoney(item.price)}</span>
                        </button>
                        {q > 0 && <span className="text-xs font-medium text-primary tabular-nums">{formatMoney(item.price * q, { unit: '' })}</span>}
                        <QuantityStepper name={item.name} quantity={q} onChange={(n) => setItem(item, n)} fromField={fromField} />
                      </div>
                    );
                  })}
                </div>
              </section>
            ))
          )}
        </div>
        <aside aria-label="Cart" className="flex flex-col rounded-xl border bg-card lg:sticky lg:top-4 lg:max-h-[calc(100vh-10rem)]">
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto p-4">
            {addMode && (
              <div className="space-y-2">
                <div className="flex items-baseline justify-between gap-2">
                  <h2 className="text-sm font-semibold">Already on {label}</h2>
                  <span className="text-sm font-semibold tabular-nums">{formatMoney(before)}</span>
                </div>
                {order === null ? (
                  <p className="text-sm text-muted-foreground">{loading ? 'Loading order...' : "Couldn't load this order."}</p>
                ) : standing.length === 0 ? (
                  <p className="text-sm text-muted-foreground">No items yet.</p>
                ) : (
                  <ul className="space-y-1 text-sm text-muted-foreground">
                    {standing.map((l, i) => (
                      <li key={i} className="flex justify-between gap-2">
                        <span className="min-w-0 truncate">
                          {l.quantity}× {l.name}
                        </span>
                        <span className="shrink-0 tabular-nums">{formatMoney(l.lineTotal)}</span>
                      </li>
                    ))}
                  </ul>
                )}
                {closed && (
                  <p role="alert" className="rounded-md border border-warning/40 bg-warning/10 p-2 text-sm text-warning">
                    {ORG_CLOSED_TEXT}
                  </p>
                )}
              </div>
            )}
            <div className={mergeClassNames('space-y-2', addMode && 'border-t pt-3')}>
              <div className="flex items-center justify-between gap-2">
                <h2 className="text-sm font-semibold">
                  {addMode ? 'Adding' : 'Order'}
                  {lines.length > 0 && ` · ${plural(totals.lines, 'item')}, ${plural(totals.units, 'unit')}`}
                </h2>
                {lines.length > 0 && (
                  <Button type="button" variant="ghost" size="sm" onClick={() => setLines([])}>
                    Clear
                  </Button>
                )}
              </div>
              {lines.length === 0 ? (
                <p className="text-sm text-muted-foreground">{addMode ? 'Pick the extra items from the menu.' : 'No items yet — set quantities on the cards.'}</p>
              ) : (
                <ul className="space-y-3" aria-label="Picked items">
                  {lines.map((l) => (
                    <li key={l.menu_item_id} className="space-y-1.5">
                      <div className="flex justify-between gap-2 text-sm">
                        <span className="min-w-0 truncate font-medium">
                          {l.quantity}× {l.menu_item_name}
                        </span>
                        <span className="shrink-0 tabular-nums">{formatMoney(l.price * l.quantity)}</span>
                      </div>
                      <QuantityStepper name={l.menu_item_name} quantity={l.quantity} onChange={(q) => setLine(l, q)} fromField={fromField} />
                    </li>
                  ))}
                </ul>
              )}
            </div>
            {!addMode && (
              <div className="space-y-3 border-t pt-3">
                <div>
                  <h2 className="text-sm font-semibold">Who is it for?</h2>
                  <p className="text-xs text-muted-foreground">for the slip — billed to {text(organization?.name) || 'the organization'}</p>
                </div>
                <div className="space-y-1.5">
                  <Label htmlFor="org-customer-name">Customer name</Label>
                  <Input id="org-customer-name" className="h-11" value={customerName} onChange={(e) => setCustomerName(e.target.value)} />
                </div>
                <div className="space-y-1.5">
                  <Label htmlFor="org-customer-phone">Phone (optional)</Label>
                  <Input id="org-customer-phone" type="tel" className="h-11" value={customerPhone} onChange={(e) => setCustomerPhone(e.target.value)} />
                </div>
                <div className="space-y-1.5">
                  <Label htmlFor="org-customer-notes">Notes / department</Label>
                  <Input id="org-customer-notes" className="h-11" value={customerNotes} onChange={(e) => setCustomerNotes(e.target.value)} />
                </div>
                {isAdmin && (
                  <div className="space-y-1.5">
                    <Label htmlFor="org-override-total">
                      Override total <span className="text-muted-foreground">(admin)</span>
                    </Label>
                    <Input
                      id="org-override-total"
                      type="text"
                      inputMode="decimal"
                      className="h-11"
                      placeholder={String(subtotal)}
                      value={overrideText}
                      aria-invalid={override.error ? true : undefined}
                      onChange={(e) => setOverrideText(e.target.value)}
                    />
                    {override.error && <p className="text-sm text-destructive">{override.error}</p>}
                  </div>
                )}
              </div>
            )}
          </div>
          <div className="space-y-2 border-t p-4">
            {addMode ? (
              <>
                <Line label="Already on order" value={formatMoney(before)} />
                <Line label="Adding" value={`+ ${formatMoney(subtotal)}`} />
                <Line label="New order total" value={formatCents(sumCents([before, subtotal]))} strong />
                <Button type="button" size="lg" className="h-12 w-full text-base" disabled={addDisabled} onClick={() => void send()}>
                  {addText}
                </Button>
              </>
            ) : (
              <>
                {overridden && <Line label="Items subtotal" value={formatMoney(subtotal)} />}
                <Line label={`Total on account${overridden ? ' (custom)' : ''}`} value={formatMoney(orderTotal)} strong />
                <Button type="button" size="lg" className="h-12 w-full text-base" disabled={sending || lines.length === 0 || override.error !== null} onClick={() => void send()}>
                  {sending ? 'Creating...' : 'Create order'}
                </Button>
              </>
            )}
          </div>
        </aside>
      </div>
    </div>
  );
}
