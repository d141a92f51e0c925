// The staff meal screen: who is eating, the dishes their staff menu allows, how much the daily
// allowance covers and how much goes to payroll, and the day's meals. Nothing is paid at the till.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { ArrowLeft, Minus, Plus, RefreshCw, UtensilsCrossed, WifiOff } from 'lucide-react';
import { getRoleDisplayName } from '../../data/auth';
import { useAuth } from '../../data/AuthProvider';
import { mergeClassNames } from '../../data/classNames';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { SearchInput } from '../../components/ui/SearchInput';
import { LoadingScreen } from '../../components/ui/LoadingScreen';
import { MAX_MEAL_LINE_QUANTITY, STAFF_MEAL_NOT_RECORDED, StaffMealRefusedError } from '../../services/staffMeals';
import {
  ALL_CATEGORIES,
  activeStaff,
  addToBasket,
  allowanceLeft,
  allowedSet,
  basketLines,
  blockedByBranch,
  dishesShown,
  findPerson,
  formatLineAmount,
  formatStaffMealCents,
  formatStaffMealPrice,
  mealCategories,
  mealSplit,
  mealValueCents,
  normalizeStaffMealConfig,
  recordLines,
  recordedToast,
  staffMenuScope,
  staffShown,
  todayMeal,
  todaySummary,
  type Basket,
  type StaffMealRules,
} from './staffMealRules';
import { printStaffMealTicket } from './staffMealTicket';

type Rec = Record<string, unknown>;

export interface StaffMealPageProps {
  // The ticket printer; tests replace it.
  printTicket?: (meal: Rec) => Promise<unknown>;
}

// The user's name, else the username; the session record may hold either, or odd values.
function recorderName(user: Rec | null | undefined): string | null {
  for (const v of [user?.name, user?.username]) if (typeof v === 'string' && v.trim()) return v.trim();
  return null;
}

function BackButton() {
  const navigate = useNavigate();
  return (
    <Button variant="outline" className="h-11" onClick={() => navigate('/dashboard')}>
      <ArrowLeft /> Back
    </Button>
  );
}

// A search box whose placeholder is its name with an ellipsis.
function SearchField({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <SearchInput aria-label={label} placeholder={`${label}...`} value={value} onChange={(e) => onChange(e.target.value)} />
  );
}

function Notice({ children }: { children: string }) {
  return (
    <div className="space-y-4">
      <BackButton />
      <Card>
        <EmptyState icon={<UtensilsCrossed />} title={children} className="px-6" />
      </Card>
    </div>
  );
}

