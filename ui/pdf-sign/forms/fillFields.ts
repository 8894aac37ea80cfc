// Writes the user's field values into a document opened for editing. Text and choices are
// drawn in the font the field's /DA names (one of the standard faces); when that font can't
// show the value, in an installed face that can, found through the font resolution and
// embedded whole. When no face can, the save stops, naming the field and the characters.
import {
  drawFieldAppearance,
  embedFontFile,
  embedStandardFont,
  fieldDisplayText,
  fieldFacts,
  missingCharacters,
  writeFieldValue,
  type EditDocument,
  type EmbeddedFont,
} from '../engine/engine';
import type { FieldValues } from '../document/document';
import { parseFontName, standardFontFor } from '../fonts/fontspec';
import type { FontSpec, ResolvedFont, StandardFontName } from '../types';

/** What filling needs of font resolution (saving's fonts): an installed face, and its file's bytes. */
export interface FieldFonts {
  resolveFont(spec: FontSpec): Promise<ResolvedFont>;
  fontBytes(path: string): Promise<Uint8Array>;
}

/** A field value no available face can show. Saving stops on it, as it would for page images. */
export class UnshowableFieldError extends Error {
  constructor(field: string, characters: readonly string[]) {
    super(`The field "${field}" has letters no installed font can show: ${characters.join(' ')}`);
    this.name = 'UnshowableFieldError';
  }
}

export function isUnshowableField(failure: unknown): failure is UnshowableFieldError {
  return failure instanceof UnshowableFieldError;
}

/** The standard face a /DA font stands for: its common resource names, else its name's kind. */
export function daStandardFont(fontName: string): StandardFontName {
  const short: Record<string, StandardFontName> = {
    Helv: 'Helvetica',
    HeBo: 'Helvetica-Bold',
    HeOb: 'Helvetica-Oblique',
    TiRo: 'Times-Roman',
    TiBo: 'Times-Bold',
    TiIt: 'Times-Italic',
    Cour: 'Courier',
    CoBo: 'Courier-Bold',
  };
  const known = short[fontName];
  if (known) return known;
  const { family, bold, italic } = parseFontName(fontName);
  const f = family.toLowerCase();
  const mono = /cour|mono/.test(f);
  const serif = !mono && /times|roman|serif|georgia|garamond|minion/.test(f) && !/sans/.test(f);
  return standardFontFor(bold, italic, serif, mono);
}

// Families tried, after the field's own, for characters the field's font lacks: faces that
// cover most scripts and are found on most systems.
const WIDE_FAMILIES = ['Arial', 'Segoe UI', 'DejaVu Sans', 'Noto Sans', 'Liberation Sans', 'Arial Unicode MS'];

/** The families to look for, in order, when the /DA font can't show a value. */
export function fallbackFamilies(fontName: string): string[] {
  const own = parseFontName(fontName).family;
  return [...new Set([own, ...WIDE_FAMILIES].filter((f) => f !== '' && !/^(Helv|TiRo|Cour|ZaDb)$/.test(f)))];
}

export async function fillFields(doc: EditDocument, values: FieldValues, fonts: FieldFonts): Promise<void> {
  const standard = new Map<StandardFontName, EmbeddedFont>();
  const files = new Map<string, EmbeddedFont | null>();

  const standardFont = async (name: StandardFontName) => {
    let font = standard.get(name);
    if (!font) {
      font = await embedStandardFont(doc, name);
      standard.set(name, font);
    }
    return font;
  };

  /** An installed face for `spec`, embedded once per file; null when none is found or it won't embed. */
  const installedFont = async (spec: FontSpec): Promise<EmbeddedFont | null> => {
    const resolved = await fonts.resolveFont(spec);
    if (!resolved.path) return null;
    if (files.has(resolved.path)) return files.get(resolved.path) ?? null;
    let font: EmbeddedFont | null = null;
    try {
      font = await embedFontFile(doc, await fonts.fontBytes(resolved.path));
    } catch (failure) {
      console.warn('font lookup failed', spec, failure);
    }
    files.set(resolved.path, font);
    return font;
  };

  for (const [name, value] of values) {
    const facts = fieldFacts(doc, name);
    // A field the file doesn't have (renamed since, say) has nothing to take the value.
    if (!facts) continue;
    writeFieldValue(doc, name, value);
    if (facts.kind === 'checkbox' || facts.kind === 'radio') continue;
    const text = fieldDisplayText(doc, name);
    const std = daStandardFont(facts.fontName);
    let font = await standardFont(std);
    let missing = missingCharacters(font, text);
    if (missing.length > 0) {
      const { bold, italic } = parseFontName(facts.fontName);
      for (const family of fallbackFamilies(facts.fontName)) {
        const found = await installedFont({ family, bold: bold || std.includes('Bold'), italic, std });
        if (found && missingCharacters(found, text).length === 0) {
          font = found;
          missing = [];
          break;
        }
      }
    }
    if (missing.length > 0) throw new UnshowableFieldError(name, missing);
    drawFieldAppearance(doc, name, font);
  }
}
