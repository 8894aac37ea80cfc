// The record a save keeps of what it drew, in the piece data of the pages it drew on: enough to
// give the items back as items when the file is opened again. Pure: written and read as bytes.
//
// Format version 1 (UTF-8 JSON):
//   { format: "quiverly-saved-items", version: 1, saved: ms since 1970,
//     previous: { length, sha256 }   (the revision the save appended to: its byte length and
//                                     SHA-256 in lower-case hexadecimal),
//     items: [ items as items/description.ts describes them; a picture is named by the image
//              object ("num gen") the save wrote for it, a drawn or typed signature (drawn from
//              its strokes or name) by "" ],
//     forms: { field name: value }   (the form values the save wrote, as the journal keeps them) }
import { describeItem, isRecord } from '../items/description';
import { formsOf, type FormValues } from '../document/journal';
import type { OverlayItem } from '../types';

export const RECORD_FORMAT = 'quiverly-saved-items';
export const RECORD_VERSION = 1;
/** At most this many items are read from one record. */
export const MAX_RECORD_ITEMS = 5000;
/** At most this many form values are read from one record. */
const MAX_RECORD_FORMS = 10_000;

/** What a save appended to: the bytes before its update. */
export interface PreviousRevision {
  length: number;
  sha256: string;
}

/** A record read back: its items still as described, to be read against the file's pictures. */
export interface SavedRecord {
  saved: number;
  previous: PreviousRevision;
  items: unknown[];
  forms: FormValues;
}

/** The picture name of an item the save drew from its strokes or typed name rather than as a picture. */
export const DRAWN_PICTURE = '';

/** True for an item the save draws as vector paths or text, not as the picture it shows. */
export function drawnFromData(item: OverlayItem): boolean {
  return item.kind === 'image' && (item.ink !== undefined || item.typed !== undefined);
}

/** The record of a save: `pictureRef` names the image object written for a picture. */
export function encodeRecord(items: readonly OverlayItem[], forms: FormValues, previous: PreviousRevision, saved: number, pictureRef: (src: string) => string): Uint8Array {
  const described = items.map((item) => describeItem(item, (src) => (drawnFromData(item) ? DRAWN_PICTURE : pictureRef(src))));
  const record = { format: RECORD_FORMAT, version: RECORD_VERSION, saved, previous, items: described, forms };
  return new TextEncoder().encode(JSON.stringify(record));
}

/**
 * A record as read from a file, or null when it is not one this version writes whole: another
 * format or version, text that isn't JSON, too many items or values, a malformed header. Items
 * are checked one by one later (one that can't be read is named, not fatal).
 */
export function decodeRecord(bytes: Uint8Array, maxBytes = 1024 * 1024): SavedRecord | null {
  if (bytes.length > maxBytes) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    return null;
  }
  if (!isRecord(raw) || raw.format !== RECORD_FORMAT || raw.version !== RECORD_VERSION) return null;
  const { saved, previous, items } = raw;
  if (typeof saved !== 'number' || !Number.isFinite(saved) || saved < 0) return null;
  if (!isRecord(previous) || !Number.isSafeInteger(previous.length) || (previous.length as number) < 1) return null;
  if (typeof previous.sha256 !== 'string' || previous.sha256.length !== 64 || !/^[0-9a-f]{64}$/.test(previous.sha256)) return null;
  if (!Array.isArray(items) || items.length > MAX_RECORD_ITEMS) return null;
  if (isRecord(raw.forms) && Object.keys(raw.forms).length > MAX_RECORD_FORMS) return null;
  const forms = formsOf(raw.forms);
  if (!forms) return null;
  return { saved, previous: { length: previous.length as number, sha256: previous.sha256 }, items, forms };
}

/** The picture names a record's items use (drawn signatures' "" left out). */
export function pictureNames(items: readonly unknown[]): Set<string> {
  const names = new Set<string>();
  for (const item of items) {
    if (isRecord(item) && item.kind === 'image' && typeof item.picture === 'string' && item.picture !== DRAWN_PICTURE) names.add(item.picture);
  }
  return names;
}
