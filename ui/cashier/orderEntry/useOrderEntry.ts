// The state behind the cashier's order entry: what an order is built from (menu, tables, the
// table rule, delivery methods and places), the cart and its destination, and the submission of a
// new order or of items added to an existing one. The rules live in cartRules; this hook only
// holds state and talks to the services. Nothing prints here: the station's print loop picks up
// new orders and additions.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { CASHIER_SELECT_WAITER_PATH } from '../../components/cashierPreferences';
import { failureMessage, failureStatus } from '../../data/apiClient';
import { useAuth } from '../../data/AuthProvider';
import { useRefreshOnSync } from '../../data/cashierOrderScope';
import { notify } from '../../data/notify';
import { newLocalId } from '../../data/rows';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { syncEngine } from '../../data/syncEngine';
import { closedOrderRefusalText, closedOrderText, storedOrderClosedText } from '../../services/closedOrders';
import { compareNatural } from '../../services/naturalSort';
import type { DiningTable } from '../../services/tables';
import { recordOf, recordsOf, textOf, type Rec } from '../values';
import {
  addLine,
  ALL,
  addRefusalText,
  answeredRefusal,
  calculateTotal as totalOf,
  changeQuantity,
  destinationProblem,
  filterMenu,
  keepUnchangedMenu,
  mainCategoriesOf,
  mainFilteredCount as mainCountOf,
  normalizeDeliveryMethods,
  normalizeMenu,
  ORDER_NOTE_MAX,
  orderItemsPayload,
  orderPayload,
  pricedLines,
  removeLine,
  resolveDeliveryMode,
  resolveWaiter,
  setLineNote,
  subCategoriesOf,
  submitFailureText,
  waiterNameOf,
  type CartLine,
  type CategoryEntry,
  type DeliveryMethod,
  type MenuItem,
  type PricedLine,
  type WaiterRecord,
} from './cartRules';

export const ORDER_WAITER_KEY = 'cashier_order_waiter_v1';
export const ORDER_DELIVERY_MODE_KEY = 'cashier_order_delivery_mode_v1';
export const SELECT_WAITER_PATH = CASHIER_SELECT_WAITER_PATH;
export const ADD_TO_ORDER_TOAST_ID = 'cashier-add-to-order';
export const ADDRESS_LOOKUP_DELAY_MS = 500;
export const ADDRESS_LOOKUP_MIN_CHARS = 6;
export const NO_WAITER_TEXT = 'Please select a waiter first';
export const UNKNOWN_ORDER_TEXT = 'That order could not be opened. Choose it again on the dashboard.';

export interface Place {
  id: string;
  name: string;
  address_hint: string | null;
  [member: string]: unknown;
}

export interface SavedAddress {
  address: string;
  recipient_name: string | null;
  place_id: string | null;
  place_name: string | null;
}

export interface TimeoutTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realTimeoutTimers: TimeoutTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface OrderEntrySyncEngine {
  subscribe(listener: (status: { online?: boolean; syncing?: boolean }) => void): () => void;
}

// Seams for tests; the real timers and sync engine by default.
export interface OrderEntrySeams {
  timers?: TimeoutTimers;
  engine?: OrderEntrySyncEngine;
}

export interface OrderEntryCore {
  loading: boolean;
  menuItems: MenuItem[];
  filteredItems: MenuItem[];
  searchQuery: string;
  setSearchQuery: (q: string) => void;
  selectedCategory: string;
  setSelectedCategory: (c: string) => void;
  selectedMainCategory: string;
  setSelectedMainCategory: (c: string) => void;
  mappedMainCategories: CategoryEntry[];
  mappedSubCategories: CategoryEntry[];
  mainFilteredCount: number;
  allTables: DiningTable[];
  selectedTable: string;
  setSelectedTable: (t: string) => void;
  forceTableSelection: boolean;
  deliveryMethods: DeliveryMethod[];
  selectedDeliveryMethodId: string;
  setSelectedDeliveryMethodId: (id: string) => void;
  selectedDeliveryMethodName: string | null;
  // The method the cart is priced by: the chosen one, or in add mode the order's own.
  pricingMethod: DeliveryMethod | null;
  places: Place[];
  selectedPlaceId: string;
  setSelectedPlaceId: (id: string) => void;
  deliveryAddress: string;
  setDeliveryAddress: (a: string) => void;
  recipientName: string;
  setRecipientName: (n: string) => void;
  recipientPhone: string;
  setRecipientPhone: (p: string) => void;
  suggestedAddresses: SavedAddress[];
  applySuggestedAddress: (s: SavedAddress) => void;
  orderItems: PricedLine[];
  notes: string;
  setNotes: (n: string) => void;
  addToOrder: (item: MenuItem) => void;
  removeFromOrder: (menuItemId: string) => void;
  updateQuantity: (menuItemId: string, step: number) => void;
  updateItemNote: (menuItemId: string, note: string) => void;
  calculateTotal: () => string;
  handleSubmitOrder: () => Promise<void>;
  // True while a submission runs (the submit button shows it).
  creating: boolean;
  isOnline: boolean;
  waiter: WaiterRecord | null;
  waiterName: string;
  deliveryMode: boolean;
}

