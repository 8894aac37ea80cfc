import { describe, expect, it } from 'vitest';
import { fitZoom, stepZoom, wheelZoom, zoomLabel } from './zoom';

describe('fitted zoom', () => {
  const letter = { width: 612, height: 792 };
  const landscape = { width: 792, height: 612 };
  it.each([
    // mode, pages (pt), page area (px), zoom
    ['width', [letter], { width: 1200, height: 800 }, 1.35], // (1200 − 96) / 816 = 1.3529
    ['width', [letter], { width: 1600, height: 800 }, 1.84], // a wide window: the page grows with it
    ['width', [letter], { width: 700, height: 800 }, 0.74], // a narrow one: no longer cut off
    ['width', [letter], undefined, 1.1], // not laid out yet: (1000 − 96) / 816 = 1.1078
    ['width', [letter, landscape], { width: 1200, height: 800 }, 1.04], // the widest page fits: 1104 / 1056
    ['page', [letter], { width: 1200, height: 800 }, 0.71], // (800 − 48) / 1056 = 0.7121
    ['page', [letter], { width: 500, height: 2000 }, 0.49], // the width binds: 404 / 816
    ['page', [letter, landscape], { width: 1200, height: 800 }, 0.71], // the tallest and widest show whole
    ['width', [letter], { width: 50, height: 800 }, 0.25], // narrower than the margins: the smallest zoom
    ['width', [{ width: 50, height: 50 }], { width: 4000, height: 3000 }, 4], // a tiny page stops at the largest
    ['width', [], { width: 1200, height: 800 }, 1], // nothing to fit
    ['page', [{ width: 0, height: 0 }], { width: 0, height: 0 }, 1], // a degenerate page never gives NaN
  ] as const)('%s over %j in %j gives %s', (mode, pages, area, zoom) => {
    expect(fitZoom(mode, pages, area)).toBe(zoom);
  });

  it('never exceeds the exact fit, whatever the area', () => {
    for (let width = 200; width <= 3000; width += 37) {
      const zoom = fitZoom('width', [letter], { width, height: 900 });
      if (zoom > 0.25) expect(zoom * 816).toBeLessThanOrEqual(width - 96 + 1e-9);
      expect(Math.abs(zoom * 100 - Math.round(zoom * 100))).toBeLessThan(1e-9);
    }
  });
});

describe('zoom controls', () => {
  it.each([
    // zoom, wheel delta, result
    [1, -100, 1.1],
    [1, 100, 0.91],
    [1, 0, 0.91], // any turn that is not up zooms out
    [4, -100, 4], // stays at the top
    [3.8, -100, 4], // 4.18 clamped
    [0.25, 100, 0.25], // 0.23 clamped
    [1.35, -1, 1.49], // round(148.5) = 149: halves go up
  ])('Ctrl+wheel at %s with delta %s gives %s', (zoom, delta, result) => {
    expect(wheelZoom(zoom, delta)).toBe(result);
  });

  it.each([
    // zoom, direction, result
    [1, -1, 0.9],
    [1, 1, 1.1],
    [0.25, -1, 0.25], // round(1.5) / 10 = 0.2, clamped
    [0.3, -1, 0.25],
    [1.35, 1, 1.5], // round(14.5) = 15
    [1.35, -1, 1.3], // round(12.5) = 13
    [4, 1, 4],
    [3.95, 1, 4],
    [1.49, 1, 1.6],
  ])('the %s zoom stepped %s gives %s', (zoom, direction, result) => {
    expect(stepZoom(zoom, direction as -1 | 1)).toBe(result);
  });

  it.each([
    [1, '100%'],
    [1.35, '135%'],
    [0.91, '91%'],
    [1.125, '113%'], // 112.5: halves up
    [0.25, '25%'],
  ])('shows %s as %s', (zoom, label) => {
    expect(zoomLabel(zoom)).toBe(label);
  });
});
