import type { ReactNode } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { CashierExpensesPage } from '../admin/expenses/CashierExpensesPage';
import { ExpensesPage } from '../admin/expenses/ExpensesPage';
import { ItemsSoldPage } from '../admin/expenses/ItemsSoldPage';
import { MenuBulkImportPage } from '../admin/menu/MenuBulkImportPage';
import { PaymentsPage } from '../admin/orders/PaymentsPage';
import { PaymentMethodsPage } from '../admin/settings/PaymentMethodsPage';
import { RoleManagementPage } from '../admin/settings/RoleManagementPage';
import { SettingsPage } from '../admin/settings/SettingsPage';
import { MenuManagementPage } from '../admin/menu/MenuManagementPage';
import { CashierOrganizationOrders } from '../admin/orders/CashierOrganizationOrders';
import { DeliveriesPage } from '../admin/orders/DeliveriesPage';
import { OrdersPage } from '../admin/orders/OrdersPage';
import { CreateOrgOrder } from '../admin/orders/CreateOrgOrder';
import { OrganizationDetail } from '../admin/orders/OrganizationDetail';
import { OrganizationsPage } from '../admin/orders/OrganizationsPage';
import { PlaceOrgOrder } from '../admin/orders/PlaceOrgOrder';
import { EmployeesPage } from '../admin/staff/EmployeesPage';
import { ProfilePage } from '../admin/staff/ProfilePage';
import { UsersPage } from '../admin/staff/UsersPage';
import { InventoryPage } from '../admin/stock/InventoryPage';
import { StockLocationsPage } from '../admin/stock/StockLocationsPage';
import { StockTransferPage } from '../admin/stock/StockTransferPage';
import { TablesPage } from '../admin/stock/TablesPage';
import { AdminHome } from '../admin/home/AdminHome';
import { FoodsDrinksSoldPage } from '../admin/reports/FoodsDrinksSoldPage';
import { ReportsPage } from '../admin/reports/ReportsPage';
import {
  CashierHome,
  CashierShiftGate,
  CashierShiftProvider,
  CreateOrderPage,
  QuickOrderPage,
  SelectWaiterPage,
  ShiftReportPage,
  StaffMealPage,
  WaiterTabsPage,
} from '../cashier/public';
import { useAuth } from '../data/AuthProvider';
import { CashierReceiptPage, PrinterSettings } from '../printing/public';
import { AppUpdatesPage } from '../updates/AppUpdatesPage';
import { DashboardLayout } from './DashboardLayout';
import { RoleGuard } from './RoleGuard';
import { usePaintMark } from '../components/paintMarks';

const A = ['admin'];
const C = ['cashier'];
const AC = ['admin', 'cashier'];

interface DashboardRoute {
  path: string;
  roles?: string[];
  title: string;
  page: ReactNode;
  // Opens without an open cashier shift.
  shiftFree?: boolean;
}

