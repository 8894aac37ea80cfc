// Text saved in the document's own font: the font object it was taken from, while the item
// still names that font's family and style and every character typed is in the font. Such text
// is also shown in that font, as the page's view loaded it.
import { useEffect, useState } from 'preact/hooks';
import { documentFontOf } from './fontspec';
import type { FontLook } from './fonts';
import type { TextItem } from '../types';

/** What the open document says of its own fonts. */
export interface DocumentFonts {
  /** The characters the font object `ref` can show in new text; undefined for none. */
  characters(ref: string): Promise<ReadonlySet<number> | undefined>;
  /** The CSS family the page's view shows the font under, once a page using it has been read. */
  face(ref: string): string | undefined;
}

/** True when every character of `text` but line breaks is among `characters`. */
export function hasCharacters(characters: ReadonlySet<number>, text: string): boolean {
  for (const ch of text) {
    if (ch !== '\n' && !characters.has(ch.codePointAt(0)!)) return false;
  }
  return true;
}

/**
 * How `item` (null for none) stands to the document font it came from: 'saved' in it, 'offered'
 * (the font has every character, but the item now names another family or style), or undefined
 * (none, or not every character; also until the font is read).
 */
export function useDocumentFontUse(fonts: DocumentFonts | undefined, item: TextItem | null): 'saved' | 'offered' | undefined {
  const ref = item && fonts ? item.font.embedded?.ref : undefined;
  const [found, setFound] = useState<{ ref: string; characters: ReadonlySet<number> | undefined } | null>(null);
  useEffect(() => {
    if (ref === undefined || !fonts) return;
    let alive = true;
    void fonts.characters(ref).then((characters) => {
      if (alive) setFound({ ref, characters });
    });
    return () => {
      alive = false;
    };
  }, [fonts, ref]);
  const characters = found && found.ref === ref ? found.characters : undefined;
  if (item === null || characters === undefined || !hasCharacters(characters, item.text)) return undefined;
  return documentFontOf(item.font) !== undefined ? 'saved' : 'offered';
}

/** The CSS family to show `item` in when it is saved in its document font and the view has that font. */
export function useDocumentFace(fonts: DocumentFonts | undefined, item: TextItem): string | undefined {
  const saved = useDocumentFontUse(fonts, item) === 'saved';
  const ref = documentFontOf(item.font);
  return saved && ref !== undefined ? fonts?.face(ref) : undefined;
}

/**
 * The look of text shown in a document font `face` whose ascent and line height are `face`'s
 * own, measured. Lines stay `base`'s line height apart, as they are saved; the box's top moves
 * so that the first baseline still falls on the item's y.
 */
export function documentFaceLook(base: FontLook, face: string, measured: { ascentRatio: number; lineRatio: number }): FontLook {
  return {
    css: `"${face}", ${base.css}`,
    // The face's glyphs already carry its weight and slant: nothing is synthesised on top.
    weight: 400,
    style: 'normal',
    lineRatio: base.lineRatio,
    ascentRatio: (base.lineRatio - measured.lineRatio) / 2 + measured.ascentRatio,
  };
}
