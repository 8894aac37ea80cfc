import { describe, expect, it } from 'vitest';
import { BASE_WIDTH, cropInk, INK_MARGIN, inkPaths, MAX_WIDTH, MIN_STEP, MIN_WIDTH, pressureWidth, samplesOf, smoothSegments, strokePaths, withSample, type Sample } from './ink';

const s = (x: number, y: number, width = 2): Sample => ({ x, y, width });

/** Points along a quadratic curve. */
function quad(from: readonly number[], c: readonly number[], to: readonly number[], t: number): [number, number] {
  const u = 1 - t;
  return [u * u * from[0]! + 2 * u * t * c[0]! + t * t * to[0]!, u * u * from[1]! + 2 * u * t * c[1]! + t * t * to[1]!];
}

describe('smoothing a stroke', () => {
  const zigzag = [s(0, 0), s(10, 20), s(20, 0), s(30, 20), s(40, 0)];

  it('runs a zig-zag through the midpoints of its samples, from the first sample to the last', () => {
    const segs = smoothSegments(zigzag);
    expect(segs.map((g) => [g.from, g.control, g.to])).toEqual([
      [[0, 0], null, [5, 10]],
      [[5, 10], [10, 20], [15, 10]],
      [[15, 10], [20, 0], [25, 10]],
      [[25, 10], [30, 20], [35, 10]],
      [[35, 10], null, [40, 0]],
    ]);
  });

  it('has no corner anywhere: each piece leaves in the direction the one before arrived', () => {
    const segs = smoothSegments(zigzag);
    const dir = (a: readonly number[], b: readonly number[]) => Math.atan2(b[1]! - a[1]!, b[0]! - a[0]!);
    for (let i = 1; i < segs.length; i++) {
      const before = segs[i - 1]!;
      const after = segs[i]!;
      const arriving = dir(before.control ?? before.from, before.to);
      const leaving = dir(after.from, after.control ?? after.to);
      expect(Math.abs(arriving - leaving)).toBeLessThan(1e-9);
    }
    // And the curve stays well inside the zig-zag's peaks (it rounds them off).
    const peak = segs[1]!;
    const [, y] = quad(peak.from, peak.control!, peak.to, 0.5);
    expect(y).toBe(15);
  });

  it.each([
    ['no samples', [], []],
    ['one sample: a dot', [s(3, 4, 5)], [{ from: [3, 4], control: null, to: [3, 4], width: 5 }]],
    ['two samples: a line in their mean width', [s(0, 0, 2), s(10, 0, 4)], [{ from: [0, 0], control: null, to: [10, 0], width: 3 }]],
  ])('%s', (_, samples, expected) => {
    expect(smoothSegments(samples)).toEqual(expected);
  });

  it('gives a mouse stroke one path, and a pen stroke a path per width', () => {
    expect(strokePaths(zigzag)).toEqual([{ d: 'M0 0 L5 10 Q10 20 15 10 Q20 0 25 10 Q30 20 35 10 L40 0', width: 2 }]);
    const pen = [s(0, 0, 1), s(10, 0, 1), s(20, 0, 3), s(30, 0, 3)];
    expect(strokePaths(pen).map((p) => p.width)).toEqual([1, 3]);
    // The second path starts where the first ended: the stroke stays whole.
    const [a, b] = strokePaths(pen);
    expect(b!.d.startsWith('M15 0')).toBe(true);
    expect(a!.d.endsWith('15 0')).toBe(true);
  });

  it('draws a tap as a line of no visible length, which round ends make a dot', () => {
    expect(strokePaths([s(3, 4)])).toEqual([{ d: 'M3 4 L3.01 4', width: 2 }]);
  });
});

describe('the pen', () => {
  it.each([
    // pointer, pressure, width
    ['mouse', 0.5, BASE_WIDTH],
    ['mouse', 1, BASE_WIDTH],
    ['touch', 0, BASE_WIDTH],
    ['touch', 1, BASE_WIDTH],
    ['pen', 0, BASE_WIDTH], // a pen that reports no pressure
    ['pen', 0.5, BASE_WIDTH],
    ['pen', 0.01, MIN_WIDTH],
    ['pen', 1, MAX_WIDTH],
    ['pen', 7, MAX_WIDTH],
    ['pen', Number.NaN, BASE_WIDTH],
  ])('%s at pressure %f draws %f wide', (pointer, pressure, width) => {
    // Widths come in steps of a tenth.
    expect(Math.abs(pressureWidth(pointer, pressure) - width)).toBeLessThanOrEqual(0.1);
  });

  it('draws wider the harder a pen presses, never outside its bounds', () => {
    const widths = [0.05, 0.2, 0.4, 0.6, 0.8, 1].map((p) => pressureWidth('pen', p));
    for (let i = 1; i < widths.length; i++) expect(widths[i]).toBeGreaterThan(widths[i - 1]!);
    for (const w of widths) {
      expect(w).toBeGreaterThanOrEqual(MIN_WIDTH - 0.05);
      expect(w).toBeLessThanOrEqual(MAX_WIDTH + 0.05);
    }
  });

  it('keeps a sample only once the pointer has moved', () => {
    const one = withSample([], s(0, 0));
    expect(withSample(one, s(MIN_STEP / 2, 0))).toBe(one);
    expect(withSample(one, s(MIN_STEP, 0))).toHaveLength(2);
  });
});

describe('a drawn signature cropped to its ink', () => {
  it('moves the strokes to start at the margin and sizes its box to the ink and pen', () => {
    const ink = cropInk([[s(100, 50, 2), s(300, 80, 2)], [s(150, 120, 4)]], '#1a3d8f')!;
    // Ink reaches 99..301 across and 49..122 down; the margin and a floor/ceil around that.
    expect(ink.w).toBe(Math.ceil(301 + INK_MARGIN) - Math.floor(99 - INK_MARGIN));
    expect(ink.h).toBe(Math.ceil(122 + INK_MARGIN) - Math.floor(49 - INK_MARGIN));
    expect(ink.color).toBe('#1a3d8f');
    expect(ink.strokes).toEqual([
      [5, 5, 2, 205, 35, 2],
      [55, 75, 4],
    ]);
    expect(samplesOf(ink.strokes[0]!)).toEqual([s(5, 5, 2), s(205, 35, 2)]);
  });

  it('is nothing when nothing was drawn', () => {
    expect(cropInk([], '#000000')).toBeNull();
    expect(cropInk([[]], '#000000')).toBeNull();
  });

  it('stays a few kilobytes for a long signature', () => {
    const stroke: Sample[] = [];
    for (let i = 0; i < 2000; i++) stroke.push(s(20 + (i % 560), 100 + 60 * Math.sin(i / 7), 2 + (i % 5) * 0.37));
    const ink = cropInk([stroke], '#000000')!;
    expect(JSON.stringify(ink).length).toBeLessThan(40_000);
    expect(inkPaths(ink).length).toBeGreaterThan(1);
  });
});
