// The writing side of the engine: @cantoo/pdf-lib (pdf-lib's maintained fork, which can append
// an update to a file instead of rewriting it) with fontkit, loaded on the first edit.

import type { PDFDocument, PDFFont, PDFImage, PDFName, PDFPage, PDFRef } from '@cantoo/pdf-lib';
import { isStandardFontName, type StandardFontName } from '../types';
import {
  EncryptedPdfError,
  errorMessage,
  type Box,
  type EditDocument,
  type EditPage,
  type EmbeddedFont,
  type EmbeddedImage,
  type Rgb,
  type SignedFacts,
} from './types';
import { embedAllCompressingNatively } from './compress';
import { documentFontCodes, encodeWith, hasEveryCharacter, parseRefKey, type DocumentFontCodes } from './documentFont';
import { Name, RawPdf } from './rawPdf';
import { openOnDemand } from './lazy';
import { forgetPageTree, ownPageForDrawing, pageAt, pageCountOf } from './pageTree';
import { signedFactsOf } from './certification';
import { readCrossReferences, type CrossReferenceKind } from './crossReferences';
import { REWRITE_FAILED, type RewriteOutcome } from './rewriteProtocol';

export { isUnreadableResources } from './pageTree';

type PdfLib = typeof import('@cantoo/pdf-lib');
let pdfLib: PdfLib | undefined;
let pdfLibModule: Promise<PdfLib> | undefined;

// pdf-lib and fontkit are only needed to save, and are large: load them then.
function loadPdfLib(): Promise<PdfLib> {
  pdfLibModule ??= Promise.all([import('@cantoo/pdf-lib'), import('@pdf-lib/fontkit')]).then(([lib, fk]) => {
    fontkit = fk.default;
    pdfLib = lib;
    return lib;
  });
  return pdfLibModule;
}

let fontkit: Parameters<PDFDocument['registerFontkit']>[0] | undefined;

/** For the synchronous calls, which only ever follow an open or a create. */
function lib(): PdfLib {
  if (!pdfLib) throw new Error('No document has been opened for editing.');
  return pdfLib;
}

const editDocs = new WeakMap<EditDocument, PDFDocument>();
/** Documents whose save appends one update to the bytes they were opened from, by section kind. */
const appending = new WeakMap<PDFDocument, CrossReferenceKind>();
const editPages = new WeakMap<EditPage, PDFPage>();
const images = new WeakMap<EmbeddedImage, PDFImage>();
const fonts = new WeakMap<EmbeddedFont, PDFFont>();
/** The bytes a document was opened from, to read its own fonts again; and those fonts, by reference. */
const sources = new WeakMap<PDFDocument, { bytes: Uint8Array; raw?: Promise<RawPdf | undefined>; fonts: Map<string, Promise<EmbeddedFont | undefined>> }>();
/** Fonts of the document itself: their object and the codes that show each character. */
const ownFonts = new WeakMap<EmbeddedFont, { ref: PDFRef; codes: DocumentFontCodes }>();
/** The resource name each page gives a document font it draws with, so one name serves every line. */
const ownFontNames = new WeakMap<PDFPage, Map<PDFRef, PDFName>>();

function wrapDoc(doc: PDFDocument, repaired = false, signed = false): EditDocument {
  if (fontkit) doc.registerFontkit(fontkit);
  const handle: EditDocument = {
    get pageCount() {
      return pageCountOf(lib(), doc);
    },
    repaired,
    signed,
  };
  editDocs.set(handle, doc);
  return handle;
}

function editDoc(doc: EditDocument): PDFDocument {
  const d = editDocs.get(doc);
  if (!d) throw new Error('Not a document opened for editing.');
  return d;
}

function editPage(page: EditPage): PDFPage {
  const p = editPages.get(page);
  if (!p) throw new Error('Not a page of an editable document.');
  return p;
}

function wrapPage(p: PDFPage, index: number): EditPage {
  const handle: EditPage = Object.freeze({ index });
  editPages.set(handle, p);
  return handle;
}

/** A file opened for an appended update, or why it can't take one. */
type Update =
  | { doc: PDFDocument; kind: CrossReferenceKind; raw: RawPdf; repaired: boolean; signed: boolean }
  | { refused: string };

/**
 * Opens `bytes` for an update on the cross-reference reader's facts: objects are read as they
 * are asked for, each parsed alone at the offset the reader gives, so the cost follows what is
 * added and nothing of the file is parsed whole. Encrypted files fail.
 */
