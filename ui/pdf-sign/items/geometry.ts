// Text geometry shared by the item views and by saving, so that what is saved sits exactly
// where it was shown. Page coordinates: points, origin top-left, y downwards.
import type { FontLook } from '../fonts/fonts';
import type { TextItem } from '../types';

export type TextMetrics = Pick<FontLook, 'ascentRatio' | 'lineRatio'>;

/** Baseline of line `index` (from 0) of a text item. */
export function lineBaseline(item: Pick<TextItem, 'y' | 'size'>, metrics: TextMetrics, index: number): number {
  return item.y + index * metrics.lineRatio * item.size;
}

/** Top of a text item's box, so that its first baseline falls on `y`. */
export function textTop(item: Pick<TextItem, 'y' | 'size'>, metrics: TextMetrics): number {
  return item.y - metrics.ascentRatio * item.size;
}

/** Height of one line of a text item. */
export function lineHeight(item: Pick<TextItem, 'size'>, metrics: TextMetrics): number {
  return metrics.lineRatio * item.size;
}

/** The lines of a text item as typed; empty lines keep their place. */
export function textLines(text: string): string[] {
  return text.split('\n');
}
