import { describe, expect, it } from 'vitest';
import { scrollToShow } from './tabStrip';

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
