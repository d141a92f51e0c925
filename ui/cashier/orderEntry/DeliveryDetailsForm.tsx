import type { DeliveryMethod, PricedLine } from './cartRules';
import type { Place, SavedAddress } from './useOrderEntry';

export interface DeliveryDetailsFormProps {
  orderItems: PricedLine[];
  selectedTable: string;
  onSelectTable: (table: string) => void;
  deliveryMethods: DeliveryMethod[];
  selectedDeliveryMethodId: string;
  onSelectDeliveryMethod: (id: string) => void;
  places: Place[];
  selectedPlaceId: string;
  onSelectPlace: (id: string) => void;
  deliveryAddress: string;
  onDeliveryAddressChange: (address: string) => void;
  recipientName: string;
  onRecipientNameChange: (name: string) => void;
  recipientPhone: string;
  onRecipientPhoneChange: (phone: string) => void;
  suggestedAddresses: SavedAddress[];
  onApplySuggestedAddress: (suggestion: SavedAddress) => void;
  // The order is a delivery from the start: the form stays open.
  deliveryOnly?: boolean;
  onChooseDelivery?: () => void;
}

// Placeholder until the delivery form lands.
export function DeliveryDetailsForm(_props: DeliveryDetailsFormProps) {
  return null;
}
