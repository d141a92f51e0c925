// Support's messages on screen, fed by show_message commands from a real devcloud's queue.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { openHarness, type Harness } from './testing/deviceControlHarness';
import { WAIT } from '../data/testing/wait';


const cloud = devcloudPerFile();
let h: Harness;

beforeEach(async () => {
  h = await openHarness(cloud);
});
afterEach(() => {
  cleanup();
  h.dispose();
});

async function mountHost() {
  const { SupportMessageHost } = await import('./SupportMessageHost');
  return render(<SupportMessageHost />);
}

async function refresh() {
  await act(async () => {
    await h.dc.refreshDeviceControl();
  });
}

const dialog = () => screen.queryByRole('dialog');

describe('support messages', () => {
  it('shows nothing without messages, then two messages one after the other', async () => {
    await mountHost();
    expect(dialog()).toBeNull();
    await cloud.queueCommand(h.deviceId, 'show_message', { message: 'Line one\nLine two' }, { id: 'm1', quiet: true });
    await cloud.queueCommand(h.deviceId, 'show_message', { title: 'Second', message: 'Again' }, { id: 'm2', quiet: true });
    await refresh();

    const first = await screen.findByRole('dialog');
    expect(within(first).getByRole('heading').textContent).toBe('Message from Kavrel support');
    // Line breaks kept.
    const body = within(first).getByText(/Line one/);
    expect(body.textContent).toBe('Line one\nLine two');
    expect(body.className).toContain('whitespace-pre-line');
    expect(first.querySelector('svg')).not.toBeNull();

    fireEvent.click(within(first).getByRole('button', { name: 'OK' }));
    const second = await screen.findByRole('dialog');
    expect(within(second).getByRole('heading').textContent).toBe('Second');
    expect(h.messages.getSupportMessages().map((m) => m.id)).toEqual(['m2']);

    // Closing it another way (Escape) dismisses it too.
    fireEvent.keyDown(second, { key: 'Escape' });
    await vi.waitFor(() => expect(dialog()).toBeNull(), WAIT);
    expect(h.messages.getSupportMessages()).toEqual([]);
  });

  it('an empty title stays empty; the close button dismisses', async () => {
    await mountHost();
    await cloud.queueCommand(h.deviceId, 'show_message', { title: '', message: 'No title here' }, { id: 'e1', quiet: true });
    await refresh();
    const d = await screen.findByRole('dialog');
    expect(within(d).getByRole('heading').textContent).toBe('');
    expect(within(d).getByText('No title here')).toBeTruthy();
    fireEvent.click(within(d).getByRole('button', { name: 'Close' }));
    await vi.waitFor(() => expect(dialog()).toBeNull(), WAIT);
  });

  it('dismissing removes every message with that id', async () => {
    await mountHost();
    act(() => {
      h.messages.addSupportMessage({ id: 'same', title: 'A', message: '1' });
      h.messages.addSupportMessage({ id: 'same', title: 'B', message: '2' });
      h.messages.addSupportMessage({ id: 'other', title: 'C', message: '3' });
    });
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'OK' }));
    expect(within(await screen.findByRole('dialog')).getByRole('heading').textContent).toBe('C');
  });
});
