// The quick-order page for tests: a cashier signed in over a devcloud, with the order-entry kit
// (the demo menu stored, toasts collected, background pushes settled after each test).
import { render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { devcloudPerFile } from '../../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../../services/testing/opsLayer';
import { orderEntryPerTest } from './orderEntryPerTest';

export function quickOrderPerTest() {
  const cloud = devcloudPerFile();
  const layer = opsLayerPerTest(cloud, 'cashier');
  const kit = orderEntryPerTest(cloud);
  return { cloud, layer, kit };
}

export async function renderQuickOrderPage() {
  const { AuthProvider } = await import('../../../data/AuthProvider');
  const { createAuthSession } = await import('../../../data/authSession');
  const { QuickOrderPage } = await import('../QuickOrderPage');
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  render(
    <MemoryRouter initialEntries={['/dashboard/cashier/quick-order']}>
      <AuthProvider session={auth}>
        <QuickOrderPage />
      </AuthProvider>
    </MemoryRouter>,
  );
}
