// The offer to pick up where a save left off: when the opened file's last update is one of
// Quiverly's saves, whole and untouched since, its items can come back as items over the
// revision before it. Nothing is offered when anything could break: another update after it,
// a signature or timestamp in it, a recorded length or hash that doesn't match the file.
import { readSavedPieces, MAX_RECORD_BYTES, type SavedPieces } from '../engine/pieceInfo';
import { contentKey, type FormValues } from '../document/journal';
import { readItem } from '../items/description';
import { PENDING_PICTURE } from '../signatures/entry';
import type { ImageItem, OverlayItem } from '../types';
import { dataUrl, encodePng } from './png';
import { decodeRecord, DRAWN_PICTURE, pictureNames } from './record';

/** How far the recorded length may fall past where the previous revision's `%%EOF` line ends (junk a writer kept). */
const MAX_GAP = 4096;

export interface ResumeOffer {
  /** The items as they were placed, ready to be placed again. */
  items: OverlayItem[];
  /** The form values the save wrote, by field name. */
  forms: FormValues;
  /** The length of the revision the save appended to: the tab goes back to these bytes. */
  length: number;
  /** When the save was made (ms since 1970). */
  saved: number;
  /** Items of the save that can't be read back: they stay part of the page. */
  unreadable: number;
}

export interface OfferServices {
  /** The picture a drawn or typed signature shows, made from its strokes or name; null keeps a blank one. */
  signaturePicture?(item: ImageItem): Promise<string | null>;
}

/** The bar's question: "This file has 3 items added by Quiverly on 14 Dec 2026. Edit them again?". */
export function resumeQuestion(count: number, saved: number, locale?: string): string {
  const when = new Date(saved).toLocaleDateString(locale, { dateStyle: 'medium' });
  return `This file has ${count} ${count === 1 ? 'item' : 'items'} added by Quiverly on ${when}. Edit them again?`;
}

/** What the bar adds when part of the save can't come back: "1 item couldn't be read back and stays part of the page". */
export function unreadableNote(count: number): string {
  return count === 1 ? "1 item couldn't be read back and stays part of the page" : `${count} items couldn't be read back and stay part of the page`;
}

/** The offer for a file's bytes, or null when there is none to make. */
export async function findResumeOffer(bytes: Uint8Array, services: OfferServices = {}): Promise<ResumeOffer | null> {
  let pieces: SavedPieces | null;
  try {
    pieces = readSavedPieces(bytes);
  } catch {
    return null;
  }
  if (!pieces) return null;
  const record = decodeRecord(pieces.record, MAX_RECORD_BYTES);
  if (!record) return null;
  const { length, sha256 } = record.previous;
  // The save appended to exactly the revision before its update, and nothing of it was rewritten.
  // Where that revision's `%%EOF` ended without a line end, the writer added one: its end is then
  // read past the recorded length by that line end.
  if (length < pieces.previousEnd - 2 || length - pieces.previousEnd > MAX_GAP || length > pieces.updateStart) return null;
  const names = pictureNames(record.items);
  // A picture named that the update did not write: not a record this application wrote.
  for (const name of names) if (!pieces.wrote(name)) return null;
  if ((await contentKey(bytes.subarray(0, length))) !== sha256) return null;

  const pictures = new Map<string, string>();
  for (const name of names) {
    const picture = pieces.picture(name);
    if (!picture) continue;
    try {
      pictures.set(name, dataUrl('image/png', await encodePng(picture.width, picture.height, picture.rgba)));
    } catch {
      // Named below as an item that couldn't be read back.
    }
  }
  const items: OverlayItem[] = [];
  const ids = new Set<string>();
  let unreadable = 0;
  for (const entry of record.items) {
    const item = readItem(entry, (name) => (name === DRAWN_PICTURE ? PENDING_PICTURE : (pictures.get(name) ?? null)));
    const drawnWithout = item?.kind === 'image' && item.src === PENDING_PICTURE && !item.ink && !item.typed;
    if (!item || drawnWithout || ids.has(item.id)) {
      unreadable++;
      continue;
    }
    ids.add(item.id);
    items.push(item.kind === 'image' && item.src === PENDING_PICTURE ? { ...item, src: (await services.signaturePicture?.(item).catch(() => null)) ?? PENDING_PICTURE } : item);
  }
  if (items.length === 0) return null;
  return { items, forms: record.forms, length, saved: record.saved, unreadable };
}
