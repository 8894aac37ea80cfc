import { describe, expect, it } from 'vitest';
import {
  bitmapSize,
  boxSize,
  keptBytesBound,
  KEEP_MARGIN_PX,
  PIXEL_BUDGET,
  RENDER_MARGIN_PX,
  renderResolution,
  toPagePoint,
} from './pageGeometry';

const PX_PER_PT = 96 / 72;

describe('renderResolution', () => {
  it.each([
    // w1, h1, zoom, pixel ratio, expected r
    ['2000-point square at zoom 4 is capped to 2', 2000, 2000, 4, 1, 2],
    ['A4 at zoom 1 on ratio 1 is uncapped', 595, 842, 1, 1, PX_PER_PT],
    ['A4 at zoom 1 on ratio 2 is uncapped', 595, 842, 1, 2, 2 * PX_PER_PT],
    ['A4 at zoom 4 on ratio 1 (r 5.33) is uncapped', 595, 842, 4, 1, 4 * PX_PER_PT],
    ['A4 at zoom 4 on ratio 2 (r 10.67) is capped', 595, 842, 4, 2, Math.sqrt(PIXEL_BUDGET / (595 * 842))],
    ['an empty page is left alone', 0, 842, 1, 1, PX_PER_PT],
  ])('%s', (_, w1, h1, zoom, ratio, want) => {
    expect(renderResolution(w1, h1, zoom * PX_PER_PT, ratio)).toBeCloseTo(want, 9);
  });

  it('caps A4 exactly where r passes about 5.65', () => {
    const limit = Math.sqrt(PIXEL_BUDGET / (595 * 842));
    expect(limit).toBeCloseTo(5.65, 2);
    expect(renderResolution(595, 842, limit - 0.01, 1)).toBeCloseTo(limit - 0.01, 9);
    expect(renderResolution(595, 842, limit + 0.01, 1)).toBeCloseTo(limit, 9);
  });

  it('never lets a bitmap exceed the budget', () => {
    for (const [w1, h1] of [[2000, 2000], [595, 842], [14400, 14400], [200, 14400], [3, 5]] as const) {
      for (const zoom of [0.25, 1, 1.5, 4]) {
        for (const ratio of [1, 1.25, 2, 3]) {
          const r = renderResolution(w1, h1, zoom * PX_PER_PT, ratio);
          const area = w1 * r * (h1 * r);
          expect(area).toBeLessThanOrEqual(PIXEL_BUDGET * (1 + 1e-12));
        }
      }
    }
  });
});

describe('sizes', () => {
  it('2000 × 2000 points at zoom 4: a 4000-pixel bitmap stretched over a 10,667-pixel box', () => {
    const scale = 4 * PX_PER_PT;
    const r = renderResolution(2000, 2000, scale, 1);
    expect(bitmapSize(2000 * r, 2000 * r)).toEqual({ width: 4000, height: 4000 });
    expect(Math.round(boxSize(2000, 2000, scale).width)).toBe(10667);
  });

  it('rounds bitmap sizes up so the whole page fits', () => {
    expect(bitmapSize(793.7, 1122.0000001)).toEqual({ width: 794, height: 1123 });
    expect(bitmapSize(816, 1056)).toEqual({ width: 816, height: 1056 });
  });
});

describe('toPagePoint', () => {
  it.each([
    [100, 200, { left: 100, top: 200 }, 2, { x: 0, y: 0 }],
    [300, 260, { left: 100, top: 200 }, 2, { x: 100, y: 30 }],
    [50, 150, { left: 100, top: 200 }, 1, { x: -50, y: -50 }],
    [172, 296, { left: 40, top: -100.5 }, PX_PER_PT * 1.35, { x: 132 / (PX_PER_PT * 1.35), y: 396.5 / (PX_PER_PT * 1.35) }],
  ])('(%d, %d) over a box at %j, scale %d → %j', (cx, cy, box, scale, want) => {
    const p = toPagePoint(cx, cy, box, scale);
    expect(p.x).toBeCloseTo(want.x, 9);
    expect(p.y).toBeCloseTo(want.y, 9);
  });
});

describe('keeping bitmaps', () => {
  it('keeps a band wider than the render band', () => {
    expect(KEEP_MARGIN_PX).toBeGreaterThan(RENDER_MARGIN_PX);
  });

  it('bounds kept memory by the band, not by the page count', () => {
    // A4 at the fitted zoom 1.35 in an 880-pixel window, pages 20 px apart.
    const a4 = keptBytesBound(880, 595, 842, 1.35 * PX_PER_PT, 1, 20);
    expect(a4).toBeLessThan(64 * 1024 * 1024);
    // The worst case is a few capped bitmaps.
    const huge = keptBytesBound(880, 2000, 2000, 4 * PX_PER_PT, 2, 20);
    expect(huge).toBeLessThanOrEqual(4 * PIXEL_BUDGET * 4);
  });
});
