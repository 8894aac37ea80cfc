// Values shared across the tool. Item lists are values: every change makes a new list.

/** The twelve standard PDF fonts; the first word is the base (Helvetica, Times, Courier). */
export type StandardFontName =
  | 'Helvetica'
  | 'Helvetica-Bold'
  | 'Helvetica-Oblique'
  | 'Helvetica-BoldOblique'
  | 'Times-Roman'
  | 'Times-Bold'
  | 'Times-Italic'
  | 'Times-BoldItalic'
  | 'Courier'
  | 'Courier-Bold'
  | 'Courier-Oblique'
  | 'Courier-BoldOblique';

export interface FontSpec {
  /** Inferred from the PDF or chosen from the installed families; empty for none. */
  family: string;
  bold: boolean;
  italic: boolean;
  /** Used when no installed face is found. */
  std: StandardFontName;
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
}

export type OverlayItem = TextItem | ImageItem;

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

/** A cleaned-up signature in the library. */
export interface SignatureEntry {
  id: string;
  src: string;
  /** Pixels. */
  w: number;
  h: number;
}