export const DASHBOARD_ROUTES: DashboardRoute[] = [
  { path: 'profile', title: 'Profile', page: <ProfilePage /> },
  { path: 'orders', roles: AC, title: 'Orders', page: <OrdersPage /> },
  { path: 'deliveries', roles: AC, title: 'Delivery Orders', page: <DeliveriesPage /> },
  { path: 'users', roles: A, title: 'User Management', page: <UsersPage /> },
  { path: 'employees', roles: A, title: 'Employees', page: <EmployeesPage /> },
  { path: 'menu', roles: A, title: 'Menu', page: <MenuManagementPage /> },
  { path: 'menu/bulk-import', roles: A, title: 'Menu Bulk Import', page: <MenuBulkImportPage /> },
  { path: 'inventory', roles: A, title: 'Inventory Management', page: <InventoryPage /> },
  { path: 'inventory/locations', roles: A, title: 'Stock Locations', page: <StockLocationsPage /> },
  { path: 'inventory/transfers', roles: A, title: 'Stock Transfer', page: <StockTransferPage /> },
  { path: 'reports', roles: A, title: 'Reports', page: <ReportsPage /> },
  { path: 'expenses', roles: A, title: 'Expenses', page: <ExpensesPage /> },
  { path: 'payments-items', roles: A, title: 'Foods and drinks sold', page: <FoodsDrinksSoldPage /> },
  { path: 'tables', roles: A, title: 'Tables', page: <TablesPage /> },
  { path: 'payments', roles: AC, title: 'Payments', page: <PaymentsPage /> },
  { path: 'cashier/employees', roles: C, title: 'Waiter Tabs', page: <WaiterTabsPage /> },
  { path: 'cashier/select-waiter', roles: C, title: 'Add Order', page: <SelectWaiterPage /> },
  { path: 'cashier/create-order', roles: C, title: 'Create Order', page: <CreateOrderPage /> },
  { path: 'cashier/quick-order', roles: C, title: 'Quick Order (Beta)', page: <QuickOrderPage /> },
  { path: 'cashier/expenses', roles: C, title: 'Cashier Expenses', page: <CashierExpensesPage /> },
  { path: 'cashier/printer-settings', roles: C, title: 'Printer Settings', page: <PrinterSettings />, shiftFree: true },
  { path: 'cashier/receipt', roles: C, title: 'Preview receipt', page: <CashierReceiptPage /> },
  { path: 'cashier/items-sold', roles: C, title: 'Items Sold', page: <ItemsSoldPage /> },
  { path: 'cashier/shift', roles: C, title: 'Shift Report', page: <ShiftReportPage /> },
  { path: 'cashier/staff-meal', roles: C, title: 'Staff Meal', page: <StaffMealPage /> },
  { path: 'organizations', roles: A, title: 'Organizations', page: <OrganizationsPage /> },
  { path: 'organizations/orders', roles: AC, title: 'Organization Orders', page: <CashierOrganizationOrders /> },
  { path: 'organizations/place-order', roles: AC, title: 'Place Organization Order', page: <PlaceOrgOrder /> },
  { path: 'organizations/:id/create-order', roles: AC, title: 'Organization Order', page: <CreateOrgOrder /> },
  { path: 'organizations/:id/orders/:orderId/add-items', roles: AC, title: 'Add Items to Organization Order', page: <CreateOrgOrder /> },
  { path: 'organizations/:id', roles: A, title: 'Organization', page: <OrganizationDetail /> },
  { path: 'settings/payment-methods', roles: A, title: 'Payment Methods', page: <PaymentMethodsPage /> },
  { path: 'settings/roles', roles: A, title: 'Roles', page: <RoleManagementPage /> },
  { path: 'settings/data-management', roles: A, title: 'Settings', page: <SettingsPage /> },
  { path: 'settings/printer-settings', roles: A, title: 'Printer Settings', page: <PrinterSettings />, shiftFree: true },
  { path: 'settings/updates', roles: AC, title: 'App Updates', page: <AppUpdatesPage /> },
];

function DashboardIndex() {
  const { user } = useAuth();
  usePaintMark('dashboard');
  if (user?.role === 'admin') return <AdminHome />;
  if (user?.role === 'cashier') return <CashierHome />;
  return <p>Invalid user role</p>;
}

function routeElement(r: DashboardRoute): ReactNode {
  return r.roles ? <RoleGuard allowedRoles={r.roles}>{r.page}</RoleGuard> : r.page;
}

// Shift-free pages sit beside the shift gate, not inside it; every other page is behind it.
export function DashboardRoutes() {
  return (
    <DashboardLayout>
      <CashierShiftProvider>
        <Routes>
          {DASHBOARD_ROUTES.filter((r) => r.shiftFree).map((r) => (
            <Route key={r.path} path={r.path} element={routeElement(r)} />
          ))}
          <Route
            path="*"
            element={
              <CashierShiftGate>
                <Routes>
                  <Route index element={<DashboardIndex />} />
                  {DASHBOARD_ROUTES.filter((r) => !r.shiftFree).map((r) => (
                    <Route key={r.path} path={r.path} element={routeElement(r)} />
                  ))}
                  <Route path="*" element={<Navigate to="/dashboard" replace />} />
                </Routes>
              </CashierShiftGate>
            }
          />
        </Routes>
      </CashierShiftProvider>
    </DashboardLayout>
  );
}