export function StaffMealPage({ printTicket = printStaffMealTicket }: StaffMealPageProps = {}) {
  const { user } = useAuth();
  const [loading, setLoading] = useState(true);
  const [rules, setRules] = useState<StaffMealRules | null>(null);
  const [offline, setOffline] = useState(false);
  const [meals, setMeals] = useState<Rec[]>([]);
  const [personId, setPersonId] = useState('');
  const [staffSearch, setStaffSearch] = useState('');
  const [menuSearch, setMenuSearch] = useState('');
  const [category, setCategory] = useState(ALL_CATEGORIES);
  const [basket, setBasket] = useState<Basket>({});
  const [recording, setRecording] = useState(false);

  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [cfg, today] = await Promise.all([services.staffMeals.getConfig(), services.staffMeals.listToday()]);
      if (!live.current) return;
      setRules(normalizeStaffMealConfig(cfg?.config));
      setOffline(!!cfg?.offline);
      setMeals(Array.isArray(today) ? today : []);
    } catch (e) {
      logError('[staff-meals] load failed', e);
      if (live.current) notify.error('Could not load staff meals');
    } finally {
      if (live.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const staff = useMemo(() => activeStaff(rules), [rules]);
  const person = findPerson(staff, personId);
  const menu = rules?.menu ?? [];
  const allowed = allowedSet(person);
  const categories = useMemo(() => mealCategories(menu), [menu]);
  const shown = dishesShown(menu, category, menuSearch, allowed);
  const lines = basketLines(basket, menu);
  const value = mealValueCents(lines);
  const split = mealSplit(value, person);
  const blocked = blockedByBranch(rules, split);
  const people = staffShown(staff, staffSearch);
  const canRecord = person !== null && lines.length > 0 && !recording && !blocked;

  const choosePerson = (id: string) => {
    setPersonId(id);
    setBasket({});
  };

  const record = async () => {
    if (!canRecord || !person) return;
    setRecording(true);
    try {
      const meal = (await services.staffMeals.record({
        person,
        lines: recordLines(lines),
        recordedBy: user?.id !== undefined && user?.id !== null ? String(user.id) : null,
        recordedByName: recorderName(user),
      })) as Rec;
      // One toast for the latest meal, not a stack after several.
      notify.success(recordedToast(person.name, meal), { id: 'staff-meal-recorded' });
      void Promise.resolve()
        .then(() => printTicket(meal))
        .catch((e) => {
          logError('[staff-meals] ticket print failed', e);
          notify.error('Meal recorded, but the ticket did not print');
        });
      if (!live.current) return;
      setBasket({});
      setPersonId('');
      void load();
    } catch (e) {
      // The cloud's refusal is worded for the cashier; anything else (the till's own storage) is not.
      if (e instanceof StaffMealRefusedError) notify.error(e.message);
      else {
        logError('[staff-meals] record failed', e);
        notify.error(STAFF_MEAL_NOT_RECORDED);
      }
    } finally {
      if (live.current) setRecording(false);
    }
  };

  if (loading && !rules) {
    return <LoadingScreen inline className="py-24" text="Loading staff meals..." />;
  }
  if (!rules) return <Notice>Staff meal rules have not been downloaded yet. Connect to the internet once and open this screen again.</Notice>;
  if (!rules.settings.enabled) {
    return <Notice>Staff meals aren't turned on for this branch. The owner can turn them on in the web admin under Staff Meals › Settings.</Notice>;
  }

  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-3">
        <BackButton />
        <h1 className="flex items-center gap-2 text-2xl font-bold tracking-tight">
          <UtensilsCrossed className="size-6" aria-hidden /> Staff meal
        </h1>
        {offline && (
          <Badge variant="warning" className="h-8 px-3 text-sm">
            <WifiOff className="size-4" aria-hidden /> Offline — will sync later
          </Badge>
        )}
        <Button variant="outline" className="ml-auto h-11" disabled={loading} onClick={() => void load()}>
          <RefreshCw className={mergeClassNames(loading && 'animate-spin')} /> Refresh
        </Button>
      </div>

      <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_20rem]">
        <Card className="min-w-0">
          <CardContent className="space-y-3 p-4">
            <div className="flex flex-wrap items-center justify-between gap-2 rounded-lg bg-muted px-3 py-2 text-sm">
              {person ? (
                <p>
                  <strong>Staff menu for {person.name}</strong> · {staffMenuScope(person, menu)}
                </p>
              ) : (
                <p>Pick who is eating first — their staff menu decides which items can be added.</p>
              )}
              {person && <span className="text-xs text-muted-foreground">Set by the owner</span>}
            </div>
            <div className="flex flex-wrap gap-2" role="group" aria-label="Categories">
              {categories.map((c) => (
                <Button key={c} variant={c === category ? 'default' : 'outline'} className="h-11" aria-pressed={c === category} onClick={() => setCategory(c)}>
                  {c}
                </Button>
              ))}
            </div>
            <SearchField label="Search staff menu" value={menuSearch} onChange={setMenuSearch} />
            {shown.length === 0 ? (
              <p className="py-8 text-center text-sm text-muted-foreground">
                {menu.length > 0 ? 'No items.' : 'The staff menu is empty — the owner adds dishes in the web admin.'}
              </p>
            ) : (
              <ul className="grid grid-cols-2 gap-2 xl:grid-cols-3" aria-label="Staff menu">
                {shown.map(({ dish, blocked: off }) => {
                  const inMeal = basket[dish.id] ?? 0;
                  return (
                    <li key={dish.id}>
                      <button
                        type="button"
                        disabled={!person || off}
                        onClick={() => setBasket((b) => addToBasket(b, dish.id, 1))}
                        className={mergeClassNames(
                          'flex min-h-[4.5rem] w-full flex-col items-start justify-between gap-1 rounded-lg border bg-background px-3 py-2 text-left transition-colors outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60 disabled:pointer-events-none disabled:opacity-50',
                          inMeal > 0 && 'border-primary bg-primary/5',
                        )}
                      >
                        <span className="line-clamp-2 font-medium break-words">{dish.name}</span>
                        <span className="flex w-full items-center justify-between gap-2 text-sm">
                          <span className="tabular-nums text-muted-foreground">{formatStaffMealPrice(dish.price)}</span>
                          {off ? (
                            <span className="text-xs text-destructive">Not on staff menu</span>
                          ) : inMeal > 0 ? (
                            <span className="text-xs font-semibold text-primary">In meal: {inMeal}</span>
                          ) : null}
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </CardContent>
        </Card>

        <Card className="min-w-0">
          <CardContent className="space-y-4 p-4">
            <section className="space-y-2" aria-labelledby="staff-meal-who">
              <h2 id="staff-meal-who" className="font-semibold">
                Who is eating?
              </h2>
              <SearchField label="Search employees" value={staffSearch} onChange={setStaffSearch} />
              {staff.length === 0 ? (
                <p className="py-4 text-center text-sm text-muted-foreground">No employees allowed staff meals.</p>
              ) : (
                <ul className="max-h-56 space-y-1.5 overflow-y-auto pr-1" aria-label="Employees">
                  {people.map((p) => {
                    const left = allowanceLeft(p);
                    const chosen = p.employee_id === personId;
                    return (
                      <li key={p.employee_id}>
                        <button
                          type="button"
                          aria-pressed={chosen}
                          onClick={() => choosePerson(p.employee_id)}
                          className={mergeClassNames(
                            'flex min-h-12 w-full items-center justify-between gap-2 rounded-lg border px-3 py-1.5 text-left transition-colors outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60',
                            chosen && 'border-primary bg-primary/10',
                          )}
                        >
                          <span className="min-w-0">
                            <span className="block truncate font-medium">{p.name}</span>
                            {p.role && <span className="block truncate text-xs text-muted-foreground">{getRoleDisplayName(p.role)}</span>}
                          </span>
                          <span className={mergeClassNames('shrink-0 text-xs font-medium', left.exhausted ? 'text-destructive' : 'text-success')}>{left.text}</span>
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </section>

            <section className="space-y-2" aria-labelledby="staff-meal-items">
              <h2 id="staff-meal-items" className="font-semibold">
                Items
              </h2>
              {lines.length === 0 ? (
                <p className="text-sm text-muted-foreground">Nothing added yet.</p>
              ) : (
                <ul className="space-y-1.5" aria-label="Meal items">
                  {lines.map((l) => (
                    <li key={l.dish.id} className="flex items-center gap-2">
                      <span className="min-w-0 flex-1 truncate text-sm">{l.dish.name}</span>
                      <Button
                        variant="outline"
                        size="icon"
                        className="size-10"
                        aria-label={`Remove one ${l.dish.name}`}
                        onClick={() => setBasket((b) => addToBasket(b, l.dish.id, -1))}
                      >
                        <Minus />
                      </Button>
                      <span className="w-7 text-center font-semibold tabular-nums">{l.quantity}</span>
                      <Button
                        variant="outline"
                        size="icon"
                        className="size-10"
                        aria-label={`Add one ${l.dish.name}`}
                        disabled={l.quantity >= MAX_MEAL_LINE_QUANTITY}
                        onClick={() => setBasket((b) => addToBasket(b, l.dish.id, 1))}
                      >
                        <Plus />
                      </Button>
                      <span className="w-16 text-right text-sm tabular-nums">{formatLineAmount(l.dish.price, l.quantity)}</span>
                    </li>
                  ))}
                </ul>
              )}
            </section>

            {person && lines.length > 0 && split && (
              <dl className="space-y-1 rounded-lg border p-3 text-sm" aria-label="Meal split">
                <div className="flex justify-between gap-2">
                  <dt>Menu value</dt>
                  <dd className="tabular-nums">{formatStaffMealCents(value)}</dd>
                </div>
                <div className="flex justify-between gap-2 text-success">
                  <dt>Covered by daily allowance</dt>
                  <dd className="whitespace-nowrap tabular-nums">−{formatStaffMealCents(split.covered_cents)}</dd>
                </div>
                <div className="flex justify-between gap-2 font-semibold">
                  <dt className="min-w-0 break-words">Charged to {person.name}</dt>
                  <dd className="whitespace-nowrap tabular-nums">{formatStaffMealCents(split.charged_cents)}</dd>
                </div>
                <p className={mergeClassNames('pt-1 text-xs', blocked ? 'font-medium text-destructive' : 'text-muted-foreground')}>
                  {blocked ? "Over today's allowance — this branch doesn't allow that." : 'Deducted from salary on the next payroll run. Nothing is collected at the till.'}
                </p>
              </dl>
            )}

            <p className="text-xs text-muted-foreground">Items with a recipe take their stock out like any order. Not counted as sales.</p>
            <Button className="h-12 w-full text-base" disabled={!canRecord} onClick={() => void record()}>
              {recording ? 'Recording...' : 'Record staff meal'}
            </Button>
          </CardContent>
        </Card>
      </div>

      <Card>
        <CardHeader className="flex-row flex-wrap items-baseline justify-between gap-2 p-4 pb-2">
          <CardTitle className="text-lg">Staff meals today</CardTitle>
          <span className="text-sm text-muted-foreground">{todaySummary(meals)}</span>
        </CardHeader>
        <CardContent className="p-4 pt-0">
          {meals.length === 0 ? (
            <p className="py-4 text-center text-sm text-muted-foreground">None yet today.</p>
          ) : (
            <ul className="divide-y" aria-label="Staff meals today">
              {meals.map((raw, i) => {
                const m = todayMeal(raw);
                return (
                  <li key={m.id || i} className={mergeClassNames('flex items-start justify-between gap-3 py-2.5', m.cancelled && 'opacity-60')}>
                    <div className="min-w-0">
                      <p className="text-sm">
                        <span className="font-medium">{m.consumerName}</span> <span className="text-muted-foreground">{m.heading}</span>
                      </p>
                      <p className="truncate text-xs text-muted-foreground">{m.items}</p>
                    </div>
                    <div className="flex shrink-0 flex-col items-end gap-0.5 text-sm">
                      <span className="text-xs text-muted-foreground tabular-nums">{m.value}</span>
                      <span className="font-semibold tabular-nums">{m.charge}</span>
                      {m.chip && <Badge variant={m.chip === 'Cancelled' ? 'destructive' : 'info'}>{m.chip}</Badge>}
                    </div>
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
