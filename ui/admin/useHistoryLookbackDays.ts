// How many previous business days the signed-in role may see in the back-office lists.
export function useHistoryLookbackDays(): number | null {
  return null;
}