export interface OrderEntry extends OrderEntryCore {
  isAddMode: boolean;
  existingOrder: Rec | null;
}

export interface OrderEntryCoreArgs extends OrderEntrySeams {
  waiter: WaiterRecord | null;
  deliveryMode: boolean;
  // The order items are added to; null for a new order.
  existingOrder: Rec | null;
  userId: string | null;
  noWaiterText: string;
  // After a successful submission (the cart is already emptied).
  onCreated: () => void;
  onAdded: () => void;
  createdText: string;
}

// A list from an answer's payload (`data.data`) first, else from the top of its body.
function payloadList(answer: unknown, key: string): unknown[] | null {
  const body = recordOf(recordOf(answer)?.data);
  const inner = recordOf(body?.data);
  const list = inner?.[key] ?? body?.[key];
  return Array.isArray(list) ? list : null;
}

function tablesOf(answer: unknown): DiningTable[] {
  const out: DiningTable[] = [];
  for (const t of recordsOf(payloadList(answer, 'tables'))) {
    const number = textOf(t.number) ?? textOf(t.table_number);
    if (!number) continue;
    const capacity = Number(t.capacity);
    out.push({ ...t, id: textOf(t.id) ?? number, number, capacity: Number.isFinite(capacity) ? capacity : null, status: textOf(t.status) ?? '' });
  }
  return out.sort((a, b) => compareNatural(a.number, b.number));
}

function placesOf(answer: unknown): Place[] {
  if (!Array.isArray(answer)) return [];
  const out: Place[] = [];
  for (const p of recordsOf(answer)) {
    const id = textOf(p.id);
    if (id) out.push({ ...p, id, name: textOf(p.name) ?? id, address_hint: textOf(p.address_hint) });
  }
  return out;
}

function savedAddressesOf(answer: unknown): SavedAddress[] {
  if (!Array.isArray(answer)) return [];
  const out: SavedAddress[] = [];
  for (const a of recordsOf(answer)) {
    const address = textOf(a.address);
    if (!address) continue;
    out.push({ address, recipient_name: textOf(a.recipient_name), place_id: textOf(a.place_id), place_name: textOf(a.place_name) });
  }
  return out;
}

const EMPTY: never[] = [];

