import { Construction } from 'lucide-react';
import { EmptyState } from '../components/ui/EmptyState';
import { PageHeader } from '../components/ui/PageHeader';

// A screen whose page is not part of this build yet.
export function NotBuiltPage({ title }: { title: string }) {
  return (
    <div data-testid="not-built-page">
      <PageHeader title={title} />
      <EmptyState icon={<Construction />} title="Not built yet" description={`The ${title} screen is not part of this version of the till yet.`} />
    </div>
  );
}
