// @vitest-environment-options {"url": "http://127.0.0.1:47831/"}
// The ware picker and the return form over real SQLite and a devcloud: what they show, the
// counts they keep within bounds, the material events a save writes and the refusals' texts.
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

let toasts: string[];

beforeEach(async () => {
  const { notify } = await import('../../data/notify');
  toasts = [];
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
});

afterEach(async () => {
  cleanup();
  await t.materials.pushDeliveryMaterialEvents().catch(() => 0);
});

const svc = () => t.materials.deliveryMaterialsService;
const events = (orderId: string) =>
  t
    .local('deliveryMaterialEvents', 'order_id = ?', orderId)
    .sort((a, b) => Number(a.seq) - Number(b.seq))
    .map((e) => [e.item_name, e.kind, e.quantity, e.note]);

function hoursAgo(h: number): string {
  return new Date(Date.now() - h * 3_600_000).toISOString();
}

describe('the return form', () => {
  async function showReturn(orderId: string, sent: Record<string, number>, extra: Record<string, unknown> = {}) {
    const lines = await svc().setOrderMaterials(
      orderId,
      Object.entries(sent).map(([name, quantity]) => ({ inventory_item_id: `inv-${name.toLowerCase()}`, name, quantity })),
    );
    const { MaterialsReturnForm } = await import('./MaterialsReturnForm');
    const onSaved = vi.fn(async () => undefined);
    const order = { id: orderId, delivery: { courier_name: 'Dawit', status: 'delivered' }, delivery_materials: lines, ...extra };
    const view = render(<MaterialsReturnForm order={order} overdueHours={24} onSaved={onSaved} />);
    return { onSaved, lines, view, order, MaterialsReturnForm };
  }
  const value = (label: string) => within(screen.getByRole('group', { name: label })).getByTestId('counter-value').textContent;
  const saveButton = () => screen.getByRole('button', { name: 'Save return' });

  it('4 out, 3 back and 1 lost: the note field, nothing left out, "All materials back" and the events', async () => {
    const user = userEvent.setup();
    const { onSaved } = await showReturn('o-ret-1', { Bowl: 4 });
    expect(screen.getByText('4 items still with the customer · went with Dawit')).toBeTruthy();
    expect(screen.getByText('4 out')).toBeTruthy();
    expect(screen.queryByText(/logged as lost/)).toBeNull();
    await user.click(screen.getByRole('button', { name: 'More Bowl lost' }));
    expect([value('Bowl back'), value('Bowl lost')]).toEqual(['3', '1']);
    expect(screen.getByText('Nothing will be left out after this.')).toBeTruthy();
    const note = screen.getByLabelText('1 logged as lost · note (optional)');
    expect(note.getAttribute('placeholder')).toBe('e.g. broken at the office');
    await user.type(note, '  dropped on the stairs ');
    await user.click(saveButton());
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(toasts).toEqual(['ok: All materials back']);
    expect(events('o-ret-1')).toEqual([
      ['Bowl', 'sent', 4, null],
      ['Bowl', 'returned', 3, 'dropped on the stairs'],
      ['Bowl', 'lost', 1, 'dropped on the stairs'],
    ]);
  });

  it('lost raised to 2 with 4 back lowers back to 2; counts stay within what is out', async () => {
    const user = userEvent.setup();
    await showReturn('o-ret-2', { Bowl: 4 });
    expect(screen.getByRole('button', { name: 'More Bowl back' }).hasAttribute('disabled')).toBe(true);
    await user.click(screen.getByRole('button', { name: 'More Bowl lost' }));
    await user.click(screen.getByRole('button', { name: 'More Bowl lost' }));
    expect([value('Bowl back'), value('Bowl lost')]).toEqual(['2', '2']);
    // Back cannot rise past what is out beside the lost ones.
    expect(screen.getByRole('button', { name: 'More Bowl back' }).hasAttribute('disabled')).toBe(true);
    await user.click(screen.getByRole('button', { name: 'More Bowl lost' }));
    await user.click(screen.getByRole('button', { name: 'More Bowl lost' }));
    expect([value('Bowl back'), value('Bowl lost')]).toEqual(['0', '4']);
    expect(screen.getByRole('button', { name: 'More Bowl lost' }).hasAttribute('disabled')).toBe(true);
    await user.click(screen.getByRole('button', { name: 'Everything came back' }));
    expect([value('Bowl back'), value('Bowl lost')]).toEqual(['4', '0']);
  });

  it('all at 0 disables saving; part back saves "Saved · n still out" for the kept lines only', async () => {
    const user = userEvent.setup();
    const { onSaved } = await showReturn('o-ret-3', { Plate: 2, Bowl: 2 });
    for (let i = 0; i < 2; i++) {
      await user.click(screen.getByRole('button', { name: 'Fewer Plate back' }));
      await user.click(screen.getByRole('button', { name: 'Fewer Bowl back' }));
    }
    expect(screen.getByRole('button', { name: 'Fewer Plate back' }).hasAttribute('disabled')).toBe(true);
    expect(saveButton().hasAttribute('disabled')).toBe(true);
    expect(screen.getByText('4 will stay out, to bring back later.')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'More Bowl back' }));
    expect(saveButton().hasAttribute('disabled')).toBe(false);
    await user.click(saveButton());
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(toasts).toEqual(['ok: Saved · 3 still out']);
    expect(events('o-ret-3').filter(([, kind]) => kind !== 'sent')).toEqual([['Bowl', 'returned', 1, null]]);
  });

  it("shows the service's own refusal, keeps its counts and stays enabled", async () => {
    const user = userEvent.setup();
    const { onSaved, lines } = await showReturn('o-ret-4', { Bowl: 3 });
    // Another screen took two back meanwhile: this form still thinks 3 are out.
    await svc().recordReturn('o-ret-4', [{ material_id: lines[0].id, returned: 2 }]);
    await user.click(saveButton());
    await waitFor(() => expect(toasts).toEqual(['error: Only 1 Bowl still out on this order']));
    expect(onSaved).not.toHaveBeenCalled();
    expect(value('Bowl back')).toBe('3');
    expect(saveButton().hasAttribute('disabled')).toBe(false);
  });

  it('a reload that fails after the return is stored is not shown as a failed return', async () => {
    const user = userEvent.setup();
    const { onSaved } = await showReturn('o-ret-7', { Plate: 2 });
    onSaved.mockRejectedValueOnce(new Error('reload failed'));
    await user.click(saveButton());
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(saveButton().hasAttribute('disabled')).toBe(false));
    expect(toasts).toEqual(['ok: All materials back']);
    expect(events('o-ret-7').map(([, kind, q]) => `${kind} ${q}`)).toEqual(['sent 2', 'returned 2']);
  });

  it('a line no longer on the order is refused with its text', async () => {
    const user = userEvent.setup();
    const { MaterialsReturnForm } = await import('./MaterialsReturnForm');
    const stale = { id: 'o-ret-5', delivery: {}, delivery_materials: [{ id: 'gone', item_name: 'Plate', qty_out: 1, qty_sent: 1 }] };
    render(<MaterialsReturnForm order={stale} overdueHours={24} onSaved={vi.fn()} />);
    expect(screen.getByText('1 item still with the customer')).toBeTruthy();
    await user.click(saveButton());
    await waitFor(() => expect(toasts).toEqual(['error: That material line is no longer on this order']));
  });

  it('nothing out shows nothing; odd lines count as none; the form starts again when the lines change', async () => {
    const { MaterialsReturnForm } = await import('./MaterialsReturnForm');
    for (const materials of [undefined, 'x', [], [{ id: 'l', qty_out: 0 }], [{ qty_out: 2 }]]) {
      const { container, unmount } = render(<MaterialsReturnForm order={{ id: 'o', delivery_materials: materials }} overdueHours={24} onSaved={vi.fn()} />);
      expect(container.innerHTML).toBe('');
      unmount();
    }
    const user = userEvent.setup();
    const { view, order, lines, MaterialsReturnForm: Form } = await showReturn('o-ret-6', { Plate: 3 });
    await user.click(screen.getByRole('button', { name: 'Fewer Plate back' }));
    expect(value('Plate back')).toBe('2');
    const after = await svc().recordReturn('o-ret-6', [{ material_id: lines[0].id, returned: 1 }]);
    view.rerender(<Form order={{ ...order, delivery_materials: after }} overdueHours={24} onSaved={vi.fn()} />);
    expect(value('Plate back')).toBe('2');
    expect(screen.getByText('2 out')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'More Plate back' }).hasAttribute('disabled')).toBe(true);
  });

  it('an overdue line shows its age', async () => {
    const { MaterialsReturnForm } = await import('./MaterialsReturnForm');
    const at = (h: number) => [{ id: 'l1', item_name: 'Plate', qty_out: 1, sent_at: hoursAgo(h) }];
    const { rerender } = render(<MaterialsReturnForm order={{ id: 'o', delivery_materials: at(30) }} overdueHours={24} onSaved={vi.fn()} />);
    expect(screen.getByText('Overdue · 30 h').className).toContain('bg-amber-100');
    rerender(<MaterialsReturnForm order={{ id: 'o', delivery_materials: at(50) }} overdueHours={24} onSaved={vi.fn()} />);
    expect(screen.getByText('Overdue · 2 days').className).toContain('bg-red-100');
    rerender(<MaterialsReturnForm order={{ id: 'o', delivery_materials: at(3) }} overdueHours={24} onSaved={vi.fn()} />);
    expect(screen.queryByText(/Overdue/)).toBeNull();
  });
});

