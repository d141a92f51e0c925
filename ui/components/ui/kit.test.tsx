import { afterEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ThemeProvider } from 'next-themes';
import { Button } from './Button';
import { ConfirmDialog } from './ConfirmDialog';
import { Dialog, DialogContent, DialogTitle } from './Dialog';
import { DatePicker } from './DatePicker';
import { fromSelectValue, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SELECT_NONE_VALUE, toSelectValue } from './Select';
import { ThemeToggle } from './ThemeToggle';
import { OfflineNotice } from './OfflineNotice';
import { NumberInput, isPartialNumber } from './NumberInput';
import { Badge } from './Badge';
import { RadioGroup, RadioGroupItem } from './RadioGroup';
import { SearchInput } from './SearchInput';
import { ScrollEdges, hiddenEdges } from './ScrollEdges';

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
});

describe('Button', () => {
  it('with asChild keeps the link element and its target, with the button look', () => {
    render(
      <Button asChild variant="outline">
        <a href="/dashboard/orders">Orders</a>
      </Button>,
    );
    const link = screen.getByRole('link', { name: 'Orders' });
    expect(link.tagName).toBe('A');
    expect(link.getAttribute('href')).toBe('/dashboard/orders');
    expect(link.className).toContain('border-input');
    expect(screen.queryByRole('button')).toBeNull();
  });

  it("merges the caller's classes after its own, the caller winning a conflict", () => {
    render(<Button className="h-12 px-1">Go</Button>);
    const cls = screen.getByRole('button').className.split(' ');
    expect(cls).toContain('h-12');
    expect(cls).not.toContain('h-9');
    expect(cls).not.toContain('px-4');
  });

  it('forwards refs and unknown attributes', () => {
    let el: HTMLButtonElement | null = null;
    render(<Badge data-testid="b">x</Badge>);
    render(<Button ref={(r) => { el = r; }} data-kind="pay">Pay</Button>);
    expect(el).not.toBeNull();
    expect(el!.dataset.kind).toBe('pay');
    expect(screen.getByTestId('b').tagName).toBe('SPAN');
  });
});

function ControlledDialog({ showCloseButton, ignoreClose }: { showCloseButton: boolean; ignoreClose: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <Dialog open={open} onOpenChange={(o) => !ignoreClose && setOpen(o)}>
      <DialogContent showCloseButton={showCloseButton} aria-describedby={undefined}>
        <DialogTitle>Pay order</DialogTitle>
      </DialogContent>
    </Dialog>
  );
}

