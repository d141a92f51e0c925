import { UtensilsCrossed } from 'lucide-react';
import { useMemo, useState, type ReactNode } from 'react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { LoadingScreen } from '../../components/ui/LoadingScreen';
import { mergeClassNames } from '../../data/classNames';
import { deliveryDiscountedPrice, type MenuItem } from './cartRules';
import { DeliveryDetailsForm, type DeliveryDetailsFormProps } from './DeliveryDetailsForm';
import { formatEntryCurrency, inCartQuantities, submitLabelOf } from './entryRules';
import { MenuBrowser } from './MenuBrowser';
import { MenuItemCard } from './MenuItemCard';
import { useMediaQuery } from './mediaQuery';
import { OrderSummaryPanel, type OrderSummaryPanelProps } from './OrderSummaryPanel';
import { OrderSummarySheet } from './OrderSummarySheet';
import type { OrderEntryCore } from './useOrderEntry';

// The body both order-entry pages share: menu on the left, the cart (with the delivery form
// above it) on the right, or in a sheet on narrow screens.
export interface OrderEntryWorkspaceProps {
  entry: OrderEntryCore;
  // OrderEntryHeader or QuickOrderHeader.
  header: ReactNode;
  // Shown under the header (the add-mode banner, the quick order's warning).
  banner?: ReactNode;
  // Add mode: no table controls and no delivery form.
  addMode?: boolean;
  deliveryOnly?: boolean;
  onChooseDelivery?: () => void;
  // Add mode: the cart's pill names where the order already goes.
  destinationLabel?: string;
}

// The till's own screens are wide; a platform that cannot tell gets the side panel.
const WIDE_QUERY = '(min-width: 1024px)';

function MenuGrid({ items, quantities, onAdd, method, roomForButton }: { items: MenuItem[]; quantities: ReadonlyMap<string, number>; onAdd: (item: MenuItem) => void; method: unknown; roomForButton: boolean }) {
  return (
    // The floating order button must not hide the last row.
    <ul aria-label="Menu items" className={mergeClassNames('grid grid-cols-2 gap-3 p-3 pt-2 sm:grid-cols-3 xl:grid-cols-4', roomForButton && 'pb-20')}>
      {items.map((item) => (
        <li key={item.id} className="min-w-0">
          <MenuItemCard
            item={item}
            onAddToCart={onAdd}
            inCartQty={quantities.get(item.id) ?? 0}
            deliveryPrice={method ? deliveryDiscountedPrice(method, item.id, item.price) : undefined}
          />
        </li>
      ))}
    </ul>
  );
}

// The delivery form wired to the order-entry state.
export function deliveryFormProps(entry: OrderEntryCore, deliveryOnly: boolean, onChooseDelivery?: () => void): DeliveryDetailsFormProps {
  return {
    orderItems: entry.orderItems,
    selectedTable: entry.selectedTable,
    onSelectTable: entry.setSelectedTable,
    deliveryMethods: entry.deliveryMethods,
    selectedDeliveryMethodId: entry.selectedDeliveryMethodId,
    onSelectDeliveryMethod: entry.setSelectedDeliveryMethodId,
    places: entry.places,
    selectedPlaceId: entry.selectedPlaceId,
    onSelectPlace: entry.setSelectedPlaceId,
    deliveryAddress: entry.deliveryAddress,
    onDeliveryAddressChange: entry.setDeliveryAddress,
    recipientName: entry.recipientName,
    onRecipientNameChange: entry.setRecipientName,
    recipientPhone: entry.recipientPhone,
    onRecipientPhoneChange: entry.setRecipientPhone,
    suggestedAddresses: entry.suggestedAddresses,
    onApplySuggestedAddress: entry.applySuggestedAddress,
    deliveryOnly,
    onChooseDelivery,
  };
}

