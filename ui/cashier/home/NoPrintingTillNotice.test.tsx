// The home's notice that no till prints the branch's tickets, over the print owner rule as this
// till sees it: its own switch and the printing tills it hears of.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { beginPrintRoleRound, notePrintRole, notePrintRoleRound, PRINTS_BRANCH_TICKETS_KEY, setOwnTill, setPrintOwnerClock } from '../../services/printOwner';
import { NoPrintingTillNotice } from './NoPrintingTillNotice';

// Every case a minute after the one before: what an earlier case heard is old by then.
let minutes = 0;
beforeEach(() => {
  minutes += 1;
  const at = Date.now() + minutes * 60_000;
  setPrintOwnerClock(() => at);
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  setPrintOwnerClock(null);
});

const notice = () => screen.queryByRole('alert', { name: 'No till prints tickets' });

describe('NoPrintingTillNotice', () => {
  it.each([
    { name: 'this till prints', switchOff: false, peerPrints: null, shown: false },
    { name: 'this till does not, and no other till is heard of', switchOff: true, peerPrints: null, shown: true },
    { name: 'this till does not, another that does not print is heard of', switchOff: true, peerPrints: false, shown: true },
    { name: 'this till does not, another that prints is heard of', switchOff: true, peerPrints: true, shown: false },
  ])('$name: shown $shown', ({ switchOff, peerPrints, shown }) => {
    if (switchOff) localStorage.setItem(PRINTS_BRANCH_TICKETS_KEY, '0');
    setOwnTill('till-self', () => 'A');
    if (peerPrints !== null) notePrintRole(`till-peer-${String(peerPrints)}`, peerPrints, 'B');
    notePrintRoleRound(beginPrintRoleRound());
    render(<NoPrintingTillNotice />);
    expect(notice() !== null).toBe(shown);
    if (shown) expect(notice()!.textContent).toMatch(/No till of this branch prints tickets.*This till prints the branch's tickets/);
  });

  it('goes away as soon as a printing till is heard of', () => {
    localStorage.setItem(PRINTS_BRANCH_TICKETS_KEY, '0');
    setOwnTill('till-self2', () => 'A');
    notePrintRoleRound(beginPrintRoleRound());
    render(<NoPrintingTillNotice />);
    expect(notice()).not.toBeNull();
    act(() => notePrintRole('till-later', true, 'C'));
    expect(notice()).toBeNull();
  });
});
