// The staff meal's kitchen ticket: "STAFF MEAL, NOT A SALE" in large letters, one ticket per
// printer the dishes go to. Whatever no printer took prints once as an HTML page, so no dish is
// lost and none is cooked twice.
import { logError, logWarn } from '../../data/safeLog';
import {
  departmentPrinter,
  escapeHtml,
  isDesktopShell,
  isSimplePrintMode,
  printHtmlDocument,
  printImagePages,
  resolveReportPrinter,
  type ReceiptElement,
} from '../../printing/public';
import { recordOf, textOf, type Rec } from '../values';
import { mealDateTime, mealItems, ticketMealNumber, type MealItem } from './staffMealRules';

export const NATIVE_FALLBACK_LOG = 'Native staff meal print failed, falling back to HTML:';

function consumerCaps(meal: Rec): string {
  return (textOf(meal.consumer_name) ?? '').toUpperCase();
}

function byLine(meal: Rec): string {
  return textOf(meal.recorded_by_name) ?? '—';
}

export function staffMealTicketElements(meal: unknown, items: MealItem[]): ReceiptElement[] {
  const m = recordOf(meal) ?? {};
  return [
    { kind: 'stripes', height: 30 },
    { kind: 'banner', text: 'STAFF MEAL', size: 56 },
    { kind: 'text', text: 'NOT A SALE  ·  NO PAYMENT', align: 'center', bold: true },
    { kind: 'stripes', height: 14 },
    { kind: 'gap', height: 8 },
    { kind: 'banner', text: consumerCaps(m), size: 40, inverted: false },
    { kind: 'text', text: `Meal ${ticketMealNumber(m)} · by ${byLine(m)}`, align: 'center' },
    { kind: 'text', text: mealDateTime(m.eaten_at), align: 'center' },
    { kind: 'gap', height: 10 },
    ...items.map((i): ReceiptElement => ({ kind: 'text', text: `${i.quantity} ×  ${i.name}`, bold: true, large: true })),
    { kind: 'gap', height: 10 },
    { kind: 'stripes', height: 14 },
    { kind: 'banner', text: 'STAFF MEAL', size: 30 },
    { kind: 'stripes', height: 30 },
  ];
}

const STRIPES = 'background:repeating-linear-gradient(45deg,#000 0 6px,#fff 6px 12px)';

export function staffMealTicketHtml(meal: unknown, items: MealItem[]): string {
  const m = recordOf(meal) ?? {};
  const when = mealDateTime(m.eaten_at);
  const info = `Meal ${ticketMealNumber(m)}${when ? ` · ${when}` : ''} · by ${byLine(m)}`;
  const lines = items.map((i) => `<div class="item">${escapeHtml(i.quantity)} ×&nbsp; ${escapeHtml(i.name)}</div>`).join('');
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Staff meal</title><style>
@page{size:80mm auto;margin:0}
*{box-sizing:border-box;-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{margin:0;background:#fff;color:#000;font-family:'Noto Sans Ethiopic','Nyala','Abyssinica SIL',sans-serif}
.ticket{width:72mm;margin:0 auto;padding:3mm 0}
.stripes{height:10mm;${STRIPES}}.stripes.thin{height:4mm}
.banner{background:#000;color:#fff;font-weight:bold;text-align:center;font-size:26px;padding:3mm 0;margin:2mm 0}
.banner.small{font-size:16px;padding:1.5mm 0}
.note{text-align:center;font-weight:bold;font-size:13px;margin:2mm 0}
.who{border:4px solid #000;text-align:center;font-weight:bold;font-size:20px;padding:2mm;margin:3mm 0 2mm}
.info{text-align:center;font-size:12px;margin-bottom:3mm}
.item{font-weight:bold;font-size:18px;margin:1mm 0}
</style></head><body><div class="ticket">
<div class="stripes"></div>
<div class="banner">STAFF MEAL</div>
<div class="note">NOT A SALE &middot; NO PAYMENT</div>
<div class="stripes thin"></div>
<div class="who">${escapeHtml(consumerCaps(m))}</div>
<div class="info">${escapeHtml(info)}</div>
${lines}
<div class="stripes thin"></div>
<div class="banner small">STAFF MEAL</div>
<div class="stripes"></div>
</div></body></html>`;
}

export interface StaffMealPrintOutcome {
  // Printers that took a ticket, with the dishes on it.
  native: { printer: string; items: MealItem[] }[];
  // Dishes printed on the HTML page (none when every dish printed natively).
  html: MealItem[];
}

// Each dish goes to its department's printer, else the report printer; a department printer that
// fails hands its ticket to the report printer, and a ticket neither takes ends the native
// attempt. The HTML page carries exactly what no printer took: dishes without any printer, the
// ticket that failed and those not tried after it.
export async function printStaffMealTicket(meal: unknown): Promise<StaffMealPrintOutcome> {
  const m = recordOf(meal) ?? {};
  const items = mealItems(m.items).filter((i) => i.quantity > 0);
  const outcome: StaffMealPrintOutcome = { native: [], html: [] };
  if (items.length === 0) return outcome;
  let leftover: MealItem[] = items;

  if (isDesktopShell()) {
    leftover = [];
    const report = (await resolveReportPrinter()).trim();
    const simple = isSimplePrintMode();
    const groups = new Map<string, MealItem[]>();
    for (const item of items) {
      const target = simple ? report : departmentPrinter((item.main_category ?? '').toLowerCase()).trim() || report;
      if (!target) {
        leftover.push(item);
        continue;
      }
      groups.set(target, [...(groups.get(target) ?? []), item]);
    }
    let failure: unknown = null;
    const tryPrint = async (printer: string, group: MealItem[]): Promise<boolean> => {
      try {
        await printImagePages(printer, staffMealTicketElements(m, group));
        outcome.native.push({ printer, items: group });
        return true;
      } catch (e) {
        logWarn(`[staff-meals] ticket printer ${printer} failed:`, e);
        failure = e;
        return false;
      }
    };
    // A ticket no printer takes ends the native attempt: the rest goes to the page untried.
    let ended = false;
    for (const [printer, group] of groups) {
      if (!ended) {
        if (await tryPrint(printer, group)) continue;
        if (printer !== report && report && (await tryPrint(report, group))) continue;
        ended = true;
      }
      leftover.push(...group);
    }
    // Keep the meal's own order of dishes on the page.
    leftover = items.filter((i) => leftover.includes(i));
    if (ended) logError(NATIVE_FALLBACK_LOG, failure);
  }

  if (leftover.length > 0) {
    outcome.html = leftover;
    await printHtmlDocument(staffMealTicketHtml(m, leftover));
  }
  return outcome;
}
