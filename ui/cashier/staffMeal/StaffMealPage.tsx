// STUB: the staff-meal helper builds it.
export function StaffMealPage() {
  return null;
}
