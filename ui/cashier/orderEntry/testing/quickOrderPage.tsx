// The quick-order page for tests: a cashier signed in over a devcloud with its demo menu stored,
// toasts collected, and the background pushes settled after each test.
import { cleanup, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, vi } from 'vitest';
import { devcloudPerFile } from '../../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../../services/testing/opsLayer';

export function quickOrderPerTest() {
  const cloud = devcloudPerFile();
  const layer = opsLayerPerTest(cloud, 'cashier');
  const toasts: string[] = [];
  let common: typeof import('../../../services/orderCommon') | null = null;
  beforeEach(async () => {
    const { notify } = await import('../../../data/notify');
    const { services } = await import('../../../data/serviceRegistry');
    common = await import('../../../services/orderCommon');
    toasts.length = 0;
    vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
    vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
    await services.menu.getCafeMenu(true);
  });
  afterEach(async () => {
    cleanup();
    await common?.settleBackgroundWork();
  });
  return { cloud, layer, toasts, settle: () => common!.settleBackgroundWork() };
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
