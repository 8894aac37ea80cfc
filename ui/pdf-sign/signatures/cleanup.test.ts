import { describe, expect, it } from 'vitest';
import {
  checkPixelCount,
  inkBounds,
  makePaperTransparent,
  MAX_SOURCE_PIXELS,
  paperThreshold,
  pdfRenderScale,
  rampAlpha,
  resultPlan,
} from './cleanup';

/** A width × height picture of one grey level, fully opaque. */
function flat(width: number, height: number, level: number, alpha = 255): Uint8ClampedArray {
  const px = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < px.length; i += 4) {
    px[i] = level;
    px[i + 1] = level;
    px[i + 2] = level;
    px[i + 3] = alpha;
  }
  return px;
}

function setPixel(px: Uint8ClampedArray, width: number, x: number, y: number, rgba: [number, number, number, number]): void {
  px.set(rgba, (y * width + x) * 4);
}

describe('paperThreshold', () => {
  it('is 20 under the paper when the ink covers under half of the picture', () => {
    const px = flat(100, 10, 250);
    // 40% ink, darker than the paper.
    for (let y = 0; y < 4; y++) for (let x = 0; x < 100; x++) setPixel(px, 100, x, y, [20, 30, 40, 255]);
    expect(paperThreshold(px)).toBe(230);
  });

  it('keeps within [120, 235]', () => {
    expect(paperThreshold(flat(40, 40, 100))).toBe(120);
    expect(paperThreshold(flat(40, 40, 255))).toBe(235);
  });

  it('takes the darkest channel, and only opaque pixels among every 4th', () => {
    // A reddish paper: min(R, G, B) is its blue.
    const px = flat(40, 40, 0);
    for (let i = 0; i < px.length; i += 4) px.set([255, 240, 200, 255], i);
    expect(paperThreshold(px)).toBe(180);
    // Black pixels that are not among the sampled ones, or not opaque enough, don't count.
    const sampled = flat(40, 40, 250);
    for (let p = 0; p < 1600; p++) if (p % 4 !== 0) sampled.set([0, 0, 0, 255], p * 4);
    sampled.set([0, 0, 0, 127], 0);
    expect(paperThreshold(sampled)).toBe(230);
  });

  it('is 235 when no pixel is opaque', () => {
    expect(paperThreshold(flat(20, 20, 0, 127))).toBe(235);
    expect(paperThreshold(new Uint8ClampedArray(0))).toBe(235);
  });
});

describe('makePaperTransparent', () => {
  it.each([
    [255, 0],
    [230, 0],
    [229, 5],
    [205, 128],
    [200, 153],
    [181, 250],
    [180, 255],
    [0, 255],
  ])('under threshold 230, level %d gets alpha %d', (level, alpha) => {
    expect(rampAlpha(level, 230)).toBe(alpha);
    const px = flat(1, 1, level);
    makePaperTransparent(px, 230);
    expect(px[3]).toBe(alpha);
  });

  it('leaves paper of level 100 under threshold 120 at alpha 102', () => {
    const px = flat(2, 2, 100);
    makePaperTransparent(px, 120);
    expect([...px.filter((_, i) => i % 4 === 3)]).toEqual([102, 102, 102, 102]);
  });

  it('never makes a pixel more opaque, and leaves colours alone', () => {
    const px = new Uint8ClampedArray([10, 20, 30, 128, 200, 210, 220, 100, 250, 250, 250, 128]);
    makePaperTransparent(px, 230);
    expect([...px]).toEqual([10, 20, 30, 128, 200, 210, 220, 100, 250, 250, 250, 0]);
  });
});

describe('inkBounds', () => {
  it('finds the smallest box of pixels with alpha over 8', () => {
    const px = flat(10, 8, 0, 0);
    setPixel(px, 10, 3, 2, [0, 0, 0, 9]);
    setPixel(px, 10, 7, 5, [0, 0, 0, 255]);
    setPixel(px, 10, 1, 4, [0, 0, 0, 200]);
    setPixel(px, 10, 9, 7, [0, 0, 0, 8]); // too faint to count
    expect(inkBounds(px, 10, 8)).toEqual({ x: 1, y: 2, width: 7, height: 4 });
  });

  it('reaches the picture edges, and is null without ink', () => {
    const px = flat(5, 3, 0, 0);
    setPixel(px, 5, 0, 0, [0, 0, 0, 255]);
    setPixel(px, 5, 4, 2, [0, 0, 0, 255]);
    expect(inkBounds(px, 5, 3)).toEqual({ x: 0, y: 0, width: 5, height: 3 });
    expect(inkBounds(flat(5, 3, 0, 8), 5, 3)).toBeNull();
  });
});

describe('resultPlan', () => {
  it('scales ink 2000 × 400 to 1400 × 284 and keeps 500 × 200 at 508 × 208', () => {
    expect(resultPlan({ x: 500, y: 300, width: 2000, height: 400 })).toEqual({
      from: { x: 496, y: 296, width: 2008, height: 408 },
      width: 1400,
      height: 284,
    });
    expect(resultPlan({ x: 0, y: 0, width: 500, height: 200 })).toEqual({ from: { x: -4, y: -4, width: 508, height: 208 }, width: 508, height: 208 });
  });

  it('keeps a very wide hairline at least a pixel high', () => {
    expect(resultPlan({ x: 0, y: 0, width: 100_000, height: 1 }).height).toBe(1);
  });
});

describe('pdfRenderScale', () => {
  it('renders 2400 pixels wide, or at 6 under 400 points', () => {
    expect(pdfRenderScale(612, 792)).toBeCloseTo(3.92, 2);
    expect(pdfRenderScale(612, 792)).toBe(2400 / 612);
    expect(pdfRenderScale(300, 200)).toBe(6);
    expect(pdfRenderScale(400, 400)).toBe(6);
  });

  it('lowers the scale of a very tall page to stay within the pixel budget', () => {
    const scale = pdfRenderScale(100, 14_400);
    expect(scale).toBeLessThan(6);
    expect(Math.ceil(100 * scale) * Math.ceil(14_400 * scale)).toBeLessThanOrEqual(MAX_SOURCE_PIXELS);
  });

  it('refuses a page without a size', () => {
    expect(() => pdfRenderScale(0, 100)).toThrow(/no size/);
    expect(() => pdfRenderScale(Number.NaN, 100)).toThrow(/no size/);
  });
});

describe('checkPixelCount', () => {
  it('lets a 12-megapixel photo through and refuses one above the budget with its size', () => {
    expect(() => checkPixelCount(4000, 3000)).not.toThrow();
    expect(() => checkPixelCount(8000, 6000)).not.toThrow();
    expect(() => checkPixelCount(30_000, 30_000)).toThrow('This picture is too large to clean up (30000 × 30000 pixels).');
  });
});