describe('DialogContent', () => {
  it.each([
    { showCloseButton: true, closeButton: 1 },
    { showCloseButton: false, closeButton: 0 },
  ])('close button shown: $showCloseButton; Escape still closes', ({ showCloseButton, closeButton }) => {
    render(<ControlledDialog showCloseButton={showCloseButton} ignoreClose={false} />);
    expect(screen.queryAllByRole('button', { name: 'Close' })).toHaveLength(closeButton);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays open when the caller ignores onOpenChange', () => {
    render(<ControlledDialog showCloseButton ignoreClose />);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});

describe('ConfirmDialog', () => {
  it.each([
    { busy: false, cancels: 1, buttonsOff: false },
    { busy: true, cancels: 0, buttonsOff: true },
  ])('busy: $busy — Escape cancels only when idle; the buttons are off while busy', ({ busy, cancels, buttonsOff }) => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(<ConfirmDialog open title="Remove printer" description="Remove it?" confirmLabel="Remove" busy={busy} onCancel={onCancel} onConfirm={onConfirm} />);
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Remove it?');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(cancels);
    const confirm = screen.getByRole('button', { name: 'Remove' }) as HTMLButtonElement;
    expect([confirm.disabled, (screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled]).toEqual([buttonsOff, buttonsOff]);
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(busy ? 0 : 1);
  });
});

describe('DatePicker', () => {
  it.each([
    { placeholder: undefined, shown: 'Pick a date' },
    { placeholder: 'Start date', shown: 'Start date' },
  ])('without a date shows $shown', ({ placeholder, shown }) => {
    render(<DatePicker date={null} onSelect={() => {}} placeholder={placeholder} />);
    expect(screen.getByRole('button').textContent).toBe(shown);
  });

  it('shows the date in the long format and opens a calendar that reports the picked day', () => {
    const onSelect = vi.fn();
    render(<DatePicker date={new Date(2026, 2, 3)} onSelect={onSelect} />);
    const trigger = screen.getByRole('button', { name: /March 3rd, 2026/ });
    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole('button', { name: /March 10th, 2026/ }));
    expect(onSelect).toHaveBeenCalledTimes(1);
    const picked = onSelect.mock.calls[0][0] as Date;
    expect([picked.getFullYear(), picked.getMonth(), picked.getDate()]).toEqual([2026, 2, 10]);
  });
});

describe('Select with the none value', () => {
  it.each([
    ['', SELECT_NONE_VALUE],
    [null, SELECT_NONE_VALUE],
    ['cash', 'cash'],
  ])('field %j is shown as %j', (field, shown) => {
    expect(toSelectValue(field)).toBe(shown);
  });

  it('a choice of the none item yields the empty text', () => {
    expect(fromSelectValue(SELECT_NONE_VALUE)).toBe('');
    expect(fromSelectValue('card')).toBe('card');
  });

  it('an empty field shows the none item as chosen', () => {
    render(
      <Select value={toSelectValue('')} onValueChange={() => {}}>
        <SelectTrigger aria-label="Method">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value={SELECT_NONE_VALUE}>No method</SelectItem>
          <SelectItem value="cash">Cash</SelectItem>
        </SelectContent>
      </Select>,
    );
    expect(screen.getByRole('combobox', { name: 'Method' }).textContent).toContain('No method');
  });
});

function setSystemDark(dark: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: dark && query.includes('dark'),
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
    addListener: () => {},
    removeListener: () => {},
    onchange: null,
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}

describe('ThemeToggle', () => {
  it.each([
    { stored: null, systemDark: true, title: 'Switch to dark mode', next: 'dark' },
    { stored: 'light', systemDark: false, title: 'Switch to dark mode', next: 'dark' },
    { stored: 'dark', systemDark: false, title: 'Switch to light mode', next: 'light' },
  ])('theme $stored (system dark: $systemDark) offers "$title"', ({ stored, systemDark, title, next }) => {
    setSystemDark(systemDark);
    if (stored) localStorage.setItem('theme', stored);
    render(
      <ThemeProvider attribute="class" defaultTheme="system" enableSystem>
        <ThemeToggle />
      </ThemeProvider>,
    );
    const button = screen.getByRole('button', { name: title });
    expect(button.querySelector(`[data-icon="${next === 'dark' ? 'moon' : 'sun'}"]`)).not.toBeNull();
    act(() => button.click());
    expect(localStorage.getItem('theme')).toBe(next);
  });
});

describe('OfflineNotice', () => {
  it.each([
    { prop: true, app: false, shown: false },
    { prop: false, app: true, shown: true },
    { prop: undefined, app: false, shown: true },
    { prop: undefined, app: true, shown: false },
  ])('online prop $prop, application online $app: shown $shown', ({ prop, app, shown }) => {
    (window as { isSyncOnline?: boolean }).isSyncOnline = app;
    render(<OfflineNotice online={prop} />);
    expect(screen.queryByText("You're offline") !== null).toBe(shown);
    if (shown) expect(screen.getByText(/Admin changes require an internet connection/)).toBeTruthy();
  });
});

function NumberHarness(props: { min?: number; max?: number; decimals?: number; clamp?: boolean; initial: number | null; seen: (number | null)[] }) {
  const [v, setV] = useState<number | null>(props.initial);
  return (
    <NumberInput
      aria-label="Quantity"
      value={v}
      min={props.min}
      max={props.max}
      decimals={props.decimals}
      clamp={props.clamp}
      onValueChange={(n) => {
        props.seen.push(n);
        setV(n);
      }}
    />
  );
}

describe('NumberInput', () => {
  it.each([
    ['12', 0, false, true],
    ['1.5', 0, false, false],
    ['1.55', 2, false, true],
    ['1.555', 2, false, false],
    ['-3', 0, false, false],
    ['-3', 0, true, true],
    ['1e5', 2, true, false],
    ['', 0, false, true],
  ])('typing %j (decimals %i, negatives %s) is accepted: %s', (text, decimals, neg, ok) => {
    expect(isPartialNumber(text, decimals, neg)).toBe(ok);
  });

  it('keeps the range: typing past the maximum settles on it when leaving the field', () => {
    const seen: (number | null)[] = [];
    render(<NumberHarness min={1} max={999} initial={1} seen={seen} />);
    const input = screen.getByRole('textbox', { name: 'Quantity' }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: '5000' } });
    fireEvent.blur(input);
    expect(input.value).toBe('999');
    expect(seen.at(-1)).toBe(999);
  });

  it.each([
    ['past the maximum', '99999999999', 99999999999],
    ['below the minimum', '0', 0],
    ['a negative number', '-3', -3],
  ])('with clamping off, a number %s stays as typed for the form to refuse', (_name, typed, value) => {
    const seen: (number | null)[] = [];
    render(<NumberHarness min={1} max={9999} clamp={false} initial={1} seen={seen} />);
    const input = screen.getByRole('textbox', { name: 'Quantity' }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.blur(input);
    expect(input.value).toBe(typed);
    expect(seen.at(-1)).toBe(value);
  });

  it('refuses letters without losing the number', () => {
    const seen: (number | null)[] = [];
    render(<NumberHarness initial={4} seen={seen} />);
    const input = screen.getByRole('textbox', { name: 'Quantity' }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: '4x' } });
    expect(input.value).toBe('4');
    expect(seen).toEqual([]);
  });

  it('steps within the range and disables the step that would leave it', () => {
    const seen: (number | null)[] = [];
    render(<NumberHarness min={0} max={2} initial={1} seen={seen} />);
    fireEvent.click(screen.getByRole('button', { name: 'Increase' }));
    expect(seen).toEqual([2]);
    expect((screen.getByRole('button', { name: 'Increase' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Decrease' }));
    fireEvent.click(screen.getByRole('button', { name: 'Decrease' }));
    expect(seen).toEqual([2, 1, 0]);
  });

  it('accepts a comma as the decimal point and rounds to the allowed digits', () => {
    const seen: (number | null)[] = [];
    render(<NumberHarness decimals={2} min={0} initial={null} seen={seen} />);
    const input = screen.getByRole('textbox', { name: 'Quantity' }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: '12,5' } });
    expect(seen.at(-1)).toBe(12.5);
    fireEvent.change(input, { target: { value: '' } });
    fireEvent.blur(input);
    expect(seen.at(-1)).toBeNull();
  });
});

