// The departments a printer route can be keyed by: the menu's active main categories. Ticket
// printing looks a route up by the item's lower-cased main category, so the slug is that text.
import { services } from '../../data/serviceRegistry';
import { logError } from '../../data/safeLog';

export interface Department {
  name: string;
  slug: string;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '';
}

export function toDepartments(categories: unknown): Department[] {
  if (!Array.isArray(categories)) return [];
  const out: Department[] = [];
  const seen = new Set<string>();
  for (const c of categories) {
    if (!c || typeof c !== 'object') continue;
    const row = c as Record<string, unknown>;
    if (row.is_active === false || row.is_active === 0) continue;
    const slug = (text(row.slug) || text(row.name)).toLowerCase();
    const name = (text(row.name) || slug).replace(/_/g, ' ').trim();
    if (!slug || !name || seen.has(slug)) continue;
    seen.add(slug);
    out.push({ name, slug });
  }
  return out;
}

export async function loadDepartments(): Promise<Department[]> {
  try {
    const res = await services.menu.getMainCategories({ is_active: true });
    const data = (res as { data?: { data?: { mainCategories?: unknown } } })?.data?.data;
    return toDepartments(data?.mainCategories);
  } catch (e) {
    logError('[PrinterSettings] Failed to load departments:', e);
    return [];
  }
}

export function departmentDisplayName(key: string, departments: readonly Department[]): string {
  return departments.find((d) => d.slug === key)?.name ?? key.replace(/_/g, ' ');
}
