// What the menu page shows of the services' records: filters, pages, money, change failures.
import { failureMessage } from '../../data/apiClient';
import { NO_ANSWER_MESSAGE, isDefiniteFailure } from '../../services/cloudChange';
import type { Json } from '../../services/cloudPayload';
import { DEFAULT_MENU_LIMIT, type MenuItem } from '../../services/menu';
import type { FieldError } from '../../services/menuRules';
import { foldName } from '../../services/textRules';

export const MENU_PAGE_SIZE = DEFAULT_MENU_LIMIT;
export const ALL = 'all';

export type Availability = 'all' | 'available' | 'unavailable';

export interface ItemFilter {
  search: string;
  categoryId: string;
  availability: Availability;
}

export function categoryIdOf(item: MenuItem, categories: Json[]): string | null {
  if (typeof item.category_id === 'string' && item.category_id !== '') return item.category_id;
  const byName = categories.find((c) => foldName(c.name) === foldName(item.category));
  return byName ? String(byName.id) : null;
}

export function filterMenuItems(items: MenuItem[], categories: Json[], filter: ItemFilter): MenuItem[] {
  const words = foldName(filter.search).split(' ').filter(Boolean);
  return items.filter((item) => {
    if (filter.availability === 'available' && !item.is_available) return false;
    if (filter.availability === 'unavailable' && item.is_available) return false;
    if (filter.categoryId !== ALL && categoryIdOf(item, categories) !== filter.categoryId) return false;
    if (words.length === 0) return true;
    const text = foldName([item.name, item.sku, item.barcode].filter(Boolean).join(' '));
    return words.every((w) => text.includes(w));
  });
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / MENU_PAGE_SIZE));
}

export function pageOf<T>(list: T[], page: number): T[] {
  return list.slice((page - 1) * MENU_PAGE_SIZE, page * MENU_PAGE_SIZE);
}

export interface ChangeFailure {
  message: string;
  field: string | null;
  // The cloud answered: the next try is a new change.
  definite: boolean;
}

export function changeFailure(error: unknown): ChangeFailure {
  const definite = isDefiniteFailure(error);
  const data = (error as { response?: { data?: { field?: unknown } } } | null)?.response?.data;
  const field = typeof data?.field === 'string' ? data.field : null;
  const message = failureMessage(error) ?? (definite ? 'The cloud refused the change.' : NO_ANSWER_MESSAGE);
  return { message, field, definite };
}

export function errorsByField(errors: FieldError[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const e of errors) if (!(e.field in out)) out[e.field] = e.message;
  return out;
}
