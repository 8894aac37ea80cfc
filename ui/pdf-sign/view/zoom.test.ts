import { describe, expect, it } from 'vitest';
import { fitZoom, stepZoom, wheelZoom, zoomLabel } from './zoom';

describe('fitted zoom', () => {
  it.each([
    // page width (pt), page area width, zoom
    [612, 1200, 1.35], // floor(1104 / 816 × 20) / 20
    [612, undefined, 1.1], // not laid out yet: 1000 − 96 = 904 → floor(22.15) / 20
    [612, 0, 0.5], // a hidden tab measures 0
    [612, 300, 0.5], // too narrow: clamped up
    [612, 4000, 1.5], // very wide: clamped down
    [595, 1000, 1.1], // A4: 904 / 793.33 × 20 = 22.79
    [842, 1600, 1.3], // A4 landscape: 1504 / 1122.67 × 20 = 26.79
    [0, 0, 0.5], // a degenerate page never gives NaN
  ])('a %s pt page in an area %s px wide fits at %s', (width, area, zoom) => {
    expect(fitZoom(width, area)).toBe(zoom);
  });

  it('is always a multiple of 0.05 within [0.5, 1.5]', () => {
    for (let area = 0; area <= 3000; area += 37) {
      const zoom = fitZoom(612, area);
      expect(zoom).toBeGreaterThanOrEqual(0.5);
      expect(zoom).toBeLessThanOrEqual(1.5);
      expect(Math.abs(zoom * 20 - Math.round(zoom * 20))).toBeLessThan(1e-9);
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
