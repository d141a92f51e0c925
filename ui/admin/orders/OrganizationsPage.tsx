// The administrator's page of organizations (credit customers): the list, their orders, and the
// credit ledger's four panels in tabs. The ledger's state lives as long as the page.
import { Plus, RefreshCw } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { ScrollEdges } from '../../components/ui/ScrollEdges';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../components/ui/Tabs';
import { useAuth } from '../../data/AuthProvider';
import { OrganizationForm } from './OrganizationForm';
import { OrganizationOrders } from './OrganizationOrders';
import { OrganizationsTable } from './OrganizationsTable';
import { OrgPaymentsHistory } from './OrgPaymentsHistory';
import { OrgTopUpDialog } from './OrgTopUpDialog';
import { OrgTransactionDialog } from './OrgTransactionDialog';
import { OrgTransactionHistory } from './OrgTransactionHistory';
import { useOrganizations } from './useOrganizations';
import { useOrgTransactionForm } from './useOrgTransactionForm';

const TABS = [
  ['organizations', 'Organizations'],
  ['orders', 'Orders'],
  ['add-payment', 'Add Payment'],
  ['transactions', 'Record Transaction'],
  ['payment-list', 'Payment List'],
  ['transaction-history', 'Transaction History'],
] as const;

export function OrganizationsPage() {
  const { user } = useAuth();
  if (user?.role !== 'admin') {
    return (
      <div>
        <PageHeader title="Organizations" />
        <Card>
          <CardContent className="py-8 text-center text-muted-foreground">Admin access required.</CardContent>
        </Card>
      </div>
    );
  }
  return <OrganizationsWorkspace />;
}

function OrganizationsWorkspace() {
  const list = useOrganizations();
  const credit = useOrgTransactionForm();
  const { orgs, load } = list;
  return (
    <div>
      <PageHeader
        title="Organizations"
        description="Manage organizations and their credit balances."
        actions={
          <Button type="button" variant="outline" className="h-11" onClick={() => load()}>
            <RefreshCw className="size-4" aria-hidden />
            Refresh
          </Button>
        }
      />
      {/* The list still shows offline; every change and the ledger need the cloud. */}
      <OfflineNotice className="mb-4" />
      <Tabs defaultValue="organizations">
        <ScrollEdges arrows className="scrollbar-none -mx-1 px-1 pb-1">
          <TabsList className="h-auto">
            {TABS.map(([key, label]) => (
              <TabsTrigger
                key={key}
                value={key}
                className="min-h-11 px-4"
                // A tab chosen near an edge comes wholly into sight.
                onFocus={(e) => e.currentTarget.scrollIntoView?.({ block: 'nearest', inline: 'nearest' })}
              >
                {label}
              </TabsTrigger>
            ))}
          </TabsList>
        </ScrollEdges>
        <TabsContent value="organizations" className="space-y-4">
          <div className="flex justify-end">
            <Button type="button" className="h-11" onClick={list.openAdd}>
              <Plus className="size-4" aria-hidden />
              Add Organization
            </Button>
          </div>
          <OrganizationsTable orgs={orgs} loading={list.loading} onEdit={list.openEdit} onDeactivate={(o) => void list.handleDeactivate(o)} />
        </TabsContent>
        <TabsContent value="orders">
          <OrganizationOrders organizations={orgs} />
        </TabsContent>
        <TabsContent value="add-payment">
          <OrgTopUpDialog {...credit} orgs={orgs} onSubmit={() => void credit.handleAddPayment(load)} />
        </TabsContent>
        <TabsContent value="transactions">
          <OrgTransactionDialog {...credit} orgs={orgs} onSubmit={() => void credit.handleAddTransaction(load)} />
        </TabsContent>
        <TabsContent value="payment-list">
          <OrgPaymentsHistory
            orgs={orgs}
            selectedOrgId={credit.paymentListOrgId}
            setSelectedOrgId={credit.setPaymentListOrgId}
            payments={credit.paymentListData?.payments ?? []}
            transactions={credit.paymentListData?.transactions ?? []}
            loading={credit.paymentListLoading}
          />
        </TabsContent>
        <TabsContent value="transaction-history">
          <OrgTransactionHistory {...credit} orgs={orgs} />
        </TabsContent>
      </Tabs>
      <OrganizationForm
        open={list.dialogOpen}
        onOpenChange={list.setDialogOpen}
        selected={list.selected}
        form={list.form}
        setForm={list.setForm}
        errors={list.errors}
        setErrors={list.setErrors}
        saving={list.saving}
        onSubmit={() => void list.handleSubmit()}
      />
    </div>
  );
}
