// The organizations' orders board (being built).
export type Row = Record<string, any>;

export interface OrganizationOrdersProps {
  organizations: Row[];
  canAddItems?: boolean;
}

export function OrganizationOrders(_props: OrganizationOrdersProps) {
  return null;
}
