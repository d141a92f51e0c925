// Today or yesterday for the figures and the recent payments.
import { SegmentedChoice } from '../SegmentedChoice';
import type { StatsRange } from './dashboardTypes';

export interface StatsDaySelectorProps {
  statsRange: StatsRange;
  setStatsRange: (range: StatsRange) => void;
}

const DAYS: { value: StatsRange; label: string }[] = [
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
];

export function StatsDaySelector({ statsRange, setStatsRange }: StatsDaySelectorProps) {
  return <SegmentedChoice label="Stats day" options={DAYS} value={statsRange} onChange={setStatsRange} />;
}
