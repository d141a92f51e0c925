// The payments page's side panel: day, status with counts and a custom date range.
import { currentBusinessDayKey } from '../../data/businessDay';
import { DayFilterPanel } from './DayStrip';
import { DateField, FilterGroup, StatusChoices, type Choice, type DayFilterProps } from './filterParts';

export interface PaymentsFilterBarProps extends DayFilterProps {
  filterStatus: string;
  onStatusChange: (value: string) => void;
  statusCounts: Record<string, number>;
  customFrom: string;
  onCustomFromChange: (value: string) => void;
  customTo: string;
  onCustomToChange: (value: string) => void;
  floorDate: string | null;
}

export const PAYMENT_STATUS_CHOICES: Choice[] = [
  { value: 'all', label: 'All' },
  { value: 'paid', label: 'Paid' },
  { value: 'pending', label: 'Pending' },
  { value: 'deleted', label: 'Deleted' },
];

export function PaymentsFilterBar(props: PaymentsFilterBarProps) {
  const today = currentBusinessDayKey();
  const custom = props.selectedDate === 'custom';
  const showCustom = props.lookbackDays === null || props.lookbackDays >= 1;
  const floor = props.floorDate ?? undefined;
  // Either bound chosen means the custom day.
  const pick = (store: (v: string) => void) => (value: string) => {
    store(value);
    props.onDateChange('custom');
  };
  return (
    <DayFilterPanel label="Payment filters" dayId="payments-day-label" day={props}>
      <StatusChoices
        id="payments-status-label"
        choices={PAYMENT_STATUS_CHOICES}
        value={props.filterStatus}
        onChange={props.onStatusChange}
        counts={props.statusCounts}
      />
      {showCustom && (
        <FilterGroup id="payments-custom-label" title="Custom range" highlighted={custom}>
          <DateField
            id="payments-custom-from"
            label="From"
            value={props.customFrom}
            min={floor}
            max={props.customTo || today}
            highlighted={custom}
            onChange={pick(props.onCustomFromChange)}
          />
          <DateField
            id="payments-custom-to"
            label="To"
            value={props.customTo}
            min={props.customFrom || floor}
            max={today}
            highlighted={custom}
            onChange={pick(props.onCustomToChange)}
          />
        </FilterGroup>
      )}
    </DayFilterPanel>
  );
}