function openForUpdate(lib: PdfLib, bytes: Uint8Array): Update {
  const xref = readCrossReferences(bytes);
  if (!xref.sound) return { refused: xref.reason };
  // An encrypted file's objects can't be read without its key; the trailer says it is one.
  if (xref.trailer.has('Encrypt')) throw new EncryptedPdfError();
  const raw = RawPdf.over(bytes, xref);
  if (!raw) return { refused: 'the trailer names no catalog' };
  let doc: PDFDocument;
  try {
    doc = openOnDemand(lib, bytes, xref, raw, xref.kind === 'stream');
  } catch (e) {
    return { refused: errorMessage(e) };
  }
  return { doc, kind: xref.kind, raw, repaired: xref.repairs.length > 0, signed: carriesSignatures(lib, doc) };
}

/**
 * True when the document carries signatures an update must keep: /SigFlags says so, a
 * certification is named in /Perms, or a signature field of the form holds a value.
 */
function carriesSignatures(lib: PdfLib, doc: PDFDocument): boolean {
  const { PDFArray, PDFDict, PDFName, PDFNumber } = lib;
  try {
    const form = doc.catalog.lookupMaybe(PDFName.of('AcroForm'), PDFDict);
    const flags = form?.lookupMaybe(PDFName.of('SigFlags'), PDFNumber)?.asNumber() ?? 0;
    if (flags & 1) return true;
    if (doc.catalog.lookupMaybe(PDFName.of('Perms'), PDFDict)?.has(PDFName.of('DocMDP'))) return true;
    const fields = form?.lookupMaybe(PDFName.of('Fields'), PDFArray);
    // The form's top level is where signature fields are put; a bounded look there is enough.
    for (let i = 0; fields && i < Math.min(fields.size(), 1000); i++) {
      const field = fields.lookupMaybe(i, PDFDict);
      if (field?.lookupMaybe(PDFName.of('FT'), PDFName) === PDFName.of('Sig') && field.has(PDFName.of('V'))) return true;
    }
  } catch {
    // A form that can't be read says nothing of signatures.
  }
  return false;
}

/**
 * Opens `bytes` for writing, leaving the document information as it was. Encrypted files fail.
 * A file with sound cross-reference data is opened for an update: `saveBytes` then gives its
 * bytes untouched followed by one appended section with only what changed, so signatures on it
 * keep verifying. A file whose cross-reference data has small defects readers repair (an offset
 * a few bytes off) is appended to as well when it carries signatures, pointing back at its last
 * section as other incremental writers do; without signatures it is rewritten clean. A file
 * whose chain is refused can't take an update that points back into it: it is rewritten whole,
 * and its handle says `repaired`.
 */
export async function openForEditing(bytes: Uint8Array): Promise<EditDocument> {
  const lib = await loadPdfLib();
  const update = openForUpdate(lib, bytes);
  if ('doc' in update && (!update.repaired || update.signed)) {
    appending.set(update.doc, update.kind);
    sources.set(update.doc, { bytes, raw: Promise.resolve(update.raw), fonts: new Map() });
    return wrapDoc(update.doc, false, update.signed);
  }
  // The rewrite has one sound section and the file's objects under their own numbers: it is
  // opened as any sound file is, and the save appends to it. The font reader keeps reading the
  // file as it came, whose numbers are the ones the reading side names.
  const rewritten = openForUpdate(lib, await rewrittenWhole(bytes));
  if (!('doc' in rewritten)) throw new Error(`${REWRITE_FAILED} (${rewritten.refused})`);
  appending.set(rewritten.doc, rewritten.kind);
  sources.set(rewritten.doc, { bytes, fonts: new Map() });
  return wrapDoc(rewritten.doc, true, rewritten.signed);
}

/** Where whole rewrites run: here, until the engine's entry gives them a worker. */
let rewriter: (bytes: Uint8Array) => Promise<RewriteOutcome> | undefined = () => undefined;

/** Runs every whole rewrite through `run` (undefined from it runs that one here). */
export function rewriteWholeWith(run: (bytes: Uint8Array) => Promise<RewriteOutcome> | undefined): void {
  rewriter = run;
}

async function rewrittenWhole(bytes: Uint8Array): Promise<Uint8Array> {
  const elsewhere = rewriter(bytes);
  if (!elsewhere) return rewriteWhole(bytes);
  const outcome = await elsewhere;
  if (outcome.kind === 'encrypted') throw new EncryptedPdfError();
  if (outcome.kind === 'failed') throw new Error(outcome.message);
  return outcome.bytes;
}

/**
 * `bytes` parsed whole by the writer and written again: one clean cross-reference section, the
 * document information as it was, every object under its own number. The writer's parse reads
 * every object whatever the file's cross-reference data says, so it is run where it can't hold
 * the page (see wholeRewrite.ts). Encrypted files fail.
 */
