// The page-piece dictionaries (/PieceInfo, ISO 32000-1 §14.5) in which a save records what it
// drew, under Quiverly's own key: each page drawn on gets `/PieceInfo << /Quiverly <<
// /LastModified (date) /Private ref >> >>` and the page its own /LastModified. Every page of one
// save names the same /Private stream, which holds the save's record (see resume/record.ts):
// written once however many pages were drawn on. Other readers ignore all of it.
//
// Reading looks only at the newest section of the file: the objects its last update wrote. It
// finds the record there, says where the revision before that update ends, and reads back the
// image objects that update wrote. An update that carries a certificate signature or document
// timestamp gives nothing: a signed save is final. Every file is hostile: objects scanned, the
// record's size and a picture's size are bounded.
import type * as PdfLibNs from '@cantoo/pdf-lib';
import type { EditDocument } from './types';
import { editDocumentOf } from './write';
import { pageAt } from './pageTree';
import { readCrossReferences } from './crossReferences';
import { RawPdf } from './rawPdf';
import { Name, Ref, isDict, isStream, nameOf, num, type PdfDict, type PdfStream, type PdfValue } from './pdfSyntax';
import { decodeStream } from './streamFilters';

/** The application's key in a page's /PieceInfo. */
export const PIECE_KEY = 'Quiverly';
/** A record larger than this (decoded) is not read. */
export const MAX_RECORD_BYTES = 1024 * 1024;
/** A newest section placing more objects than this is not looked through. */
export const MAX_SCANNED_OBJECTS = 20_000;
/** A picture of more pixels than this is not read back. */
export const MAX_PICTURE_PIXELS = 8_000_000;
const MAX_PICTURE_SIDE = 20_000;

/**
 * Records `record` on pages `pages` (0-based) of a document opened for editing, dated `when`.
 * The pages must have been made ready for drawing (they are the ones drawn on).
 */
export function writePieceInfo(doc: EditDocument, pages: readonly number[], record: Uint8Array, when: Date): void {
  const { lib, doc: d } = editDocumentOf(doc);
  const { PDFDict, PDFName, PDFString } = lib;
  const context = d.context;
  const stream = context.flateStream(record);
  const ref = context.register(stream);
  const date = PDFString.fromDate(when);
  const pieceKey = PDFName.of('PieceInfo');
  for (const index of new Set(pages)) {
    const leaf = pageAt(lib, d, index).node;
    const pieces = PDFDict.withContext(context);
    // Other applications' entries stay as they were; only this application's own is replaced.
    const existing = leaf.lookupMaybe(pieceKey, PDFDict) as PdfLibNs.PDFDict | undefined;
    if (existing) for (const [key, value] of existing.entries()) pieces.set(key, value);
    const entry = PDFDict.withContext(context);
    entry.set(PDFName.of('LastModified'), date);
    entry.set(PDFName.of('Private'), ref);
    pieces.set(PDFName.of(PIECE_KEY), entry);
    leaf.set(pieceKey, pieces);
    leaf.set(PDFName.of('LastModified'), date);
  }
}

