// The frame of the stock list pages: a pinned actions column whose buttons keep their names.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Pencil } from 'lucide-react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TableCell, TableRow } from '../../components/ui/Table';
import { ListPage, PINNED_ACTIONS, RowButton, RowButtons } from './stockShared';

afterEach(cleanup);

function page(pinActions: boolean, compact: boolean, onEdit = vi.fn()) {
  render(
    <ListPage title="Items" description="" canAdd={false} onAdd={vi.fn()} notice={null} empty={null} tableLabel="Items" heads={['Item', 'Total', 'Actions']} pinActions={pinActions}>
      <TableRow>
        <TableCell>Flour</TableCell>
        <TableCell>5 kg</TableCell>
        <TableCell className={pinActions ? PINNED_ACTIONS : undefined}>
          <RowButton label="Adjust" name="Flour" icon={<Pencil aria-hidden />} compact={compact} disabled={false} onClick={vi.fn()} />
          <RowButtons name="Flour" compact={compact} disabled={false} onEdit={onEdit} onDeactivate={vi.fn()} />
        </TableCell>
      </TableRow>
    </ListPage>,
  );
  return onEdit;
}

const sticky = (el: HTMLElement) => el.className.split(' ').includes('sticky');

describe('ListPage and its row buttons', () => {
  it.each([
    ['pinned, compact', true, true],
    ['not pinned, full labels', false, false],
  ])('%s', (_, pinActions, compact) => {
    const onEdit = page(pinActions, compact);
    const heads = screen.getAllByRole('columnheader');
    expect(heads.map(sticky)).toEqual([false, false, pinActions]);
    const row = screen.getAllByRole('row')[1];
    expect(within(row).getAllByRole('cell').map(sticky)).toEqual([false, false, pinActions]);
    // Compact buttons show only their icon below wide screens; each keeps its name and a tooltip.
    for (const label of ['Adjust', 'Edit', 'Deactivate']) {
      const button = within(row).getByRole('button', { name: `${label} Flour` });
      expect(button.getAttribute('title')).toBe(compact ? label : null);
      expect(within(button).getByText(label).className.includes('max-xl:sr-only')).toBe(compact);
    }
    fireEvent.click(within(row).getByRole('button', { name: 'Edit Flour' }));
    expect(onEdit).toHaveBeenCalledTimes(1);
  });
});
