import { describe, expect, it } from 'vitest';
import { scrollToShow, tabTitle, tabWidth } from './tabStrip';

describe('scrolling the tab strip to a tab', () => {
  it.each([
    // scrollLeft, view width, tab left, tab width → new scrollLeft
    [0, 500, 100, 120, 0], // already shown
    [300, 500, 100, 120, 100], // left of the view: its start comes to the left edge
    [0, 500, 900, 120, 520], // right of the view: its end comes to the right edge
    [0, 500, 400, 120, 20], // cut at the right edge
    [0, 100, 300, 120, 300], // wider than the view: its start shows
  ])('from %i in %i px, a tab at %i, %i wide → %i', (scrollLeft, view, left, width, expected) => {
    expect(scrollToShow(scrollLeft, view, left, width)).toBe(expected);
  });
});

describe('the tab-width rule', () => {
  it.each([
    // room, tabs → width
    [1000, 2, 220], // few tabs: the most width
    [1000, 5, 198], // (1000 − 8) / 5
    [1000, 12, 120], // many: never under the least, the strip scrolls instead
    [0, 3, 120],
    [1000, 0, 220],
  ])('%i px shared by %i tabs → %i px each', (room, count, width) => {
    expect(tabWidth(room, count)).toBe(width);
  });

  it.each([
    ['Letter.pdf', 220, 'Letter.pdf'],
    ['Agreement-with-supplier-2026-final-amendment.pdf', 120, 'Agre…ment.pdf'],
    ['Agreement-with-supplier-2026-final-amendment.pdf', 200, 'Agreement-…al-amendment.pdf'],
    // Letters outside the basic plane are never cut in half.
    ['😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀.pdf', 120, '😀😀😀😀…😀😀😀😀.pdf'],
  ])('%s in %i px reads %s', (title, width, shown) => {
    const out = tabTitle(title, width);
    expect(out).toBe(shown);
    expect([...out].length).toBeLessThanOrEqual(Math.max(4, Math.floor((width - 38) / 6)));
  });
});
