// The deliveries board's data: the delivery orders the signed-in user may see, couriers, places
// and the materials configuration, and the reload after each save in the panel.
import { useCallback, useEffect, useState } from 'react';
import { loadCashierOrderScope } from '../../cashier/public';
import { failureMessage } from '../../data/apiClient';
import { logError } from '../../data/safeLog';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { getSessionUser } from '../../data/session';
import { useLoadGate } from './latestLoad';
import { materialsConfigOf, ordersOfAnswer, type Courier, type MaterialsConfig, type Place, type Row } from './deliveryRules';

export const LOAD_FAILED_TEXT = 'Failed to load deliveries';

export interface DeliveryBoardData {
  orders: Row[];
  loading: boolean;
  couriers: Courier[];
  places: Place[];
  config: MaterialsConfig | null;
  reload: () => Promise<void>;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
}

function isRecord(v: unknown): v is Row {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function listOfAnswer(answer: unknown): Row[] {
  if (Array.isArray(answer)) return answer.filter(isRecord);
  if (isRecord(answer) && Array.isArray(answer.data)) return answer.data.filter(isRecord);
  return [];
}

export function couriersOf(answer: unknown): Courier[] {
  return listOfAnswer(answer)
    .map((c) => ({ id: text(c.id), name: text(c.name), phone: text(c.phone) }))
    .filter((c) => c.name !== '');
}

export function placesOf(answer: unknown): Place[] {
  return listOfAnswer(answer)
    .map((p) => ({ id: text(p.id), name: text(p.name), address_hint: text(p.address_hint) }))
    .filter((p) => p.id !== '');
}

async function loadOrders(): Promise<Row[]> {
  const list = ordersOfAnswer(await services.orders.getDeliveries());
  const scope = await loadCashierOrderScope(getSessionUser());
  return scope.filterOrders(list);
}

async function loadConfig(): Promise<MaterialsConfig | null> {
  try {
    return materialsConfigOf(await services.deliveryMaterials.getConfig());
  } catch (e) {
    logError('Error loading the materials configuration:', e);
    return null;
  }
}

export function useDeliveryBoard(): DeliveryBoardData {
  const [orders, setOrders] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [couriers, setCouriers] = useState<Courier[]>([]);
  const [places, setPlaces] = useState<Place[]>([]);
  const [config, setConfig] = useState<MaterialsConfig | null>(null);
  const gate = useLoadGate();
  const configGate = useLoadGate();

  const loadDeliveries = useCallback(async () => {
    const isLatest = gate.start();
    setLoading(true);
    try {
      const list = await loadOrders();
      if (isLatest()) setOrders(list);
    } catch (e) {
      if (!isLatest()) return;
      logError('Error loading deliveries:', e);
      notify.error(failureMessage(e) ?? LOAD_FAILED_TEXT);
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, [gate]);

  const refreshConfig = useCallback(async () => {
    const isLatest = configGate.start();
    const next = await loadConfig();
    if (isLatest()) setConfig(next);
  }, [configGate]);

  useEffect(() => {
    let live = true;
    void loadDeliveries();
    void refreshConfig();
    services.settings
      .getCouriers()
      .then((res) => live && setCouriers(couriersOf(res)))
      .catch(() => live && setCouriers([]));
    services.settings
      .getPlaces()
      .then((res) => live && setPlaces(placesOf(res)))
      .catch(() => live && setPlaces([]));
    return () => {
      live = false;
    };
  }, [loadDeliveries, refreshConfig]);

  const reload = useCallback(async () => {
    await loadDeliveries();
    await refreshConfig();
  }, [loadDeliveries, refreshConfig]);

  return { orders, loading, couriers, places, config, reload };
}
