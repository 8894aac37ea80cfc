// The text panel's rules: the entries of its font list and their values, what a choice,
// a typed size or a style button makes of an item's font. Pure: no DOM.
import { styledStandardName } from '../fonts/fontspec';
import type { FontSpec } from '../types';

/** The colours text can take, in the order shown; the first is the colour of new text. */
export const PALETTE: ReadonlyArray<{ color: string; name: string }> = [
  { color: '#000000', name: 'Black' },
  { color: '#1a3d8f', name: 'Dark blue' },
  { color: '#b3261e', name: 'Dark red' },
];

/** The sizes the size field accepts, in points. */
export const MIN_SIZE = 4;
export const MAX_SIZE = 96;

/** The three standard fonts offered without a family. */
export const BUILT_IN_BASES = ['Helvetica', 'Times', 'Courier'] as const;

export interface FontChoice {
  /** "sys:" + an installed family, or "std:" + a standard font's base. */
  value: string;
  label: string;
}

export interface FontChoices {
  /** The document's own font the item came from, where it has every character typed; else null. */
  fromDocument: FontChoice | null;
  /** The item's family when it came from the PDF and isn't installed (nor saved in the document font); else null. */
  fromPdf: FontChoice | null;
  builtIn: FontChoice[];
  /** Empty when the installed families are unknown. */
  installed: FontChoice[];
  /** The entry that shows as chosen. */
  current: string;
}

function installedName(family: string, installed: readonly string[]): string | undefined {
  const lower = family.toLowerCase();
  return installed.find((name) => name.toLowerCase() === lower);
}

/** The most characters a font's entry shows in the list; longer names are cut in the middle. */
export const FONT_LABEL_MAX = 28;

/**
 * A font's entry as the narrow sidebar shows it: whole when it fits, else its start and its
 * end around "…" (the end says where the font is from, and tells apart the faces of a family).
 * The whole name is the entry's tool tip.
 */
export function shortFontLabel(label: string, max = FONT_LABEL_MAX): string {
  const chars = Array.from(label);
  if (chars.length <= max) return label;
  const tail = Math.floor((max - 1) * 0.4);
  const head = max - 1 - tail;
  return `${chars.slice(0, head).join('').trimEnd()}…${chars.slice(chars.length - tail).join('').trimStart()}`;
}

/** The list value of the document's own font. */
export const DOCUMENT_FONT_CHOICE = 'doc:';

/**
 * The font list for an item's font. `documentFont` says how the item stands to the document
 * font it came from (see useDocumentFontUse): 'saved' in it, and that entry shows as chosen;
 * 'offered', and the entry is there to go back to. A family that matches an installed name
 * only when case is ignored shows that installed entry as chosen, so the list never shows a
 * blank choice.
 */
export function fontChoices(font: FontSpec, installed: readonly string[], documentFont?: 'saved' | 'offered'): FontChoices {
  const match = font.family === '' ? undefined : installedName(font.family, installed);
  const dash = font.std.indexOf('-');
  const e = font.embedded;
  const fromDocument = documentFont && e ? { value: DOCUMENT_FONT_CHOICE, label: `${e.family} (from this document)` } : null;
  const saved = fromDocument !== null && documentFont === 'saved';
  const fromPdf = !saved && font.family !== '' && match === undefined ? { value: `sys:${font.family}`, label: `${font.family} (from PDF)` } : null;
  let current = font.family === '' ? `std:${dash < 0 ? font.std : font.std.slice(0, dash)}` : `sys:${match ?? font.family}`;
  if (saved) current = DOCUMENT_FONT_CHOICE;
  return {
    fromDocument,
    fromPdf,
    builtIn: BUILT_IN_BASES.map((base) => ({ value: `std:${base}`, label: base })),
    installed: installed.map((name) => ({ value: `sys:${name}`, label: name })),
    current,
  };
}

/**
 * The font after choosing a list entry: an installed family keeps the item's styles and
 * standard font; a standard font drops the family and keeps the styles; the document's own
 * font takes back the family and style it showed as. The item keeps knowing its document font
 * throughout, so it can be chosen again. Null for a value the list never gives.
 */
export function fontForChoice(font: FontSpec, value: string): FontSpec | null {
  if (value === DOCUMENT_FONT_CHOICE) {
    const e = font.embedded;
    return e ? { ...font, family: e.family, bold: e.bold, italic: e.italic, std: styledStandardName(font.std, e.bold, e.italic) } : null;
  }
  const colon = value.indexOf(':');
  if (colon < 0) return null;
  const kind = value.slice(0, colon);
  // Only the first ":" separates: family names may hold more.
  const name = value.slice(colon + 1);
  if (kind === 'sys' && name !== '') return { ...font, family: name };
  if (kind === 'std') {
    const std = styledStandardName(name, font.bold, font.italic);
    return { family: '', bold: font.bold, italic: font.italic, std, ...(font.embedded ? { embedded: font.embedded } : {}) };
  }
  return null;
}

const DECIMAL = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$/;

/** A typed size when it is a decimal number from 4 to 96, as typed; otherwise null. */
export function sizeFromField(text: string): number | null {
  if (!DECIMAL.test(text)) return null;
  const size = Number(text);
  return size >= MIN_SIZE && size <= MAX_SIZE ? size : null;
}

/** Bold switched, the standard font following the flags. */
export function toggledBold(font: FontSpec): FontSpec {
  const bold = !font.bold;
  return { ...font, bold, std: styledStandardName(font.std, bold, font.italic) };
}

/** Italic switched, the standard font following the flags. */
export function toggledItalic(font: FontSpec): FontSpec {
  const italic = !font.italic;
  return { ...font, italic, std: styledStandardName(font.std, font.bold, italic) };
}
