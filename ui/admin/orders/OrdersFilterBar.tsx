// The orders page's side panel: day, status, type and who placed the order.
import { Label } from '../../components/ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { DayFilterPanel } from './DayStrip';
import { StatusChoices, type Choice, type DayFilterProps } from './filterParts';

export interface OrdersFilterBarProps extends DayFilterProps {
  filterStatus: string;
  onStatusChange: (value: string) => void;
  filterType: string;
  onTypeChange: (value: string) => void;
  filterPlacedBy: string;
  onPlacedByChange: (value: string) => void;
}

const choices = (pairs: [string, string][]): Choice[] => pairs.map(([value, label]) => ({ value, label }));

export const ORDER_STATUS_CHOICES = choices([['all', 'All'], ['pending', 'Pending'], ['paid', 'Paid'], ['voided', 'Voided']]);
const TYPE_CHOICES = choices([['all', 'All types'], ['cafe', 'Café'], ['restaurant', 'Restaurant'], ['barista', 'Barista']]);
const PLACED_BY_CHOICES = choices([['all', 'Anyone'], ['waiter', 'Waiters'], ['cashier', 'Cashier'], ['owner', 'Owner']]);

function LabelledSelect(props: { id: string; label: string; placeholder: string; value: string; choices: Choice[]; onChange: (value: string) => void }) {
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor={props.id}>{props.label}</Label>
      <Select value={props.value} onValueChange={props.onChange}>
        <SelectTrigger id={props.id} aria-label={props.label} className="h-11 w-full">
          <SelectValue placeholder={props.placeholder} />
        </SelectTrigger>
        <SelectContent>
          {props.choices.map((c) => (
            <SelectItem key={c.value} value={c.value}>
              {c.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  );
}

export function OrdersFilterBar(props: OrdersFilterBarProps) {
  return (
    <DayFilterPanel label="Order filters" dayId="orders-day-label" day={props}>
      <StatusChoices id="orders-status-label" choices={ORDER_STATUS_CHOICES} value={props.filterStatus} onChange={props.onStatusChange} />
      <LabelledSelect id="orders-type" label="Type" placeholder="All types" value={props.filterType} choices={TYPE_CHOICES} onChange={props.onTypeChange} />
      <LabelledSelect
        id="orders-placed-by"
        label="Placed by"
        placeholder="Anyone"
        value={props.filterPlacedBy}
        choices={PLACED_BY_CHOICES}
        onChange={props.onPlacedByChange}
      />
    </DayFilterPanel>
  );
}
