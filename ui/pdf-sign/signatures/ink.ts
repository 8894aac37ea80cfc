// Ink drawn with a mouse, a pen or a finger, as pure arithmetic over the sampled points: how
// wide the pen draws for its pressure, which samples are kept, the smooth curve through them,
// and the drawn signature cropped to its ink. The pad draws these curves on its canvas, the
// page shows them as SVG and saving writes them into the PDF as vector paths, so all three
// show the very same shape.
import type { Ink } from '../types';

/** One sample of the pointer: its position in pad pixels and the pen's width there. */
export interface Sample {
  x: number;
  y: number;
  width: number;
}

/** One piece of a stroke: a line (control null) or a quadratic curve, in one width. */
export interface Segment {
  from: readonly [number, number];
  control: readonly [number, number] | null;
  to: readonly [number, number];
  width: number;
}

/** One path of a drawing: SVG path data in one width, stroked with round ends, or filled. */
export interface InkPath {
  d: string;
  width: number;
  fill?: boolean;
}

/** The pad is three times as wide as it is high; its ink is measured in these pixels. */
export const PAD_WIDTH = 600;
export const PAD_HEIGHT = 200;

/** The pen's width in pad pixels for a mouse, a finger, or a pen at its middle pressure. */
export const BASE_WIDTH = 2.6;
/** A pen pressed lightly or hard draws between these widths. */
export const MIN_WIDTH = 0.4 * BASE_WIDTH;
export const MAX_WIDTH = 1.6 * BASE_WIDTH;

/**
 * The most samples a drawing holds; a long signature has a few thousand. The pad stops taking
 * ink there, and the library reads no more than this from a stored entry.
 */
export const MAX_SAMPLES = 20000;

/** Samples closer than this to the last one kept add nothing but weight. */
export const MIN_STEP = 0.75;
/** Widths are kept in steps of this, so a stroke of one width is one path. */
const WIDTH_STEP = 0.1;
/** Transparent room around the ink of a drawn signature, in pad pixels. */
export const INK_MARGIN = 4;

/** The ink colours a signature may be drawn in: black, and the dark blue of a ballpoint. */
export const INK_COLORS: ReadonlyArray<{ color: string; name: string }> = [
  { color: '#000000', name: 'Black' },
  { color: '#1a3d8f', name: 'Dark blue' },
];

const quantize = (width: number) => Math.round(width / WIDTH_STEP) * WIDTH_STEP;

/**
 * The pen's width for a pointer: a pen's pressure (0 to 1) maps linearly onto
 * [MIN_WIDTH, MAX_WIDTH], its middle giving BASE_WIDTH. A mouse reports a fixed pressure
 * while pressed and touch screens mostly none, so they draw at BASE_WIDTH; so does a pen
 * that reports no pressure at all (0 while pressed).
 */
export function pressureWidth(pointerType: string, pressure: number): number {
  if (pointerType !== 'pen' || !Number.isFinite(pressure) || pressure <= 0) return BASE_WIDTH;
  const p = Math.min(1, pressure);
  return quantize(MIN_WIDTH + (MAX_WIDTH - MIN_WIDTH) * p);
}

/**
 * The stroke with a new sample: kept when it lies at least MIN_STEP from the last kept one.
 * Returns the same list when the sample adds nothing (lists are values).
 */
export function withSample(stroke: readonly Sample[], sample: Sample): readonly Sample[] {
  const last = stroke[stroke.length - 1];
  if (last && Math.hypot(sample.x - last.x, sample.y - last.y) < MIN_STEP) return stroke;
  return [...stroke, sample];
}

const mid = (a: Sample, b: Sample): [number, number] => [(a.x + b.x) / 2, (a.y + b.y) / 2];

/**
 * The smooth curve through a stroke's samples: quadratic curves from midpoint to midpoint
 * of neighbouring samples, each sample the control point between them. The curve so passes
 * through every midpoint with no corner there (the tangents on both sides point along the
 * same line), and starts and ends on the first and last samples. A single sample is a dot.
 */
