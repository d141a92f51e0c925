import type { HTMLAttributes, ReactNode } from 'react';
import { mergeClassNames } from '../../data/classNames';
import { Card, CardContent } from './Card';

export type StatCardVariant = 'default' | 'success' | 'warning' | 'destructive' | 'info';

const VALUE_COLOURS: Record<StatCardVariant, string> = {
  default: 'text-foreground',
  success: 'text-success',
  warning: 'text-warning',
  destructive: 'text-destructive',
  info: 'text-info',
};

export interface StatCardProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  title: ReactNode;
  value: ReactNode;
  variant?: StatCardVariant;
  className?: string;
}

export function StatCard({ title, value, variant = 'default', className, ...rest }: StatCardProps) {
  return (
    <Card className={className} {...rest}>
      <CardContent className="space-y-1 p-4">
        <p className="text-sm text-muted-foreground">{title}</p>
        <p data-figure-value className={mergeClassNames('text-2xl font-bold', VALUE_COLOURS[variant])}>
          {value}
        </p>
      </CardContent>
    </Card>
  );
}