/** A picture read back: `width` × `height` pixels, four bytes each (red, green, blue, alpha). */
export interface RgbaPicture {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/** What the file's newest update recorded. */
export interface SavedPieces {
  /** The record's bytes: the /Private stream, decoded. */
  readonly record: Uint8Array;
  /** Where the revision before the newest update ends: the length of the file without it. */
  readonly previousEnd: number;
  /** Where the newest update's first object (or its section, when it places none in the file) starts. */
  readonly updateStart: number;
  /** True when object `ref` ("num gen") is one the newest update wrote. */
  wrote(ref: string): boolean;
  /** The image object `ref` ("num gen") the newest update wrote, with its soft mask; null when it can't be read. */
  picture(ref: string): RgbaPicture | null;
}

function parseRef(text: string): Ref | null {
  const space = text.indexOf(' ');
  if (space < 1 || space > 9 || text.length - space - 1 < 1 || text.length - space - 1 > 5) return null;
  const n = Number(text.slice(0, space));
  const g = Number(text.slice(space + 1));
  if (!Number.isSafeInteger(n) || !Number.isSafeInteger(g) || n < 1 || g < 0 || `${n} ${g}` !== text) return null;
  return new Ref(n, g);
}

/** True for a signature's or document timestamp's dictionary. */
function isSignatureDict(d: PdfDict): boolean {
  const type = nameOf(d.get('Type'));
  return type === 'Sig' || type === 'DocTimeStamp' || d.has('ByteRange');
}

/**
 * The record the newest update of `bytes` carries, or null when there is none to trust: the file
 * has one revision only, its newest section places no page with Quiverly's piece data (or two
 * different records), it signs or timestamps anything, or it is too large to look through.
 */
export function readSavedPieces(bytes: Uint8Array): SavedPieces | null {
  const xref = readCrossReferences(bytes);
  if (!xref.sound || xref.revisions.length < 2) return null;
  const raw = RawPdf.over(bytes, xref);
  if (!raw || raw.encrypted) return null;
  const newest = xref.revisions[0]!;
  const previous = xref.revisions[1]!;
  if (newest.objects.size > MAX_SCANNED_OBJECTS) return null;
  const wrote = new Map<number, number>();
  let updateStart = newest.startxref;
  for (const [n, where] of newest.objects) {
    if (where === 'free') continue;
    wrote.set(n, 'offset' in where ? where.gen : 0);
    if ('offset' in where) updateStart = Math.min(updateStart, where.offset);
  }
  let privateRef: Ref | null = null;
  for (const [n, gen] of wrote) {
    const value = raw.objectSync(new Ref(n, gen));
    const dict = isDict(value) ? value : isStream(value) ? value.dict : undefined;
    if (!dict) continue;
    if (isSignatureDict(dict)) return null;
    if (nameOf(dict.get('Type')) !== 'Page' || !dict.has('PieceInfo')) continue;
    const pieces = raw.resolveSync(dict.get('PieceInfo'));
    const own = isDict(pieces) ? pieces.get(PIECE_KEY) : undefined;
    const entry = raw.resolveSync(own);
    const ref = isDict(entry) ? entry.get('Private') : undefined;
    if (!(ref instanceof Ref)) continue;
    if (privateRef && (privateRef.num !== ref.num || privateRef.gen !== ref.gen)) return null;
    privateRef = ref;
  }
  if (!privateRef || wrote.get(privateRef.num) !== privateRef.gen) return null;
  const stream = raw.objectSync(privateRef);
  if (!isStream(stream)) return null;
  const record = decodeStream(stream, MAX_RECORD_BYTES + 1);
  if (!record || record.length > MAX_RECORD_BYTES) return null;
  const wroteRef = (text: string): Ref | null => {
    const ref = parseRef(text);
    return ref && wrote.get(ref.num) === ref.gen ? ref : null;
  };
  return {
    record,
    previousEnd: previous.end,
    updateStart,
    wrote: (text) => wroteRef(text) !== null,
    picture(text) {
      const ref = wroteRef(text);
      if (!ref) return null;
      try {
        return readPicture(raw, raw.objectSync(ref));
      } catch {
        return null;
      }
    },
  };
}

/** An image's size and data, as this engine's writer writes pictures: 8 bits, gray or RGB, Flate or plain. */
function imageSamples(raw: RawPdf, value: PdfValue | undefined, components: 1 | 3 | 0): { width: number; height: number; components: number; data: Uint8Array; stream: PdfStream } | null {
  if (!isStream(value)) return null;
  const d = value.dict;
  if (nameOf(d.get('Subtype')) !== 'Image' || d.has('ImageMask') || d.has('Mask')) return null;
  const width = num(d.get('Width'));
  const height = num(d.get('Height'));
  if (width === undefined || height === undefined || !Number.isInteger(width) || !Number.isInteger(height)) return null;
  if (width < 1 || height < 1 || width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE || width * height > MAX_PICTURE_PIXELS) return null;
  if (num(d.get('BitsPerComponent')) !== 8) return null;
  const space = raw.resolveSync(d.get('ColorSpace'));
  const n = space instanceof Name ? (space.name === 'DeviceRGB' ? 3 : space.name === 'DeviceGray' ? 1 : 0) : 0;
  if (n === 0 || (components !== 0 && n !== components)) return null;
  // Only the default mapping of samples (the writer spells it out for soft masks).
  const decode = d.get('Decode');
  if (decode !== undefined && !(Array.isArray(decode) && decode.length === 2 * n && decode.every((v, i) => v === i % 2))) return null;
  const size = width * height * n;
  const data = decodeStream(value, size + 1);
  if (!data || data.length !== size) return null;
  return { width, height, components: n, data, stream: value };
}

function readPicture(raw: RawPdf, value: PdfValue | undefined): RgbaPicture | null {
  const image = imageSamples(raw, value, 0);
  if (!image) return null;
  const { width, height, components, data } = image;
  const maskValue = image.stream.dict.get('SMask');
  let alpha: Uint8Array | null = null;
  if (maskValue !== undefined) {
    const mask = imageSamples(raw, raw.resolveSync(maskValue), 1);
    if (!mask || mask.width !== width || mask.height !== height) return null;
    alpha = mask.data;
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let i = 0, j = 0; i < width * height; i++, j += 4) {
    if (components === 3) {
      rgba[j] = data[i * 3]!;
      rgba[j + 1] = data[i * 3 + 1]!;
      rgba[j + 2] = data[i * 3 + 2]!;
    } else {
      rgba[j] = rgba[j + 1] = rgba[j + 2] = data[i]!;
    }
    rgba[j + 3] = alpha ? alpha[i]! : 255;
  }
  return { width, height, rgba };
}
