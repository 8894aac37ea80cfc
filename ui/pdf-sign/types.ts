// Values shared across the tool. Item lists are values: every change makes a new list.

/** The twelve standard PDF fonts the tool falls back to; Symbol and ZapfDingbats are not among them. */
export const STANDARD_FONT_NAMES = [
  'Helvetica',
  'Helvetica-Bold',
  'Helvetica-Oblique',
  'Helvetica-BoldOblique',
  'Times-Roman',
  'Times-Bold',
  'Times-Italic',
  'Times-BoldItalic',
  'Courier',
  'Courier-Bold',
  'Courier-Oblique',
  'Courier-BoldOblique',
] as const;

/** One of the twelve; the first word is the base (Helvetica, Times, Courier). */
export type StandardFontName = (typeof STANDARD_FONT_NAMES)[number];

export function isStandardFontName(value: unknown): value is StandardFontName {
  return typeof value === 'string' && (STANDARD_FONT_NAMES as readonly string[]).includes(value);
}

export interface FontSpec {
  /** Inferred from the PDF or chosen from the installed families; empty for none. */
  family: string;
  bold: boolean;
  italic: boolean;
  /** Used when no installed face is found. */
  std: StandardFontName;
  /**
   * The font object of the document this font was taken from. Saved text uses it again while
   * the item still names its family and style and it has every character typed.
   */
  embedded?: EmbeddedFontSource;
}

/** A font the document embeds: its object ("num gen") and the family and style it showed as. */
export interface EmbeddedFontSource {
  ref: string;
  family: string;
  bold: boolean;
  italic: boolean;
}

/** One text item of a page, in page coordinates (y is the baseline, downwards). */
export interface TextRun {
  x: number;
  y: number;
  w: number;
  size: number;
  chars: number;
  font: FontSpec;
  /** The font's ascent and descent as fractions of `size`, where the engine knows them. */
  ascent?: number;
  descent?: number;
  /** The CSS family the page's view shows a document font under, for fonts new text can reuse. */
  face?: string;
  /** The run's own text, trimmed and cut short: what names the line it is on. */
  text?: string;
}

export interface TextItem {
  id: string;
  page: number;
  kind: 'text';
  /** Left edge. */
  x: number;
  /** Baseline of the first line. */
  y: number;
  /** Lines separated by line feeds. */
  text: string;
  font: FontSpec;
  size: number;
  /** "#" and six hexadecimal digits. */
  color: string;
}

export interface ImageItem {
  id: string;
  page: number;
  kind: 'image';
  /** The picture as a PNG data URL. */
  src: string;
  w: number;
  h: number;
  /** Top-left corner. */
  x: number;
  y: number;
  /** A drawn signature's strokes: saved as vector paths, `src` is only its picture on screen. */
  ink?: Ink;
  /** A typed signature: saved as text in its handwriting face, `src` is only its picture on screen. */
  typed?: TypedName;
}

/** The shapes of the quick marks for the boxes of paper forms. */
export type MarkShape = 'check' | 'cross' | 'dot';

/** A check, cross or dot in a square box, drawn as vector paths. */
export interface MarkItem {
  id: string;
  page: number;
  kind: 'mark';
  mark: MarkShape;
  /** Top-left corner and the box's side (w = h). */
  x: number;
  y: number;
  w: number;
  h: number;
  /** "#" and six hexadecimal digits. */
  color: string;
}

export type OverlayItem = TextItem | ImageItem | MarkItem;

/**
 * A drawn signature: strokes in a box of w × h units (the pad's pixels, cropped to the ink).
 * Each stroke is a flat list of samples [x, y, width, x, y, width, …]; the widths come from
 * the pen's pressure.
 */
export interface Ink {
  w: number;
  h: number;
  color: string;
  strokes: number[][];
}

/**
 * A typed signature: `text` in the handwriting face `face`, at `size` units, with its first
 * glyph's origin at (x, baseline) in a box of w × h units that holds its ink.
 */
export interface TypedName {
  w: number;
  h: number;
  text: string;
  face: string;
  size: number;
  x: number;
  baseline: number;
  color: string;
}

/** The face a FontSpec resolved to. */
export interface ResolvedFont {
  key: string;
  css: string;
  weight: number;
  style: string;
  label: string;
  /** Installed faces only. */
  path?: string;
  ascentRatio: number;
  lineRatio: number;
}

/** The host's answer to match_font. */
export interface FontMatch {
  family: string;
  bold: boolean;
  italic: boolean;
  path: string;
}

/** How a library entry was made; an entry stored without a kind is a picture. */
export type SignatureKind = 'picture' | 'drawn' | 'typed';

/** A signature in the library: a cleaned-up picture, or one drawn or typed in the tool. */
export interface SignatureEntry {
  id: string;
  /** A PNG data URL: the picture itself, or how a drawn or typed signature looks. */
  src: string;
  /** Pixels. */
  w: number;
  h: number;
  kind?: SignatureKind;
  /** Drawn entries only. */
  ink?: Ink;
  /** Typed entries only. */
  typed?: TypedName;
}