export async function rewriteWhole(bytes: Uint8Array): Promise<Uint8Array> {
  const lib = await loadPdfLib();
  let doc: PDFDocument;
  try {
    // updateMetadata would stamp Producer, Creator and dates into the Info dictionary.
    // Encryption is asked after the load: pdf-lib's own error for it is not an instance of
    // its class (an ES5 subclass of Error), so it can't be told from other failures.
    doc = await lib.PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  } catch (e) {
    throw new Error(errorMessage(e));
  }
  if (doc.isEncrypted) throw new EncryptedPdfError();
  if (fontkit) doc.registerFontkit(fontkit);
  return doc.save();
}

/**
 * The writer and `bytes` opened for an appended update whatever small defects its
 * cross-reference data has (an update is the only way to add to a signed file); fails with a
 * readable message when the chain is refused or the file is encrypted.
 */
export async function openForAppending(bytes: Uint8Array): Promise<{ lib: PdfLib; doc: PDFDocument }> {
  const lib = await loadPdfLib();
  let update: Update;
  try {
    update = openForUpdate(lib, bytes);
  } catch (e) {
    throw new Error(errorMessage(e));
  }
  if (!('doc' in update)) throw new Error(`Its cross-reference data can't take an update (${update.refused}).`);
  return { lib, doc: update.doc };
}

/** The signatures already on the document, and what their certification and locks allow. */
export function signedFacts(doc: EditDocument): SignedFacts {
  return signedFactsOf(lib(), editDoc(doc));
}

/** An empty document, made by Quiverly now (pdf-lib would name itself as its producer). */
export async function createDocument(): Promise<EditDocument> {
  const { PDFDocument } = await loadPdfLib();
  const doc = await PDFDocument.create({ updateMetadata: false });
  const now = new Date();
  doc.setProducer('Quiverly');
  doc.setCreator('Quiverly');
  doc.setCreationDate(now);
  doc.setModificationDate(now);
  return wrapDoc(doc);
}

/**
 * Page `i` (0-based) as the reading side shows it, ready to be drawn on: it holds its own copy of
 * its content list and resources, so nothing drawn reaches another page. Throws when the page
 * tree doesn't say soundly which object that page is (the page-image path then paints what was
 * shown), and with UnreadableResourcesError when the page's resources can't be read.
 */
export function editablePage(doc: EditDocument, i: number): EditPage {
  const d = editDoc(doc);
  if (!Number.isInteger(i) || i < 0) throw new Error(`There is no page ${i + 1} in this PDF.`);
  const page = pageAt(lib(), d, i);
  ownPageForDrawing(lib(), d, page, i);
  return wrapPage(page, i);
}

