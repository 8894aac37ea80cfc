// A typed signature's layout, from the measured ink of its text: the box it is placed by, and
// where in that box the text's origin lies. Pure: the measuring is handed in.
import type { TypedName } from '../types';

/** The size, in pad pixels, a name is laid out and measured at. */
export const TYPED_SIZE = 64;
/** Transparent room around a typed name's ink, in pad pixels. */
export const TYPED_MARGIN = 6;
/** The longest name or initials the field takes. */
export const MAX_NAME_LENGTH = 80;

/** The ink of a text drawn with its origin at (0, 0), as a canvas measures it. */
export interface InkExtent {
  /** Reach left of the origin (positive when the ink starts left of it). */
  left: number;
  /** Reach right of the origin. */
  right: number;
  /** Reach above the baseline. */
  ascent: number;
  /** Reach below the baseline. */
  descent: number;
}

/** The name as typed, without surrounding white space and with runs of it made one space. */
export function cleanName(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, MAX_NAME_LENGTH);
}

/**
 * The typed signature: its box holds the ink with TYPED_MARGIN around it, and the text's
 * origin sits at (x, baseline) inside the box. Null for a blank name.
 */
export function typedLayout(text: string, face: string, color: string, ink: InkExtent, size = TYPED_SIZE): TypedName | null {
  const name = cleanName(text);
  if (name === '') return null;
  const width = Math.max(1, ink.left + ink.right);
  const height = Math.max(1, ink.ascent + ink.descent);
  return {
    w: Math.ceil(width + 2 * TYPED_MARGIN),
    h: Math.ceil(height + 2 * TYPED_MARGIN),
    text: name,
    face,
    size,
    x: TYPED_MARGIN + ink.left,
    baseline: TYPED_MARGIN + ink.ascent,
    color,
  };
}
