// "Transaction History": one organization's service transactions, a page at a time from the cloud.
import { formatMoney } from '../../data/money';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { OrgPicker } from './OrgTopUpDialog';
import { type Row } from './orgRules';
import { localDateText, type TransactionPage } from './useOrgTransactionForm';

export interface OrgTransactionHistoryProps {
  orgs: Row[];
  historyOrgId: string;
  setHistoryOrgId: (id: string) => void;
  historyPage: number;
  setHistoryPage: (page: number) => void;
  historyLimit: number;
  historyLoading: boolean;
  historyData: TransactionPage | null;
}

const COLUMNS = 5;

function linked(t: Row): boolean {
  return t.payment_id !== undefined && t.payment_id !== null && t.payment_id !== '';
}

export function OrgTransactionHistory(p: OrgTransactionHistoryProps) {
  const data = p.historyData;
  const choose = (id: string) => {
    p.setHistoryOrgId(id);
    p.setHistoryPage(1);
  };
  return (
    <Card>
      <CardHeader>
        <CardTitle>Transaction History</CardTitle>
        <CardDescription>View all service transactions, a page at a time.</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        <div className="max-w-md">
          <OrgPicker id="history-org" orgs={p.orgs} value={p.historyOrgId} onChange={choose} />
        </div>
        {p.historyOrgId &&
          (p.historyLoading ? (
            <p className="text-sm text-muted-foreground">Loading...</p>
          ) : !data ? (
            <p className="text-sm text-muted-foreground">No data available.</p>
          ) : (
            <>
              <div className="overflow-x-auto rounded-lg border">
                <Table>
                  <TableHeader>
                    <TableRow>
                      <TableHead>Date</TableHead>
                      <TableHead>Services</TableHead>
                      <TableHead>Total</TableHead>
                      <TableHead>Linked Payment</TableHead>
                      <TableHead>Notes</TableHead>
                    </TableRow>
                  </TableHeader>
                  <TableBody>
                    {data.transactions.length === 0 ? (
                      <TableRow>
                        <TableCell colSpan={COLUMNS} className="py-8 text-center text-muted-foreground">
                          No transactions found.
                        </TableCell>
                      </TableRow>
                    ) : (
                      data.transactions.map((t, i) => (
                        <TableRow key={String(t.id ?? i)}>
                          <TableCell className="whitespace-nowrap">{localDateText(t.transaction_date)}</TableCell>
                          <TableCell>
                            {(Array.isArray(t.services) ? t.services : []).map((s: Row, j: number) => (
                              <div key={j}>{`${String(s?.description ?? '')} (${formatMoney(s?.cost)})`}</div>
                            ))}
                          </TableCell>
                          <TableCell className="whitespace-nowrap font-medium text-destructive tabular-nums">{`-${formatMoney(t.total_amount)}`}</TableCell>
                          <TableCell>
                            {linked(t) ? (
                              // A payment id is a long uuid: the badge keeps the column narrow and shows it whole on hover.
                              <Badge variant="outline" className="max-w-44" title={`Payment #${String(t.payment_id)}`}>
                                <span className="truncate">{`Payment #${String(t.payment_id)}`}</span>
                              </Badge>
                            ) : (
                              <span className="text-muted-foreground">Unlinked</span>
                            )}
                          </TableCell>
                          <TableCell>{typeof t.notes === 'string' && t.notes !== '' ? t.notes : '—'}</TableCell>
                        </TableRow>
                      ))
                    )}
                  </TableBody>
                </Table>
              </div>
              {data.totalPages > 1 && (
                <div className="flex flex-wrap items-center justify-between gap-2 text-sm">
                  <span className="text-muted-foreground">{`Page ${data.page} of ${data.totalPages} (${data.count} total)`}</span>
                  <div className="flex gap-2">
                    <Button type="button" variant="outline" className="h-11" disabled={data.page <= 1} onClick={() => p.setHistoryPage(Math.max(1, data.page - 1))}>
                      Previous
                    </Button>
                    <Button
                      type="button"
                      variant="outline"
                      className="h-11"
                      disabled={data.page >= data.totalPages}
                      onClick={() => p.setHistoryPage(Math.min(data.totalPages, data.page + 1))}
                    >
                      Next
                    </Button>
                  </div>
                </div>
              )}
            </>
          ))}
      </CardContent>
    </Card>
  );
}
