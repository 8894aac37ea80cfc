// How an item is written down outside the page: the crash journal and the record a save keeps
// of what it drew both describe items this way, so one reader checks both. An item's picture is
// not written in it: the description names it (`picture`), and whoever keeps the description
// keeps the pictures (the journal beside its record, a save as the image objects it wrote).
//
//   text:  { id, page, kind: "text", x, y, text, font: { family, bold, italic, std, embedded? }, size, color }
//   mark:  { id, page, kind: "mark", mark, x, y, w, h, color }
//   image: { id, page, kind: "image", picture, x, y, w, h, ink?, typed? }
import { isStandardFontName, type EmbeddedFontSource, type FontSpec, type ImageItem, type MarkItem, type OverlayItem, type TextItem } from '../types';
import { readInk, readTyped } from '../signatures/entry';

/** An item as described: a picture's data replaced by its name. */
export type DescribedItem = TextItem | MarkItem | (Omit<ImageItem, 'src'> & { picture: string });

/** At most this much text is read for one text item. */
export const MAX_DESCRIBED_TEXT = 1_000_000;

/** The description of `item`, its picture (if any) named `picture`. */
export function describeItem(item: OverlayItem, picture: (src: string) => string): DescribedItem {
  if (item.kind === 'text' || item.kind === 'mark') return item;
  const { src, ...rest } = item;
  return { ...rest, picture: picture(src) };
}

type Rec = Record<string, unknown>;

export function isRecord(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function isPage(value: unknown): value is number {
  return Number.isSafeInteger(value) && (value as number) >= 0;
}

function isColor(value: unknown): value is string {
  return typeof value === 'string' && value.length === 7 && /^#[0-9a-fA-F]{6}$/.test(value);
}

function fontOf(value: unknown): FontSpec | null {
  if (!isRecord(value)) return null;
  const { family, bold, italic, std } = value;
  if (typeof family !== 'string' || family.length > 1000 || typeof bold !== 'boolean' || typeof italic !== 'boolean') return null;
  if (!isStandardFontName(std)) return null;
  const embedded = embeddedOf(value.embedded);
  return embedded ? { family, bold, italic, std, embedded } : { family, bold, italic, std };
}

/** A document font reference as written; anything else is dropped, leaving the font as it stands. */
function embeddedOf(value: unknown): EmbeddedFontSource | undefined {
  if (!isRecord(value)) return undefined;
  const { ref, family, bold, italic } = value;
  if (typeof ref !== 'string' || ref.length > 20 || !/^\d{1,9} \d{1,5}$/.test(ref) || typeof family !== 'string') return undefined;
  if (typeof bold !== 'boolean' || typeof italic !== 'boolean') return undefined;
  return { ref, family, bold, italic };
}

/**
 * A described item read back, or null when it is not exactly as written. `picture` gives the
 * data URL of a named picture (a PNG), or null when there is none by that name.
 */
export function readItem(value: unknown, picture: (name: string) => string | null): OverlayItem | null {
  if (!isRecord(value)) return null;
  const { id, page, kind, x, y } = value;
  if (typeof id !== 'string' || id === '' || id.length > 200 || !isPage(page) || !isNumber(x) || !isNumber(y)) return null;
  if (kind === 'text') {
    const { text, size, color } = value;
    const font = fontOf(value.font);
    if (typeof text !== 'string' || text.length > MAX_DESCRIBED_TEXT || !font || !isNumber(size) || size <= 0) return null;
    if (!isColor(color)) return null;
    return { id, page, kind, x, y, text, font, size, color };
  }
  if (kind === 'image') {
    const { w, h } = value;
    if (typeof value.picture !== 'string') return null;
    const src = picture(value.picture);
    if (typeof src !== 'string' || !src.startsWith('data:image/png;base64,')) return null;
    if (!isNumber(w) || !isNumber(h) || w <= 0 || h <= 0) return null;
    // A drawn or typed signature keeps what it is; one whose strokes or name can't be read
    // is still its picture.
    const ink = value.ink === undefined ? null : readInk(value.ink);
    const typed = value.typed === undefined ? null : readTyped(value.typed);
    return { id, page, kind, src, w, h, x, y, ...(ink ? { ink } : {}), ...(typed ? { typed } : {}) };
  }
  if (kind === 'mark') {
    const { mark, w, h, color } = value;
    if (mark !== 'check' && mark !== 'cross' && mark !== 'dot') return null;
    if (!isNumber(w) || !isNumber(h) || w <= 0 || h <= 0) return null;
    if (!isColor(color)) return null;
    return { id, page, kind, mark, x, y, w, h, color };
  }
  return null;
}
