// The admin home over a real SQLite file (the till offline): a failed read of the figures shows
// its message and the retry, never zeros that read as a quiet day.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../../data/testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;

beforeEach(async () => {
  // recharts finds no size in the test DOM and says so
  for (const level of ['error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  layer.setOnline(false);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  layer?.dispose();
});

describe('AdminHome', () => {
  it('a failed read shows the message and "Try again" in place of the sales; the retry shows them', async () => {
    const now = new Date().toISOString();
    await layer.rows.bulkUpsertRows('orders', [{ id: 'o1', status: 'done', payment_status: 'paid', total_amount: 25.5, created_at: now, synced: 1 }]);
    await layer.rows.bulkUpsertRows('payments', [{ id: 'p1', order_id: 'o1', amount: 25.5, payment_method: 'telebirr', status: 'paid', paid_at: now, synced: 1 }]);
    const { services } = await import('../../data/serviceRegistry');
    const { REPORT_LOAD_FAILED } = await import('../reports/reportData');
    vi.spyOn(services.payments, 'refreshHistory').mockRejectedValueOnce(new Error('disk gone'));
    const { AdminHome } = await import('./AdminHome');
    render(
      <MemoryRouter>
        <AdminHome />
      </MemoryRouter>,
    );
    await screen.findByText(REPORT_LOAD_FAILED);
    const tile = (title: string) => within(screen.getByTestId('home-figures')).getByText(title).parentElement!;
    expect(tile("Today's sales").textContent).toBe("Today's sales—");
    expect(tile('Orders today').textContent).toBe('Orders today—');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await within(tile("Today's sales")).findByText('25.50 Birr');
    expect(tile('Orders today').textContent).toBe('Orders today1 0 open');
    expect(screen.queryByText(REPORT_LOAD_FAILED)).toBeNull();
  });
});
