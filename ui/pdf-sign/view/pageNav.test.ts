import { describe, expect, it } from 'vitest';
import { pageAt, pageForKey, typedPage } from './pageNav';

describe('the page under the centre', () => {
  // Pages 1000 px tall with 20 px gaps, the first at 24.
  const top = (i: number) => 24 + i * 1020;
  it.each([
    [0, 0], // above the first page
    [24, 0],
    [1043, 0], // in the gap after page 1: still page 1
    [1044, 1],
    [5 * 1020 + 24, 5],
    [1e9, 9], // below the last
  ])('the line at %s px is over page index %s', (y, index) => {
    expect(pageAt(10, top, y)).toBe(index);
  });

  it('probes a long document only logarithmically often', () => {
    let probes = 0;
    expect(pageAt(100_000, (i) => (probes++, i * 100), 4_321_050)).toBe(43210);
    expect(probes).toBeLessThanOrEqual(18);
  });

  it('answers 0 for a document with no pages laid out', () => {
    expect(pageAt(0, () => 0, 500)).toBe(0);
  });
});

describe('a typed page number', () => {
  it.each([
    ['3', 12, 3],
    [' 12 ', 12, 12],
    ['13', 12, null],
    ['0', 12, null],
    ['', 12, null],
    ['2.5', 12, null],
    ['-1', 12, null],
    ['1e1', 12, null],
    ['99999999999999999999', 12, null],
  ] as const)('%j in a %s-page document is %s', (text, count, page) => {
    expect(typedPage(text, count)).toBe(page);
  });
});

describe('page keys', () => {
  it.each([
    ['PageDown', 3, 4],
    ['PageDown', 9, 9],
    ['PageUp', 3, 2],
    ['PageUp', 0, 0],
    ['Home', 5, 0],
    ['End', 5, 9],
    ['ArrowDown', 5, null],
  ] as const)('%s from index %s goes to %s', (key, shown, to) => {
    expect(pageForKey(key, shown, 10)).toBe(to);
  });
});
