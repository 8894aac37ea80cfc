import { describe, expect, it } from 'vitest';
import { clamp, newId, round } from './num';

describe('clamp and round', () => {
  it.each([
    [5, 0, 10, 5],
    [-1, 0, 10, 0],
    [11, 0, 10, 10],
    [5, 10, 0, 10], // lo wins when hi < lo
  ])('clamp(%d, %d, %d) = %d', (v, lo, hi, want) => expect(clamp(v, lo, hi)).toBe(want));

  it.each([
    [2.5, 3],
    [-2.5, -2],
    [2.49, 2],
    [-2.51, -3],
  ])('round(%d) = %d', (v, want) => expect(round(v)).toBe(want));
});

describe('newId', () => {
  it('takes at most eight base-36 digits after "0."', () => {
    expect(newId(() => 0.123456789)).toBe((0.123456789).toString(36).slice(2, 10));
    expect(newId(() => 0.5)).toBe('i');
    expect(newId()).toMatch(/^[0-9a-z]{1,8}$/);
  });
});
