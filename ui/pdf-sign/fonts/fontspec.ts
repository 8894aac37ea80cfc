// Font names as PDFs carry them, and the standard-font rules that every FontSpec
// leans on when no installed face can be found. Pure: no DOM, no engine.

import type { FontSpec, StandardFontName } from '../types';

/** What new text uses on a document without any text: Helvetica with no family. */
export const DEFAULT_FONT_SPEC: Readonly<FontSpec> = Object.freeze({
  family: '',
  bold: false,
  italic: false,
  std: 'Helvetica',
});

export interface ParsedFontName {
  family: string;
  bold: boolean;
  italic: boolean;
}

// A subset tag is exactly six capitals and "+"; small letters are part of the name.
const SUBSET_TAG = /^[A-Z]{6}\+/;
// Style words are matched case-insensitively. Without the u flag, /i never folds a
// non-ASCII letter onto an ASCII one, so the matching stays on ASCII letters.
const BOLD_WORDS = /bold|semibold|demibold|demi|black|heavy|extrabold/i;
const ITALIC_WORDS = /italic|oblique/i;
const ITALIC_SHORT = /^it$/i;
const CAMEL_BOUNDARY = /(?<=[a-z])(?=[A-Z])/g;

// Adobe and Monotype decorate PostScript names with these; they are never part of
// the family the user would recognise. One removal at most, longest first.
function stripVendorSuffix(s: string): string {
  for (const suffix of ['PSMT', 'PS', 'MT']) {
    if (s.endsWith(suffix)) return s.slice(0, s.length - suffix.length);
  }
  return s;
}

/**
 * Splits a PostScript font name into a family and the style flags its style part
 * names. Words inside the base never set a flag ("ArialBold" is the family
 * "Arial Bold"), since only the part after "-" or "," is a style by convention.
 */
export function parseFontName(name: string): ParsedFontName {
  const text = name.replace(SUBSET_TAG, '').trim();
  const cut = text.search(/[-,]/);
  // A separator in the first place splits nothing: "-Bold" is all base.
  const split = cut > 0;
  const base = stripVendorSuffix(split ? text.slice(0, cut) : text);
  const style = stripVendorSuffix(split ? text.slice(cut + 1) : '');
  return {
    family: base.replace(CAMEL_BOUNDARY, ' ').trim(),
    bold: BOLD_WORDS.test(style),
    italic: ITALIC_WORDS.test(style) || ITALIC_SHORT.test(style),
  };
}

/** The standard font that stands in for a face of this kind; monospace beats serif. */
export function standardFontFor(
  bold: boolean,
  italic: boolean,
  serif: boolean,
  mono: boolean,
): StandardFontName {
  if (mono) return styled('Courier', bold, italic);
  if (serif) return styled('Times', bold, italic);
  return styled('Helvetica', bold, italic);
}

function styled(base: 'Helvetica' | 'Times' | 'Courier', bold: boolean, italic: boolean): StandardFontName {
  if (base === 'Times') {
    if (bold && italic) return 'Times-BoldItalic';
    if (bold) return 'Times-Bold';
    if (italic) return 'Times-Italic';
    return 'Times-Roman';
  }
  if (bold && italic) return `${base}-BoldOblique`;
  if (bold) return `${base}-Bold`;
  if (italic) return `${base}-Oblique`;
  return base;
}

/** The same FontSpec without its style flags, its standard font reduced to the regular face. */
export function regularSpec(spec: FontSpec): FontSpec {
  let std: StandardFontName = 'Helvetica';
  if (spec.std.startsWith('Times')) std = 'Times-Roman';
  else if (spec.std.startsWith('Courier')) std = 'Courier';
  return { family: spec.family, bold: false, italic: false, std, ...(spec.embedded ? { embedded: spec.embedded } : {}) };
}

/** The document's own font object, while the font still names the family and style it came with. */
export function documentFontOf(spec: FontSpec): string | undefined {
  const e = spec.embedded;
  return e && e.family === spec.family && e.bold === spec.bold && e.italic === spec.italic ? e.ref : undefined;
}

/** The standard font of the same base as `std` with the given styles. */
export function styledStandardName(std: string, bold: boolean, italic: boolean): StandardFontName {
  const dash = std.indexOf('-');
  const base = dash < 0 ? std : std.slice(0, dash);
  if (base === 'Times') return styled('Times', bold, italic);
  return styled(base === 'Courier' ? 'Courier' : 'Helvetica', bold, italic);
}

/** A CSS font-family list that shows a standard font with what the web view has. */
export function cssFallback(std: string): string {
  if (std.startsWith('Courier')) return '"Courier New", monospace';
  if (std.startsWith('Times')) return '"Times New Roman", serif';
  return 'Arial, Helvetica, sans-serif';
}