export function OrderEntryWorkspace({ entry, header, banner, addMode = false, deliveryOnly = false, onChooseDelivery, destinationLabel }: OrderEntryWorkspaceProps) {
  const [sheetOpen, setSheetOpen] = useState(false);
  const wide = useMediaQuery(WIDE_QUERY, true);
  const { orderItems, filteredItems } = entry;
  const quantities = useMemo(() => inCartQuantities(orderItems), [orderItems]);
  const totalItemsCount = useMemo(() => entry.mappedMainCategories.reduce((n, c) => n + c.count, 0), [entry.mappedMainCategories]);

  if (entry.loading) return <LoadingScreen text="Loading menu..." />;

  const search = entry.searchQuery.trim();
  const topSlot = addMode ? undefined : <DeliveryDetailsForm {...deliveryFormProps(entry, deliveryOnly, onChooseDelivery)} />;
  const panel: OrderSummaryPanelProps = {
    orderItems,
    selectedTable: entry.selectedTable,
    selectedDeliveryMethodName: entry.selectedDeliveryMethodName,
    creatingOrder: entry.creating,
    onUpdateQuantity: entry.updateQuantity,
    onRemoveFromOrder: entry.removeFromOrder,
    onUpdateItemNote: entry.updateItemNote,
    onSubmitOrder: () => void entry.handleSubmitOrder(),
    calculateTotal: entry.calculateTotal,
    formatCurrency: formatEntryCurrency,
    forceTableSelection: entry.forceTableSelection,
    notes: entry.notes,
    // Items added to an order carry no order note: a note typed there would be lost.
    onNotesChange: addMode ? undefined : entry.setNotes,
    topSlot,
    submitLabel: submitLabelOf(entry.selectedDeliveryMethodId, entry.recipientName),
    destinationLabel,
    missingDestinationLabel: deliveryOnly ? 'No delivery method' : undefined,
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-3">
      {header}
      {banner}
      <div className="flex min-h-0 flex-1 gap-4">
        <div className="flex min-h-0 min-w-0 flex-1 flex-col gap-3">
          <MenuBrowser
            searchQuery={entry.searchQuery}
            onSearchChange={entry.setSearchQuery}
            searchPlaceholder="Search menu items for this table..."
            allTables={entry.allTables}
            selectedTable={entry.selectedTable}
            onSelectTable={entry.setSelectedTable}
            selectedMainCategory={entry.selectedMainCategory}
            onSelectMainCategory={entry.setSelectedMainCategory}
            mainCategories={entry.mappedMainCategories}
            totalItemsCount={totalItemsCount}
            selectedSubCategory={entry.selectedCategory}
            onSelectSubCategory={entry.setSelectedCategory}
            subCategories={entry.mappedSubCategories}
            totalSubItemsCount={entry.mainFilteredCount}
            showSubCategories
            // A delivery goes to no table, and an order being added to keeps its own.
            hideTableControls={addMode || deliveryOnly}
          />
          <section aria-labelledby="order-entry-menu-heading" className="flex min-h-[12rem] flex-1 flex-col overflow-hidden rounded-xl border bg-card shadow-sm">
            <div className="flex shrink-0 flex-wrap items-center gap-x-3 gap-y-1 px-4 pt-3 pb-2">
              <h2 id="order-entry-menu-heading" className="font-semibold">
                Menu items
              </h2>
              <Badge variant="secondary" className="tabular-nums">
                {filteredItems.length} items
              </Badge>
              <p className="min-w-0 flex-1 truncate text-sm text-muted-foreground">
                {search ? `Showing matches for “${search}”.` : 'Tap Add on any row to include the item in this order.'}
              </p>
              {search && (
                <Button variant="outline" size="sm" className="h-9" onClick={() => entry.setSearchQuery('')}>
                  Clear search
                </Button>
              )}
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto" data-testid="menu-grid-scroll">
              {filteredItems.length === 0 ? (
                <div className="flex flex-col items-center gap-2 px-6 py-10 text-center">
                  <UtensilsCrossed aria-hidden data-testid="empty-grid-icon" className="size-10 text-muted-foreground" />
                  <p className="font-semibold">{search ? 'No matching items found' : 'No items found'}</p>
                  <p className="max-w-sm text-sm text-muted-foreground">
                    {search ? 'Try a different keyword or clear the search to see all available items.' : 'Try selecting a different category to load items here.'}
                  </p>
                </div>
              ) : (
                <MenuGrid items={filteredItems} quantities={quantities} onAdd={entry.addToOrder} method={entry.pricingMethod} roomForButton={!wide} />
              )}
            </div>
          </section>
        </div>
        {wide && <OrderSummaryPanel {...panel} className="w-96 shrink-0" />}
      </div>
      {!wide && <OrderSummarySheet open={sheetOpen} onOpenChange={setSheetOpen} {...panel} />}
    </div>
  );
}