// The order-entry state shared by the order-entry page and the quick-order page.
export function useOrderEntryCore(args: OrderEntryCoreArgs): OrderEntryCore {
  const { waiter, deliveryMode, existingOrder, userId, timers = realTimeoutTimers, engine = syncEngine as unknown as OrderEntrySyncEngine } = args;
  const isAddMode = existingOrder !== null;

  const [loading, setLoading] = useState(true);
  const [menuItems, setMenuItems] = useState<MenuItem[]>(EMPTY);
  const [cart, setCart] = useState<CartLine[]>(EMPTY);
  const [allTables, setAllTables] = useState<DiningTable[]>(EMPTY);
  const [deliveryMethods, setDeliveryMethods] = useState<DeliveryMethod[]>(EMPTY);
  const [places, setPlaces] = useState<Place[]>(EMPTY);
  const [suggestedAddresses, setSuggestedAddresses] = useState<SavedAddress[]>(EMPTY);
  const [selectedCategory, setSelectedCategory] = useState(ALL);
  const [selectedMainCategory, setMainCategory] = useState(ALL);
  const [searchQuery, setSearchQuery] = useState('');
  const [selectedTable, setTable] = useState('');
  const [selectedDeliveryMethodId, setMethodId] = useState('');
  const [selectedPlaceId, setPlaceId] = useState('');
  const [deliveryAddress, setDeliveryAddress] = useState('');
  const [recipientName, setRecipientName] = useState('');
  const [recipientPhone, setRecipientPhone] = useState('');
  const [notes, setNotesText] = useState('');
  const [creating, setCreating] = useState(false);
  const [forceRule, setForceRule] = useState(false);
  const [isOnline, setIsOnline] = useState(true);
  const [reloads, setReloads] = useState(0);

  // References that must not redraw: the submit guard, the addition id kept for a retry.
  const inFlight = useRef(false);
  const pendingAdditionId = useRef<string | null>(null);
  const loadedOnce = useRef(false);
  const mounted = useRef(true);
  const placesRef = useRef<Place[]>(EMPTY);
  placesRef.current = places;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // ---- loading ----

  useEffect(() => {
    let current = true;
    if (!loadedOnce.current) setLoading(true);
    void (async () => {
      try {
        const [menu, tables, rule, methods, placeList] = await Promise.allSettled([
          services.menu.getCafeMenu(),
          services.tables.getAll(),
          services.settings.getTableSelectionSettings(),
          services.settings.getDeliveryMethods(),
          services.settings.getPlaces(),
        ]);
        let items: MenuItem[] = [];
        // Neither menu request answering is no reason to empty a grid already shown.
        let menuAnswered = menu.status === 'fulfilled';
        if (menu.status === 'fulfilled') items = normalizeMenu(payloadList(menu.value, 'menuItems'));
        else logError('Failed to fetch /api/menu/cafe:', menu.reason);
        if (items.length === 0) {
          try {
            items = normalizeMenu(payloadList(await services.menu.getAll(), 'menuItems'));
            menuAnswered = true;
          } catch (e) {
            logError('Failed to fetch /api/menu fallback:', e);
          }
        }
        if (!current) return;
        if (menuAnswered) setMenuItems((previous) => keepUnchangedMenu(previous, items));
        if (tables.status === 'fulfilled') setAllTables(tablesOf(tables.value));
        if (rule.status === 'fulfilled') setForceRule(recordOf(rule.value)?.force_table_selection === true);
        if (methods.status === 'fulfilled') setDeliveryMethods(normalizeDeliveryMethods(Array.isArray(methods.value) ? methods.value : []));
        if (placeList.status === 'fulfilled') setPlaces(placesOf(placeList.value));
      } catch (e) {
        if (!current) return;
        logError('Error fetching data:', e);
        notify.error('Failed to load menu items or table status');
      } finally {
        if (current) {
          loadedOnce.current = true;
          setLoading(false);
        }
      }
    })();
    return () => {
      current = false;
    };
  }, [reloads]);

  useRefreshOnSync(() => setReloads((n) => n + 1), engine);

  useEffect(
    () =>
      engine.subscribe((status) => {
        if (typeof status?.online === 'boolean') setIsOnline(status.online);
      }),
    [engine],
  );

  // ---- menu filters ----

  const filteredItems = useMemo(
    () => filterMenu(menuItems, { search: searchQuery, main: selectedMainCategory, sub: selectedCategory }),
    [menuItems, searchQuery, selectedMainCategory, selectedCategory],
  );
  const mappedMainCategories = useMemo(() => mainCategoriesOf(menuItems), [menuItems]);
  const mappedSubCategories = useMemo(() => subCategoriesOf(menuItems, selectedMainCategory), [menuItems, selectedMainCategory]);
  const mainFilteredCount = useMemo(() => mainCountOf(menuItems, selectedMainCategory), [menuItems, selectedMainCategory]);

  const setSelectedMainCategory = useCallback((c: string) => {
    setMainCategory(c);
    setSelectedCategory(ALL);
  }, []);

  // ---- destination ----

  const setSelectedTable = useCallback((t: string) => {
    setTable(typeof t === 'string' ? t : '');
    setMethodId('');
  }, []);

  const setSelectedDeliveryMethodId = useCallback((id: string) => {
    const v = typeof id === 'string' ? id : '';
    setMethodId(v);
    if (v) setTable('');
  }, []);

  const setSelectedPlaceId = useCallback((id: string) => {
    const v = typeof id === 'string' ? id : '';
    setPlaceId(v);
    const hint = placesRef.current.find((p) => p.id === v)?.address_hint;
    if (hint) setDeliveryAddress((typed) => (typed.trim() ? typed : hint));
  }, []);

  const applySuggestedAddress = useCallback((s: SavedAddress) => {
    setDeliveryAddress(textOf(s?.address) ?? '');
    setPlaceId(textOf(s?.place_id) ?? '');
  }, []);

  // The saved addresses of the typed phone, once typing pauses.
  useEffect(() => {
    const phone = recipientPhone.trim();
    if (phone.length < ADDRESS_LOOKUP_MIN_CHARS) {
      setSuggestedAddresses((s) => (s.length === 0 ? s : EMPTY));
      return;
    }
    let live = true;
    const handle = timers.setTimeout(() => {
      services.orders.getSavedAddresses(phone).then(
        (answer) => {
          if (live && mounted.current) setSuggestedAddresses(savedAddressesOf(answer));
        },
        () => {
          if (live && mounted.current) setSuggestedAddresses(EMPTY);
        },
      );
    }, ADDRESS_LOOKUP_DELAY_MS);
    return () => {
      live = false;
      timers.clearTimeout(handle);
    };
  }, [recipientPhone, timers]);

  const selectedMethod = useMemo(
    () => (selectedDeliveryMethodId ? (deliveryMethods.find((m) => m.id === selectedDeliveryMethodId) ?? null) : null),
    [deliveryMethods, selectedDeliveryMethodId],
  );
  const existingMethodId = textOf(existingOrder?.delivery_method_id);
  const effectiveMethod = useMemo(
    () => selectedMethod ?? (isAddMode && existingMethodId ? (deliveryMethods.find((m) => m.id === existingMethodId) ?? null) : null),
    [selectedMethod, isAddMode, existingMethodId, deliveryMethods],
  );

  // ---- cart ----

  const orderItems = useMemo(() => pricedLines(cart, effectiveMethod), [cart, effectiveMethod]);

  const addToOrder = useCallback((item: MenuItem) => {
    setCart((c) => addLine(c, item));
    notify.success('Added to order', { id: ADD_TO_ORDER_TOAST_ID, duration: 2000 });
  }, []);
  const removeFromOrder = useCallback((menuItemId: string) => setCart((c) => removeLine(c, menuItemId)), []);
  const updateQuantity = useCallback((menuItemId: string, step: number) => setCart((c) => changeQuantity(c, menuItemId, step)), []);
  const updateItemNote = useCallback((menuItemId: string, note: string) => setCart((c) => setLineNote(c, menuItemId, note)), []);
  const setNotes = useCallback((n: string) => setNotesText((typeof n === 'string' ? n : '').slice(0, ORDER_NOTE_MAX)), []);
  const calculateTotal = useCallback(() => totalOf(orderItems), [orderItems]);

  // ---- submit ----

  const waiterId = textOf(waiter?.id);
  const forceTableSelection = forceRule && !isAddMode;

  const resetAfterCreate = () => {
    setTable('');
    setMethodId('');
    setPlaceId('');
    setDeliveryAddress('');
    setRecipientName('');
    setRecipientPhone('');
    setSuggestedAddresses(EMPTY);
    setCart(EMPTY);
    setNotesText('');
  };

  const handleSubmitOrder = async () => {
    // Set before any wait: a second tap while this one runs does nothing.
    if (inFlight.current || creating) return;
    inFlight.current = true;
    setCreating(true);
    try {
      if (!waiterId && !deliveryMode) {
        notify.error(args.noWaiterText);
        return;
      }
      if (cart.length === 0) {
        notify.error('Please add at least one item to the order');
        return;
      }
      if (existingOrder) {
        // Paid, cancelled or confirmed since this screen read it: the cart stays for a new order.
        const closed = (await storedOrderClosedText(existingOrder.id)) ?? closedOrderText(existingOrder);
        if (closed) {
          notify.error(closed);
          return;
        }
        const additionId = pendingAdditionId.current ?? newLocalId();
        pendingAdditionId.current = additionId;
        try {
          const answer = await services.orders.addItems(existingOrder.id, {
            items: orderItemsPayload(orderItems),
            updated_by: userId ?? waiterId,
            addition_id: additionId,
          });
          // An answered refusal (the order is gone) keeps the cart and the id for a retry.
          const refused = answeredRefusal(answer);
          if (refused) {
            logError('Add items error:', refused);
            notify.error(addRefusalText(refused));
            return;
          }
          pendingAdditionId.current = null;
          notify.success('Items added to order successfully!');
          if (!mounted.current) return;
          setCart(EMPTY);
          setNotesText('');
          args.onAdded();
        } catch (e) {
          logError('Add items error:', e);
          notify.error(closedOrderRefusalText(e) ?? submitFailureText(failureStatus(e), failureMessage(e), true));
        }
        return;
      }
      const problem = destinationProblem({ deliveryMode, method: selectedMethod, forceTable: forceTableSelection, selectedTable, recipientPhone });
      if (problem) {
        notify.error(problem);
        return;
      }
      const payload = orderPayload({
        lines: orderItems,
        waiterId,
        userId,
        notes,
        method: selectedMethod,
        selectedTable,
        placeId: selectedPlaceId,
        address: deliveryAddress,
        recipientName,
        recipientPhone,
      });
      try {
        const answer = await services.orders.createCafe(payload);
        const refused = answeredRefusal(answer);
        if (refused) {
          logError('Create order error:', refused);
          notify.error(submitFailureText(refused.status, refused.message, false));
          return;
        }
        notify.success(args.createdText);
        if (!mounted.current) return;
        resetAfterCreate();
        args.onCreated();
      } catch (e) {
        logError('Create order error:', e);
        notify.error(submitFailureText(failureStatus(e), failureMessage(e), false));
      }
    } finally {
      inFlight.current = false;
      if (mounted.current) setCreating(false);
    }
  };

  return {
    loading,
    menuItems,
    filteredItems,
    searchQuery,
    setSearchQuery,
    selectedCategory,
    setSelectedCategory,
    selectedMainCategory,
    setSelectedMainCategory,
    mappedMainCategories,
    mappedSubCategories,
    mainFilteredCount,
    allTables,
    selectedTable,
    setSelectedTable,
    forceTableSelection,
    deliveryMethods,
    selectedDeliveryMethodId,
    setSelectedDeliveryMethodId,
    selectedDeliveryMethodName: selectedMethod?.display_name ?? null,
    pricingMethod: effectiveMethod,
    places,
    selectedPlaceId,
    setSelectedPlaceId,
    deliveryAddress,
    setDeliveryAddress,
    recipientName,
    setRecipientName,
    recipientPhone,
    setRecipientPhone,
    suggestedAddresses,
    applySuggestedAddress,
    orderItems,
    notes,
    setNotes,
    addToOrder,
    removeFromOrder,
    updateQuantity,
    updateItemNote,
    calculateTotal,
    handleSubmitOrder,
    creating,
    isOnline,
    waiter,
    waiterName: waiterNameOf(waiter, deliveryMode),
    deliveryMode,
  };
}

