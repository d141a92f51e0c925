import { describe, expect, it } from 'vitest';
import { centsOf, formatCents, formatMoney, parseMoney, sumBirr } from './money';

describe('parseMoney', () => {
  it.each([
    ['12,50', 1250],
    ['12.50', 1250],
    ['1,250', 125000],
    ['1,250.5', 125050],
    ['12,5', 1250],
    [' 7 ', 700],
    ['0.05', 5],
    ['1,000,000.99', 100000099],
    ['250', 25000],
  ])('reads %j as %i cents', (text, cents) => {
    expect(parseMoney(text)).toEqual({ ok: true, cents, birr: cents / 100 });
  });

  it.each(['1.250,50', '-3', '1e3', '', '٣', '12.505', '1,25,0', '12,', '.5', 'abc', '1 250', '12,500,5'])('refuses %j with the expected form', (text) => {
    const r = parseMoney(text);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(/1,250\.50|amount/);
  });

  it('refuses zero unless allowed', () => {
    expect(parseMoney('0').ok).toBe(false);
    expect(parseMoney('0,00', { allowZero: true })).toEqual({ ok: true, cents: 0, birr: 0 });
  });
});

describe('amounts in cents', () => {
  it('adds stored amounts without float drift and reads junk as 0', () => {
    expect(sumBirr([0.1, 0.2, '0.3', null, 'x', 1.005])).toBe(1.61);
    expect(centsOf('12.345')).toBe(1235);
    expect(centsOf(-0.001)).toBe(0);
  });

  it('formats two decimals with the currency word', () => {
    expect(formatMoney(1234.5)).toBe('1,234.50 Birr');
    expect(formatMoney('-85.5', { unit: 'ETB' })).toBe('-85.50 ETB');
    expect(formatCents(5, { unit: '' })).toBe('0.05');
    expect(formatMoney(undefined)).toBe('0.00 Birr');
  });
});