describe('RadioGroup', () => {
  it('reports the chosen item, forwards refs, merges classes and disables every item with the group', () => {
    const seen: string[] = [];
    let item: HTMLButtonElement | null = null;
    const view = render(
      <RadioGroup aria-label="Payment method" value="cash" onValueChange={(v) => seen.push(v)}>
        <RadioGroupItem value="cash" aria-label="Cash" />
        <RadioGroupItem ref={(r) => { item = r; }} value="telebirr" variant="card" className="min-h-16 rounded-none" data-kind="row">
          <span>Telebirr</span>
        </RadioGroupItem>
      </RadioGroup>,
    );
    const [cash, telebirr] = screen.getAllByRole('radio');
    expect(cash.getAttribute('aria-checked')).toBe('true');
    expect(cash.className).toContain('rounded-full');
    expect(item).toBe(telebirr);
    expect(telebirr.dataset.kind).toBe('row');
    const cls = telebirr.className.split(' ');
    expect(cls).toEqual(expect.arrayContaining(['min-h-16', 'rounded-none']));
    expect(cls).not.toContain('min-h-12');
    expect(cls).not.toContain('rounded-lg');
    fireEvent.click(screen.getByRole('radio', { name: 'Telebirr' }));
    expect(seen).toEqual(['telebirr']);

    view.rerender(
      <RadioGroup aria-label="Payment method" value="cash" disabled onValueChange={(v) => seen.push(v)}>
        <RadioGroupItem value="cash" aria-label="Cash" />
        <RadioGroupItem value="telebirr" variant="card">Telebirr</RadioGroupItem>
      </RadioGroup>,
    );
    fireEvent.click(screen.getByRole('radio', { name: 'Telebirr' }));
    expect(seen).toEqual(['telebirr']);
    expect(screen.getAllByRole('radio').every((r) => (r as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe('SearchInput', () => {
  it('forwards refs and attributes to the field, the caller winning a class conflict, and sizes its box', () => {
    let field: HTMLInputElement | null = null;
    const typed: string[] = [];
    const view = render(
      <SearchInput ref={(r) => { field = r; }} aria-label="Search orders" className="h-9" containerClassName="flex-1" onChange={(e) => typed.push(e.target.value)} />,
    );
    const input = screen.getByRole('textbox', { name: 'Search orders' });
    expect(field).toBe(input);
    expect(input.className.split(' ')).toContain('h-9');
    expect(input.className.split(' ')).not.toContain('h-11');
    expect(input.parentElement!.className).toContain('flex-1');
    fireEvent.change(input, { target: { value: 'T4' } });
    expect(typed).toEqual(['T4']);
    view.unmount();
  });
});

describe('ScrollEdges', () => {
  it.each([
    ['everything fits', { scrollLeft: 0, scrollWidth: 500, clientWidth: 500 }, { start: false, end: false }],
    ['more after', { scrollLeft: 0, scrollWidth: 900, clientWidth: 500 }, { start: false, end: true }],
    ['more on both sides', { scrollLeft: 200, scrollWidth: 900, clientWidth: 500 }, { start: true, end: true }],
    ['scrolled to the end', { scrollLeft: 400, scrollWidth: 900, clientWidth: 500 }, { start: true, end: false }],
    ['a fraction short of the end (zoomed screen)', { scrollLeft: 399.5, scrollWidth: 900, clientWidth: 500 }, { start: true, end: false }],
  ])('hiddenEdges: %s', (_, box, edges) => {
    expect(hiddenEdges(box)).toEqual(edges);
  });

  // jsdom lays nothing out: the box's sizes are given as a browser would report them.
  function sized(el: HTMLElement, scrollWidth: number, clientWidth: number) {
    Object.defineProperty(el, 'scrollWidth', { configurable: true, value: scrollWidth });
    Object.defineProperty(el, 'clientWidth', { configurable: true, value: clientWidth });
  }

  it('marks the hidden edges and offers arrows there that scroll by most of a view', () => {
    const { container } = render(
      <ScrollEdges arrows data-testid="strip">
        <div>tabs</div>
      </ScrollEdges>,
    );
    const strip = screen.getByTestId('strip');
    const outer = container.firstElementChild as HTMLElement;
    expect(outer.hasAttribute('data-more-end')).toBe(false);
    expect(screen.queryByRole('button', { name: 'Scroll right' })).toBeNull();

    sized(strip, 900, 500);
    const scrollBy = vi.fn();
    strip.scrollBy = scrollBy as never;
    act(() => {
      window.dispatchEvent(new Event('resize'));
    });
    expect(outer.hasAttribute('data-more-end')).toBe(true);
    expect(outer.hasAttribute('data-more-start')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Scroll right' }));
    expect(scrollBy).toHaveBeenCalledWith({ left: 350, behavior: 'smooth' });

    strip.scrollLeft = 400;
    fireEvent.scroll(strip);
    expect(outer.hasAttribute('data-more-start')).toBe(true);
    expect(outer.hasAttribute('data-more-end')).toBe(false);
    expect(screen.queryByRole('button', { name: 'Scroll right' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Scroll left' }));
    expect(scrollBy).toHaveBeenLastCalledWith({ left: -350, behavior: 'smooth' });
  });
});