describe('the picker', () => {
  async function showPicker(orderId: string) {
    const { MaterialsPicker } = await import('./MaterialsPicker');
    const choice = await import('./materialsChoice');
    const lines = await svc().listOrderMaterials(orderId);
    const { config } = await svc().getConfig();
    const seen: Record<string, number>[] = [];
    function Harness() {
      const [draft, setDraft] = useState(() => choice.chosenFromLines(lines));
      return (
        <MaterialsPicker
          config={config!}
          materials={lines}
          draft={draft}
          onChange={(d) => {
            seen.push(d);
            setDraft(d);
          }}
        />
      );
    }
    render(<Harness />);
    return { lines, config: config!, seen, choice, last: () => seen[seen.length - 1] };
  }
  const chip = (text: string) => screen.getAllByTestId('material-chip').find((c) => c.textContent?.includes(text))!;

  it('a shelf count of 0 is not offered but kept as a chip; amber beyond what is there', async () => {
    const user = userEvent.setup();
    await svc().setOrderMaterials('o-pick-1', [{ inventory_item_id: 'inv-tray', name: 'Tray', quantity: 2 }]);
    await svc().pushDeliveryMaterialEvents();
    const { config } = await showPicker('o-pick-1');
    expect(config.items.find((i) => i.inventory_item_id === 'inv-tray')?.on_shelf).toBe(0);
    expect(screen.getByText('2 · Plates & bowls going with it')).toBeTruthy();
    expect(screen.getByText('From Delivery ware')).toBeTruthy();
    expect(chip('2 Tray').getAttribute('title')).toBe('0 left in Delivery ware');
    await user.click(screen.getByRole('button', { name: 'One more Tray' }));
    expect(chip('3 Tray').getAttribute('title')).toBe('Only 2 in Delivery ware');
    expect(chip('3 Tray').className).toContain('border-amber-500');
    await user.click(screen.getByRole('button', { name: 'Add plates or bowls' }));
    const search = screen.getByLabelText('Search delivery ware');
    await waitFor(() => expect(document.activeElement).toBe(search));
    expect(search.getAttribute('placeholder')).toBe('Search 2 kinds…');
    const offered = within(screen.getByRole('list', { name: 'Ware in Delivery ware' }))
      .getAllByRole('button')
      .map((b) => b.textContent);
    expect(offered.sort()).toEqual(['Bowl25 left', 'Plate40 left']);
  });

  it('not below what came back; search, Enter takes the first match; saving writes the events', async () => {
    const user = userEvent.setup();
    const sent = await svc().setOrderMaterials('o-pick-2', [{ inventory_item_id: 'inv-bowl', name: 'Bowl', quantity: 4 }]);
    await svc().recordReturn('o-pick-2', [{ material_id: sent[0].id, returned: 2 }]);
    const { lines, config, choice, last } = await showPicker('o-pick-2');
    await user.click(screen.getByRole('button', { name: 'One less Bowl' }));
    await user.click(screen.getByRole('button', { name: 'One less Bowl' }));
    expect(last()).toEqual({ 'inv-bowl': 2 });
    expect(screen.getByRole('button', { name: 'One less Bowl' }).hasAttribute('disabled')).toBe(true);

    await user.click(screen.getByRole('button', { name: 'Add plates or bowls' }));
    await user.type(screen.getByLabelText('Search delivery ware'), 'zzz');
    expect(screen.getByText('Nothing in Delivery ware matches “zzz”.')).toBeTruthy();
    await user.clear(screen.getByLabelText('Search delivery ware'));
    await user.type(screen.getByLabelText('Search delivery ware'), ' PLA {Enter}');
    expect(last()).toEqual({ 'inv-bowl': 2, 'inv-plate': 1 });
    expect(screen.queryByLabelText('Search delivery ware')).toBeNull();
    expect(choice.chosenChanged(last(), lines)).toBe(true);
    expect(choice.chosenSummary(last(), config, lines)).toEqual({ text: '2 Bowl, 1 Plate', count: 3 });

    await choice.saveChosen('o-pick-2', last(), config, lines);
    expect(events('o-pick-2')).toEqual([
      ['Bowl', 'sent', 4, null],
      ['Bowl', 'returned', 2, null],
      ['Bowl', 'sent', -2, null],
      ['Plate', 'sent', 1, null],
    ]);
    const now = await svc().listOrderMaterials('o-pick-2');
    expect(choice.chosenChanged(last(), now)).toBe(false);
  });

  it('saving below what came back is refused with the service text', async () => {
    const choice = await import('./materialsChoice');
    const sent = await svc().setOrderMaterials('o-pick-3', [{ inventory_item_id: 'inv-bowl', name: 'Bowl', quantity: 3 }]);
    const lines = await svc().recordReturn('o-pick-3', [{ material_id: sent[0].id, returned: 3 }]);
    const { config } = await svc().getConfig();
    await expect(choice.saveChosen('o-pick-3', { 'inv-bowl': 0 }, config, lines)).rejects.toThrow(
      'Some Bowl already came back or were logged lost. Use Return instead.',
    );
    expect(events('o-pick-3').map(([, kind, q]) => `${kind} ${q}`)).toEqual(['sent 3', 'returned 3']);
  });

  it('disabled: every button of the picker and of a counter is off', async () => {
    const { MaterialsPicker } = await import('./MaterialsPicker');
    const { MaterialCounter } = await import('./MaterialCounter');
    const config = { location: { name: 'Ware cupboard' }, items: [{ inventory_item_id: 'inv-plate', name: 'Plate', on_shelf: 5 }] };
    const materials = [{ id: 'l', inventory_item_id: 'inv-cup', item_name: 'Cup', qty_sent: 1, qty_returned: 0, qty_lost: 0 }];
    render(<MaterialsPicker config={config} materials={materials} draft={{ 'inv-cup': 1 }} onChange={vi.fn()} disabled />);
    render(<MaterialCounter value={1} min={0} max={3} label="Cup back" onChange={vi.fn()} disabled />);
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual(['One less Cup', 'One more Cup', 'Add plates or bowls', 'Fewer Cup back', 'More Cup back']);
    expect(buttons.every((b) => b.hasAttribute('disabled'))).toBe(true);
  });
});