function sessionValue(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

// The order-entry page's hook: the waiter, delivery mode and existing order come from the
// navigation state (the waiter and mode also from session storage, so a reload keeps them).
export function useOrderEntry(seams: OrderEntrySeams = {}): OrderEntry {
  const location = useLocation();
  const navigate = useNavigate();
  const { user } = useAuth();
  const state = recordOf(location.state);
  const waiter = resolveWaiter(state?.waiter, sessionValue(ORDER_WAITER_KEY));
  const deliveryMode = resolveDeliveryMode(state?.deliveryMode, sessionValue(ORDER_DELIVERY_MODE_KEY));
  const existingOrder = recordOf(state?.existingOrder);
  const existingOrderId = textOf(existingOrder?.id);

  // Set once this page sends the cashier on after a submission: the state it leaves behind is
  // no reason to redirect.
  const left = useRef(false);
  const leave = () => {
    left.current = true;
    navigate('/dashboard');
  };
  const core = useOrderEntryCore({
    ...seams,
    waiter,
    deliveryMode,
    existingOrder,
    userId: textOf(recordOf(user)?.id),
    noWaiterText: NO_WAITER_TEXT,
    createdText: 'Order created successfully!',
    onCreated: leave,
    onAdded: leave,
  });

  // Without a waiter, a delivery or a usable order there is nothing to build: back once. An order
  // handed over that cannot be read is no reason to start a new one instead.
  const handedOrder = state?.existingOrder !== undefined && state?.existingOrder !== null;
  const redirect = handedOrder && !existingOrderId ? 'order' : !waiter && !deliveryMode ? 'waiter' : null;
  const redirected = useRef(false);
  useEffect(() => {
    if (!redirect || redirected.current || left.current) return;
    redirected.current = true;
    if (redirect === 'order') {
      notify.error(UNKNOWN_ORDER_TEXT);
      navigate('/dashboard', { replace: true });
    } else {
      notify.error(NO_WAITER_TEXT);
      navigate(SELECT_WAITER_PATH, { replace: true });
    }
  }, [redirect, navigate]);

  return { ...core, isAddMode: existingOrder !== null, existingOrder };
}
