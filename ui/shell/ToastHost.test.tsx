// The app's toast host: where toasts sit, how long they stay whatever the pointer does, and that
// a burst of one kind is one toast.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import toast from 'react-hot-toast';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TOAST_CLEARANCE_VAR, useToastClearance } from '../components/toastClearance';
import { notify } from '../data/notify';
import { PAIRING_BURST_MS, showDevicePaired } from '../lan/bridge';
import { TOAST_DURATION_MS, ToastHost } from './ToastHost';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  act(() => toast.remove());
  cleanup();
  vi.useRealTimers();
  document.documentElement.style.removeProperty(TOAST_CLEARANCE_VAR);
});

const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const shown = () => screen.queryAllByRole('status').map((s) => s.textContent);

describe('the toast host', () => {
  it('sits at the bottom centre, above what a page keeps at the bottom, and lets taps through', () => {
    render(<ToastHost />);
    act(() => notify.success('Logged in successfully'));
    const slot = screen.getByTestId('toast');
    expect(slot.className).toContain('bottom-0');
    expect(slot.className).toContain('justify-center');
    expect(screen.getByTestId('toast-host').style.bottom).toBe(`calc(16px + var(${TOAST_CLEARANCE_VAR}, 0px))`);
    const bar = screen.getByRole('status').parentElement!;
    expect(bar.style.pointerEvents).toBe('none');
  });

  it.each([
    ['left alone', () => undefined],
    ['under a resting pointer', (el: HTMLElement) => { fireEvent.mouseEnter(el); fireEvent.mouseOver(el); }],
    ['under a pointer that leaves', (el: HTMLElement) => { fireEvent.mouseEnter(el); fireEvent.mouseLeave(el); }],
  ])('goes after its time %s', (_, pointer) => {
    render(<ToastHost />);
    act(() => notify.success('Order printed successfully'));
    pointer(screen.getByTestId('toast'));
    expect(shown()).toEqual(['Order printed successfully']);
    advance(TOAST_DURATION_MS - 100);
    expect(shown()).toEqual(['Order printed successfully']);
    // Its time up, it leaves; a moment later it is gone from the page.
    advance(200);
    advance(1_500);
    expect(shown()).toEqual([]);
  });

  it.each([
    ['the same success twice', () => [notify.success('Saved'), notify.success('Saved')], ['Saved']],
    ['the same error three times', () => [1, 2, 3].map(() => notify.error('Sync failed')), ['Sync failed']],
    ['two different messages', () => [notify.success('Saved'), notify.error('Sync failed')], ['Sync failed', 'Saved']],
    ['one id with a newer text', () => [notify.message('1 left', { id: 'k' }), notify.message('2 left', { id: 'k' })], ['2 left']],
  ])('shows %s as one toast per message', (_, show, want) => {
    render(<ToastHost />);
    act(() => void show());
    expect(shown()).toEqual(want);
  });

  it('shows ten phones pairing within a minute as one toast with their count', () => {
    render(<ToastHost />);
    const start = Date.now();
    act(() => {
      for (let i = 0; i < 10; i++) showDevicePaired({ name: `Phone ${i}`, by: 'Sara', new: true }, start + i * (PAIRING_BURST_MS / 20));
    });
    expect(shown()).toEqual([
      '10 waiter phones paired in the last minute, the latest Phone 9 (Sara). You can remove them in Printer Settings → Waiter phones.',
    ]);
  });

  it('draws the icon a caller gives in place of the kind mark', () => {
    render(<ToastHost />);
    act(() => notify.success('Order printed successfully', { icon: <svg data-testid="given-icon" /> }));
    expect(screen.getByTestId('toast').querySelector('[data-testid="given-icon"]')).toBeTruthy();
  });
});

function BottomButton({ top, active = true, left = 0, width = 0 }: { top: number; active?: boolean; left?: number; width?: number }) {
  const ref = useRef<HTMLButtonElement>(null);
  useToastClearance(ref, active);
  return (
    <button ref={(el) => {
      ref.current = el;
      if (el) el.getBoundingClientRect = () => ({ top, height: 56, bottom: top + 56, left, right: left + width, width, x: left, y: top, toJSON: () => ({}) });
    }}>
      View Order
    </button>
  );
}

describe('toast clearance', () => {
  it('raises the toasts above a bottom button while it is on screen', () => {
    const view = render(<BottomButton top={window.innerHeight - 72} />);
    expect(document.documentElement.style.getPropertyValue(TOAST_CLEARANCE_VAR)).toBe('72px');
    view.unmount();
    expect(document.documentElement.style.getPropertyValue(TOAST_CLEARANCE_VAR)).toBe('');
  });

  it.each([
    [true, '120px'],
    [false, ''],
  ])('counts a bar shown %s', (active, want) => {
    const view = render(<BottomButton top={window.innerHeight - 120} active={false} />);
    view.rerender(<BottomButton top={window.innerHeight - 120} active={active} />);
    expect(document.documentElement.style.getPropertyValue(TOAST_CLEARANCE_VAR)).toBe(want);
  });

  // The window is 1024 px wide here: the toasts' band is the middle 380 px.
  it.each([
    ['in the middle', 400, 200, '72px'],
    ['reaching into the band from the right', 629, 358, '72px'],
    ['at the right edge, beside the band', 920, 80, ''],
    ['at the left edge, beside the band', 10, 80, ''],
  ])('a bottom button %s', (_where, left, width, want) => {
    window.innerWidth = 1024;
    const view = render(<BottomButton top={window.innerHeight - 72} left={left} width={width} />);
    expect(document.documentElement.style.getPropertyValue(TOAST_CLEARANCE_VAR)).toBe(want);
    view.unmount();
  });
});