/** The box the reading side shows: the crop box clipped to the media box, in user space. */
export function cropBox(page: EditPage): Box {
  const p = editPage(page);
  // pdf-lib falls back to the media box when there is no crop box.
  const media = p.getMediaBox();
  const crop = p.getCropBox();
  const x0 = Math.max(Math.min(crop.x, crop.x + crop.width), Math.min(media.x, media.x + media.width));
  const y0 = Math.max(Math.min(crop.y, crop.y + crop.height), Math.min(media.y, media.y + media.height));
  const x1 = Math.min(Math.max(crop.x, crop.x + crop.width), Math.max(media.x, media.x + media.width));
  const y1 = Math.min(Math.max(crop.y, crop.y + crop.height), Math.max(media.y, media.y + media.height));
  // A crop box wholly outside the media box: readers then show the media box.
  if (x1 <= x0 || y1 <= y0) {
    return { x: Math.min(media.x, media.x + media.width), y: Math.min(media.y, media.y + media.height), width: Math.abs(media.width), height: Math.abs(media.height) };
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** Degrees as stored in the file (a multiple of 90, possibly negative or ≥ 360). */
export function rotation(page: EditPage): number {
  return editPage(page).getRotation().angle;
}

export async function embedPng(doc: EditDocument, bytes: Uint8Array): Promise<EmbeddedImage> {
  const img = await editDoc(doc).embedPng(bytes);
  const handle: EmbeddedImage = Object.freeze({ width: img.width, height: img.height });
  images.set(handle, img);
  return handle;
}

/** The object ("num gen") an embedded picture is written as. */
export function imageRef(image: EmbeddedImage): string {
  const img = images.get(image);
  if (!img) throw new Error('Not an image embedded by this engine.');
  return `${img.ref.objectNumber} ${img.ref.generationNumber}`;
}

export async function embedJpeg(doc: EditDocument, bytes: Uint8Array): Promise<EmbeddedImage> {
  const img = await editDoc(doc).embedJpg(bytes);
  const handle: EmbeddedImage = Object.freeze({ width: img.width, height: img.height });
  images.set(handle, img);
  return handle;
}

/** Embeds a TrueType or OpenType file whole, without subsetting. */
export async function embedFontFile(doc: EditDocument, bytes: Uint8Array): Promise<EmbeddedFont> {
  const font = await editDoc(doc).embedFont(bytes, { subset: false });
  const handle: EmbeddedFont = Object.freeze({ standard: false });
  fonts.set(handle, font);
  return handle;
}

export async function embedStandardFont(doc: EditDocument, name: StandardFontName): Promise<EmbeddedFont> {
  if (!isStandardFontName(name)) throw new Error(`${name} is not a standard PDF font.`);
  const font = await editDoc(doc).embedFont(name);
  const handle: EmbeddedFont = Object.freeze({ standard: true });
  fonts.set(handle, font);
  return handle;
}

/**
 * The document's own font object `ref` ("num gen"), to draw new text with as the document
 * encodes it: no font is added to the file. Undefined when the document was not opened from a
 * file, or the object is not a font new text can use (see documentFontCodes).
 */
export function documentFont(doc: EditDocument, ref: string): Promise<EmbeddedFont | undefined> {
  const d = editDoc(doc);
  const source = sources.get(d);
  if (!source) return Promise.resolve(undefined);
  let font = source.fonts.get(ref);
  if (!font) {
    font = readDocumentFont(d, source, ref).catch(() => undefined);
    source.fonts.set(ref, font);
  }
  return font;
}

async function readDocumentFont(
  d: PDFDocument,
  source: { bytes: Uint8Array; raw?: Promise<RawPdf | undefined> },
  key: string,
): Promise<EmbeddedFont | undefined> {
  const parsed = parseRefKey(key);
  if (!parsed) return undefined;
  source.raw ??= RawPdf.open(source.bytes);
  const raw = await source.raw;
  if (!raw) return undefined;
  const codes = await documentFontCodes(raw, key);
  if (!codes) return undefined;
  // The writer must see the same font at that number (a repaired file may number differently).
  const { PDFDict, PDFName, PDFRef } = lib();
  const ref = PDFRef.of(parsed.num, parsed.gen);
  const dict = d.context.lookup(ref);
  const rawFont = await raw.dict(parsed);
  const rawBase = rawFont?.get('BaseFont');
  if (!(dict instanceof PDFDict) || !(rawBase instanceof Name)) return undefined;
  const base = dict.lookup(PDFName.of('BaseFont'));
  if (!(base instanceof PDFName) || base.decodeText() !== rawBase.name) return undefined;
  const handle: EmbeddedFont = Object.freeze({ standard: false });
  ownFonts.set(handle, { ref, codes });
  return handle;
}

/** The code points each standard font can encode (WinAnsiEncoding), read once per font. */
const standardCharsets = new WeakMap<PDFFont, Set<number>>();

function encodesAll(f: PDFFont, text: string): boolean {
  let set = standardCharsets.get(f);
  if (!set) {
    set = new Set(f.getCharacterSet());
    standardCharsets.set(f, set);
  }
  for (const ch of text) {
    if (!set.has(ch.codePointAt(0) ?? 0)) return false;
  }
  return true;
}

/**
 * True when the font can encode every character of `text`: a standard font knows only
 * WinAnsiEncoding (the writer would quietly draw "?" for the rest); a font file draws a
 * character it lacks as its missing-glyph shape.
 */
export function canEncode(font: EmbeddedFont, text: string): boolean {
  const own = ownFonts.get(font);
  if (own) return hasEveryCharacter(own.codes, text);
  const f = fonts.get(font);
  if (!f) throw new Error('Not a font embedded by this engine.');
  return !font.standard || encodesAll(f, text);
}

/**
 * Draws one line with its baseline origin at (x, y), turned counter-clockwise
 * by `rotate` degrees about that origin. Throws when the font can't encode a
 * character (standard fonts know only WinAnsiEncoding).
 */
export function drawText(
  page: EditPage,
  text: string,
  x: number,
  y: number,
  size: number,
  font: EmbeddedFont,
  color: Rgb,
  rotate: number,
): void {
  const own = ownFonts.get(font);
  if (own) {
    drawWithDocumentFont(editPage(page), text, x, y, size, own, color, rotate);
    return;
  }
  const f = fonts.get(font);
  if (!f) throw new Error('Not a font embedded by this engine.');
  if (font.standard && !encodesAll(f, text)) throw new Error(`The font ${f.name} can't encode "${text}".`);
  editPage(page).drawText(text, {
    x,
    y,
    size,
    font: f,
    color: lib().rgb(color.r, color.g, color.b),
    rotate: lib().degrees(rotate),
  });
}

function drawWithDocumentFont(
  p: PDFPage,
  text: string,
  x: number,
  y: number,
  size: number,
  own: { ref: PDFRef; codes: DocumentFontCodes },
  color: Rgb,
  rotate: number,
): void {
  const hex = encodeWith(own.codes, text);
  if (hex === undefined) throw new Error(`The document's font can't encode "${text}".`);
  let names = ownFontNames.get(p);
  if (!names) {
    names = new Map();
    ownFontNames.set(p, names);
  }
  let name = names.get(own.ref);
  if (!name) {
    name = p.node.newFontDictionary('F', own.ref);
    names.set(own.ref, name);
  }
  const { PDFHexString, degrees, rgb } = lib();
  p.pushOperators(
    ...lib().drawText(PDFHexString.of(hex), {
      color: rgb(color.r, color.g, color.b),
      font: name,
      size,
      rotate: degrees(rotate),
      xSkew: degrees(0),
      ySkew: degrees(0),
      x,
      y,
    }),
  );
}

/** Draws with the lower-left corner at (x, y), turned counter-clockwise by `rotate` degrees about it. */
export function drawImage(
  page: EditPage,
  image: EmbeddedImage,
  x: number,
  y: number,
  width: number,
  height: number,
  rotate: number,
): void {
  const img = images.get(image);
  if (!img) throw new Error('Not an image embedded by this engine.');
  editPage(page).drawImage(img, { x, y, width, height, rotate: lib().degrees(rotate) });
}

/** One vector path, as SVG path data: stroked `width` wide with round ends and joins, or filled. */
export interface VectorPath {
  d: string;
  width: number;
  fill?: boolean;
}

/**
 * Draws SVG paths (y downwards) with their origin at (x, y) of the page's user space, scaled
 * by `scale` (widths too) and turned counter-clockwise by `rotate` degrees about the origin:
 * vector ink, sharp at any zoom.
 */
export function drawPaths(page: EditPage, paths: readonly VectorPath[], x: number, y: number, scale: number, color: Rgb, rotate: number): void {
  const p = editPage(page);
  const { rgb, degrees, LineCapStyle, LineJoinStyle, pushGraphicsState, popGraphicsState, setLineJoin } = lib();
  const colour = rgb(color.r, color.g, color.b);
  // Round joins hold for every path drawn inside this state; the writer sets only the ends.
  p.pushOperators(pushGraphicsState(), setLineJoin(LineJoinStyle.Round));
  try {
    for (const path of paths) {
      if (path.fill) p.drawSvgPath(path.d, { x, y, scale, rotate: degrees(rotate), color: colour });
      else p.drawSvgPath(path.d, { x, y, scale, rotate: degrees(rotate), borderColor: colour, borderWidth: path.width, borderLineCap: LineCapStyle.Round });
    }
  } finally {
    p.pushOperators(popGraphicsState());
  }
}

export function addPage(doc: EditDocument, width: number, height: number): EditPage {
  const d = editDoc(doc);
  const p = d.addPage([width, height]);
  forgetPageTree(d);
  return wrapPage(p, d.getPageCount() - 1);
}

/**
 * A complete PDF. A document opened for an update gives the bytes it was opened from followed by
 * one section with every object created or changed through this module since, its
 * cross-reference section of the same kind as the file's last one (a table after a table, a
 * stream after a stream), pointing back at it with /Prev and keeping /ID. Saving again gives the
 * opened bytes plus the changes so far again, never an update of an earlier output.
 */
export async function saveBytes(doc: EditDocument): Promise<Uint8Array> {
  const d = editDoc(doc);
  await embedAllCompressingNatively(d);
  const kind = appending.get(d);
  if (kind === undefined) return d.save();
  return d.save({ useObjectStreams: kind === 'stream' });
}

/** The writer and its document behind a handle; for the engine's own files only. */
export function editDocumentOf(doc: EditDocument): { lib: PdfLib; doc: PDFDocument } {
  return { lib: lib(), doc: editDoc(doc) };
}

/** The writer's font behind a handle; for the engine's own files only. */
export function embeddedFontOf(font: EmbeddedFont): PDFFont {
  const f = fonts.get(font);
  if (!f) throw new Error('Not a font embedded by this engine.');
  return f;
}
