import { describe, expect, it } from 'vitest';
import { pageImageScale } from './pageImages';

describe('pageImageScale', () => {
  it('renders ordinary pages at 200 pixels per inch', () => {
    for (const [w, h] of [
      [612, 792],
      [842, 595],
      [2384, 3370], // A0
    ] as const) {
      expect(pageImageScale(w, h)).toBe(200 / 72);
    }
  });

  it('renders a huge page coarser, within the raster bounds, whatever its shape', () => {
    for (const [w, h] of [
      [14400, 14400],
      [14400, 200],
      [3, 14400],
    ] as const) {
      const s = pageImageScale(w, h);
      expect(s).toBeLessThan(200 / 72);
      expect(Math.ceil(w * s) * Math.ceil(h * s)).toBeLessThanOrEqual(64_000_000 + Math.ceil(w * s) + Math.ceil(h * s) + 1);
      expect(Math.max(w, h) * s).toBeLessThanOrEqual(16_384);
    }
  });
});
