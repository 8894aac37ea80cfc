// Where and how a field's control shows over the page: its box in page-box pixels, and the
// type the field asks for in its /DA (size, colour) and /Q (alignment). Pure, so the
// arithmetic is tested without a page.
import type { FieldWidget } from '../engine/engine';

/** Maps a user-space point to the page's view frame at scale 1 (the reading side's toView). */
export type ToView = (x: number, y: number) => [number, number];

export interface ControlBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The widget's box in page-box pixels at `scale` pixels per point. */
export function controlBox(rect: FieldWidget['rect'], toView: ToView, scale: number): ControlBox {
  const [ax, ay] = toView(rect[0], rect[1]);
  const [bx, by] = toView(rect[2], rect[3]);
  const left = Math.min(ax, bx);
  const top = Math.min(ay, by);
  return { left: left * scale, top: top * scale, width: Math.abs(bx - ax) * scale, height: Math.abs(by - ay) * scale };
}

// Auto-sized text (a /DA size of 0) in points: at most this, as readers do, and never below
// the smallest size that stays legible.
const AUTO_MAX_PT = 12;
const AUTO_MIN_PT = 4;

/**
 * The text size in points a field shows: its own, or for size 0 one that fits the height in
 * points of its box as shown (a single line), and 12 points for multi-line text while it fits.
 * The box as shown, not the rectangle: on a turned page a one-line field's rectangle is tall
 * and narrow, and its text runs along the height.
 */
export function fieldFontSize(widget: Pick<FieldWidget, 'fontSize' | 'multiLine'>, height: number): number {
  if (widget.fontSize > 0) return widget.fontSize;
  const fit = widget.multiLine ? AUTO_MAX_PT : (height - 4) * 0.8;
  return Math.max(AUTO_MIN_PT, Math.min(AUTO_MAX_PT, fit));
}

export function cssColor(color: FieldWidget['color']): string {
  const [r, g, b] = color.map((c) => Math.max(0, Math.min(255, Math.round(c))));
  return `rgb(${r}, ${g}, ${b})`;
}

export function cssAlign(align: FieldWidget['align']): 'left' | 'center' | 'right' {
  return align === 1 ? 'center' : align === 2 ? 'right' : 'left';
}

// The comb shows in a monospaced face, whose advance is about this share of the size.
const MONO_ADVANCE = 0.6;

/**
 * A comb field's characters sit one per cell: the spacing that moves each to the next cell,
 * and the indent that centres the first, both in pixels.
 */
export function combSpacing(widthPx: number, maxLen: number, fontPx: number): { letterSpacing: number; indent: number } {
  if (maxLen <= 0) return { letterSpacing: 0, indent: 0 };
  const cell = widthPx / maxLen;
  const advance = fontPx * MONO_ADVANCE;
  return { letterSpacing: cell - advance, indent: (cell - advance) / 2 };
}

/** The font family a control shows the field's /DA font in: the standard faces' stand-ins. */
export function cssFamily(fontName: string, comb: boolean): string {
  if (comb) return 'monospace';
  const n = fontName.toLowerCase();
  if (n.includes('cour') || n.includes('mono')) return 'monospace';
  if (n.includes('tiro') || n.includes('times') || n.includes('serif') || n.includes('roman')) return 'serif';
  return 'sans-serif';
}
