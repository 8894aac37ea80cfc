// Whether a text item is saved in the document's own font: the font object it was taken from,
// while the item still names its family and style and every character typed is in the font.
import { useEffect, useState } from 'preact/hooks';
import type { ToolController } from '../controller';
import { documentFontOf } from '../fonts/fontspec';
import type { TextItem } from '../types';

/** True when every character of `text` but line breaks is among `characters`. */
export function hasCharacters(characters: ReadonlySet<number>, text: string): boolean {
  for (const ch of text) {
    if (ch !== '\n' && !characters.has(ch.codePointAt(0)!)) return false;
  }
  return true;
}

/** Whether `item` (null for none) is saved in its document font; false until that font is read. */
export function useSavedInDocumentFont(tool: ToolController, item: TextItem | null): boolean {
  const ref = item ? documentFontOf(item.font) : undefined;
  const [found, setFound] = useState<{ ref: string; characters: ReadonlySet<number> | undefined } | null>(null);
  useEffect(() => {
    if (ref === undefined) return;
    let alive = true;
    void tool.documentFontCharacters(ref).then((characters) => {
      if (alive) setFound({ ref, characters });
    });
    return () => {
      alive = false;
    };
  }, [tool, ref]);
  const characters = found && found.ref === ref ? found.characters : undefined;
  return item !== null && characters !== undefined && hasCharacters(characters, item.text);
}