export function smoothSegments(stroke: readonly Sample[]): Segment[] {
  const n = stroke.length;
  const first = stroke[0];
  if (!first) return [];
  const at = (s: Sample): [number, number] => [s.x, s.y];
  if (n === 1) return [{ from: at(first), control: null, to: at(first), width: first.width }];
  const second = stroke[1]!;
  if (n === 2) return [{ from: at(first), control: null, to: at(second), width: (first.width + second.width) / 2 }];
  const segments: Segment[] = [{ from: at(first), control: null, to: mid(first, second), width: first.width }];
  for (let i = 1; i < n - 1; i++) {
    const s = stroke[i]!;
    segments.push({ from: mid(stroke[i - 1]!, s), control: at(s), to: mid(s, stroke[i + 1]!), width: s.width });
  }
  const last = stroke[n - 1]!;
  segments.push({ from: mid(stroke[n - 2]!, last), control: null, to: at(last), width: last.width });
  return segments;
}

const num = (v: number) => String(Math.round(v * 100) / 100);

/**
 * A stroke as SVG paths: consecutive pieces of one width join into one path, so a stroke
 * drawn with a mouse is one path and a pen's stroke a path per change of pressure.
 */
export function strokePaths(stroke: readonly Sample[]): InkPath[] {
  const paths: InkPath[] = [];
  let current: { d: string[]; width: number; end: readonly [number, number] } | null = null;
  for (const seg of smoothSegments(stroke)) {
    const width = quantize(seg.width);
    if (!current || current.width !== width || current.end[0] !== seg.from[0] || current.end[1] !== seg.from[1]) {
      if (current) paths.push({ d: current.d.join(' '), width: current.width });
      current = { d: [`M${num(seg.from[0])} ${num(seg.from[1])}`], width, end: seg.from };
    }
    // A dot is a line of no length: its round ends draw the dot.
    const to = seg.to[0] === seg.from[0] && seg.to[1] === seg.from[1] && !seg.control ? ([seg.to[0] + 0.01, seg.to[1]] as const) : seg.to;
    current.d.push(seg.control ? `Q${num(seg.control[0])} ${num(seg.control[1])} ${num(to[0])} ${num(to[1])}` : `L${num(to[0])} ${num(to[1])}`);
    current.end = seg.to;
  }
  if (current) paths.push({ d: current.d.join(' '), width: current.width });
  return paths;
}

/** Every path of a drawn signature, in the order drawn. */
export function inkPaths(ink: Pick<Ink, 'strokes'>): InkPath[] {
  return ink.strokes.flatMap((flat) => strokePaths(samplesOf(flat)));
}

/** A stored stroke's samples. */
export function samplesOf(flat: readonly number[]): Sample[] {
  const samples: Sample[] = [];
  for (let i = 0; i + 2 < flat.length; i += 3) samples.push({ x: flat[i]!, y: flat[i + 1]!, width: flat[i + 2]! });
  return samples;
}

const tenth = (v: number) => Math.round(v * 10) / 10;

/** The pad pixels a drawing's ink covers, with its pen width and INK_MARGIN around it, in whole pixels; null when nothing was drawn. */
export function inkBounds(strokes: ReadonlyArray<readonly Sample[]>): { left: number; top: number; w: number; h: number } | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const stroke of strokes) {
    for (const s of stroke) {
      const r = s.width / 2 + INK_MARGIN;
      x0 = Math.min(x0, s.x - r);
      y0 = Math.min(y0, s.y - r);
      x1 = Math.max(x1, s.x + r);
      y1 = Math.max(y1, s.y + r);
    }
  }
  if (!Number.isFinite(x0)) return null;
  const left = Math.floor(x0);
  const top = Math.floor(y0);
  return { left, top, w: Math.ceil(x1) - left, h: Math.ceil(y1) - top };
}

/**
 * The drawn signature cropped to its ink: the strokes moved so that the ink, with its pen
 * width and INK_MARGIN around it, starts at (0, 0); null when nothing was drawn. Positions
 * are kept to a tenth of a pad pixel, which keeps a long signature a few kilobytes.
 */
export function cropInk(strokes: ReadonlyArray<readonly Sample[]>, color: string): Ink | null {
  const bounds = inkBounds(strokes);
  if (!bounds) return null;
  const { left, top, w, h } = bounds;
  return {
    w,
    h,
    color,
    strokes: strokes.filter((s) => s.length > 0).map((stroke) => stroke.flatMap((s) => [tenth(s.x - left), tenth(s.y - top), tenth(s.width)])),
  };
}

/** How many samples a drawing holds. */
export function sampleCount(strokes: ReadonlyArray<readonly unknown[]>): number {
  return strokes.reduce((n, s) => n + s.length, 0);
}
