// Renders the organizations page signed in as the layer's session user, for the page's tests.
import { render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import type { FreshCloudLayer } from '../../data/testing/cloudLayer';

export async function showOrganizationsPage(layer: Pick<FreshCloudLayer, 'authSession'>): Promise<void> {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { OrganizationsPage } = await import('./OrganizationsPage');
  const session = layer.authSession.createAuthSession(() => ({}) as never);
  render(
    <MemoryRouter>
      <AuthProvider session={session}>
        <OrganizationsPage />
      </AuthProvider>
    </MemoryRouter>,
  );
  await screen.findByRole('heading', { name: 'Organizations' });
}
