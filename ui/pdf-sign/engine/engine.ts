// The PDF engine: the only module that touches the PDF libraries. Reading and
// rendering go through pdf.js (its parser runs in a worker served by the app);
// writing goes through pdf-lib with fontkit. Nothing from either library leaks
// out: callers hold the small handles declared here.

import type { PDFDocumentProxy, PDFPageProxy, PageViewport } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import type { PDFDocument, PDFFont, PDFImage, PDFPage } from 'pdf-lib';
import type { StandardFontName } from '../types';

// Bounds on what one image may cost, so a hostile file can't take the web process's
// memory: a compressed 30000 × 30000 image of a few MB decodes to 2.7 GB and took about
// 9 GB. Decoding and painting an image costs 20 to 26 bytes a pixel at its peak (measured
// in WebKitGTK), so an image over MAX_IMAGE_PIXELS (some 500 MB) is left out and the rest
// of the page still shows; the limit keeps 300 dpi scans up to A3 and tabloid, and 400 dpi
// scans of A4 and Letter. The canvas area matches it: pdf.js would otherwise probe canvas
// sizes with allocations as large as the image, or copy images to shrink them.
const MAX_IMAGE_PIXELS = 20_000_000;
const CANVAS_MAX_AREA_BYTES = MAX_IMAGE_PIXELS * 4;

// Where the app serves pdf.js's worker-side data folders (wasm, standard fonts,
// cmaps, colour profiles); pdfjs-assets.ts copies them there at build time.
const PDFJS_ASSET_DIR = 'pdfjs';

// ---------------------------------------------------------------- types

/** A document opened for reading and rendering. */
export interface PdfDocument {
  readonly pageCount: number;
  /** 1-based, like the page numbers a reader sees. */
  pageAt(n: number): Promise<PdfPage>;
  /** Frees the worker's copy of the document; its pages are unusable afterwards. */
  destroy(): Promise<void>;
}

/** A page of a reading document; opaque outside this module. */
export interface PdfPage {
  /** 1-based. */
  readonly pageNumber: number;
}

/**
 * The page's view frame at one scale: its crop box clipped to its media box,
 * turned by its rotation, origin top-left, y down, in points × scale.
 */
export interface Viewport {
  readonly scale: number;
  readonly width: number;
  readonly height: number;
  /** User space (points, y up) to this view frame. */
  toView(x: number, y: number): [number, number];
}

/** A render under way; `cancel` makes `promise` reject. */
export interface RenderTask {
  readonly promise: Promise<void>;
  cancel(): void;
}

export type GenericFamily = 'serif' | 'sans-serif' | 'monospace';

export interface PageTextItem {
  str: string;
  /** Text matrix [a, b, c, d, e, f] in user space. */
  transform: [number, number, number, number, number, number];
  /** Advance width in user-space units. */
  width: number;
  fontKey: string;
}

export interface PageText {
  items: PageTextItem[];
  /** Generic family per font key, where the engine knows one. */
  families: Map<string, GenericFamily>;
}

export interface FontFacts {
  /** PostScript name; may carry a subset prefix ("ABCDEF+"). */
  name: string;
  bold: boolean;
  italic: boolean;
  serif: boolean;
  monospace: boolean;
}

/** A document opened (or made) for writing. */
export interface EditDocument {
  readonly pageCount: number;
}

/** A page of an editable document; opaque outside this module. */
export interface EditPage {
  readonly index: number;
}

export interface EmbeddedImage {
  readonly width: number;
  readonly height: number;
}

/** A font ready to draw with; `standard` tells the twelve built-ins from embedded files. */
export interface EmbeddedFont {
  readonly standard: boolean;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Components in 0..1. */
export interface Rgb {
  r: number;
  g: number;
  b: number;
}

/** A load that failed for want of the right password. */
export class PasswordError extends Error {
  /** True when a password was given and it was wrong; false when none was given. */
  readonly wrong: boolean;
  constructor(wrong: boolean) {
    super(wrong ? 'Wrong password for this PDF.' : 'This PDF is protected by a password.');
    this.name = 'PasswordError';
    this.wrong = wrong;
  }
}

export function isPasswordError(e: unknown): e is PasswordError {
  return e instanceof PasswordError;
}

/** An encrypted file offered for editing: the writing side can't decrypt it. */
export class EncryptedPdfError extends Error {
  constructor() {
    super('This PDF is encrypted and cannot be edited.');
    this.name = 'EncryptedPdfError';
  }
}

export function isEncryptedError(e: unknown): e is EncryptedPdfError {
  return e instanceof EncryptedPdfError;
}

// ---------------------------------------------------------------- reading

/** Handed back only for what this module made; the maps stay private. */
const readPages = new WeakMap<PdfPage, PDFPageProxy>();
const viewports = new WeakMap<Viewport, PageViewport>();

type PdfJs = typeof import('pdfjs-dist');
let pdfjsModule: Promise<PdfJs> | undefined;

// pdf.js is loaded on first use: the page starts without it, and modules that
// only write PDFs (and their tests under Node) never pull it in.
function loadPdfJs(): Promise<PdfJs> {
  pdfjsModule ??= import('pdfjs-dist').then((m) => {
    m.GlobalWorkerOptions.workerSrc = workerUrl;
    return m;
  });
  return pdfjsModule;
}

function assetUrl(sub: string): string {
  const base = typeof document !== 'undefined' ? document.baseURI : import.meta.url;
  return new URL(`${PDFJS_ASSET_DIR}/${sub}/`, base).href;
}

function errorMessage(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return 'The PDF could not be read.';
}

/** Bounds on what one document may cost to render. */
export interface LoadLimits {
  /** Images with more pixels than this are left out of renders instead of decoded. */
  maxImagePixels?: number;
}

/**
 * Loads a document for reading. The engine takes over `bytes` (the worker gets
 * the buffer), so pass a copy when you need the bytes afterwards. An empty
 * `password` is a password too; `undefined` means none was given.
 */
export async function loadDocument(bytes: Uint8Array, password?: string, limits: LoadLimits = {}): Promise<PdfDocument> {
  const pdfjs = await loadPdfJs();
  const task = pdfjs.getDocument({
    data: bytes,
    password,
    ...(limits.maxImagePixels !== undefined ? { maxImageSize: limits.maxImagePixels } : {}),
    // Font facts (PostScript name, serif, monospace) are dropped by default.
    fontExtraProperties: true,
    enableXfa: false,
    maxImageSize: MAX_IMAGE_PIXELS,
    canvasMaxAreaInBytes: CANVAS_MAX_AREA_BYTES,
    wasmUrl: assetUrl('wasm'),
    standardFontDataUrl: assetUrl('standard_fonts'),
    cMapUrl: assetUrl('cmaps'),
    cMapPacked: true,
    iccUrl: assetUrl('iccs'),
  });
  let proxy: PDFDocumentProxy;
  try {
    proxy = await task.promise;
  } catch (e) {
    void task.destroy();
    if (e instanceof pdfjs.PasswordException) {
      // pdf.js treats an empty password as none; the user still typed one.
      throw new PasswordError(password !== undefined || e.code === pdfjs.PasswordResponses.INCORRECT_PASSWORD);
    }
    throw new Error(errorMessage(e));
  }
  return {
    pageCount: proxy.numPages,
    async pageAt(n: number): Promise<PdfPage> {
      if (!Number.isInteger(n) || n < 1 || n > proxy.numPages) throw new Error(`There is no page ${n} in this PDF.`);
      const p = await proxy.getPage(n);
      const handle: PdfPage = Object.freeze({ pageNumber: n });
      readPages.set(handle, p);
      return handle;
    },
    destroy: () => task.destroy(),
  };
}

function readPage(page: PdfPage): PDFPageProxy {
  const p = readPages.get(page);
  if (!p) throw new Error('Not a page of a loaded PDF.');
  return p;
}

export function viewport(page: PdfPage, scale: number): Viewport {
  const vp = readPage(page).getViewport({ scale });
  const handle: Viewport = Object.freeze({
    scale,
    width: vp.width,
    height: vp.height,
    toView: (x: number, y: number): [number, number] => {
      const [vx, vy] = vp.convertToViewportPoint(x, y);
      return [vx ?? 0, vy ?? 0];
    },
  });
  viewports.set(handle, vp);
  return handle;
}

/**
 * Paints the page into `canvas` over a fill of `background`. The caller sizes
 * the canvas (normally ceil(width) × ceil(height) of the viewport).
 */
export function renderPage(
  page: PdfPage,
  canvas: HTMLCanvasElement,
  vp: Viewport,
  background: string,
): RenderTask {
  const p = readPage(page);
  const pv = viewports.get(vp);
  if (!pv) throw new Error('Not a viewport made by this engine.');
  const task = p.render({ canvas, viewport: pv, background });
  const promise = task.promise.then(
    () => {
      // Drop the page's cached drawing commands; fonts stay with the document,
      // so memory does not grow with the number of pages seen.
      p.cleanup();
    },
    (e: unknown) => {
      throw e instanceof Error ? e : new Error(errorMessage(e));
    },
  );
  return { promise, cancel: () => task.cancel() };
}

export async function pageText(page: PdfPage): Promise<PageText> {
  const content = await readPage(page).getTextContent();
  const items: PageTextItem[] = [];
  for (const it of content.items) {
    if (!('str' in it)) continue;
    const t = it.transform as number[];
    items.push({
      str: it.str,
      transform: [t[0] ?? 0, t[1] ?? 0, t[2] ?? 0, t[3] ?? 0, t[4] ?? 0, t[5] ?? 0],
      width: it.width,
      fontKey: it.fontName,
    });
  }
  const families = new Map<string, GenericFamily>();
  for (const [key, style] of Object.entries(content.styles)) {
    const f = style.fontFamily;
    if (f === 'serif' || f === 'sans-serif' || f === 'monospace') families.set(key, f);
  }
  return { items, families };
}

interface LoadedFont {
  name?: unknown;
  bold?: unknown;
  italic?: unknown;
  isSerifFont?: unknown;
  isMonospace?: unknown;
}

/** Undefined while the font has not reached this side (before a render uses it). */
export function fontFacts(page: PdfPage, fontKey: string): FontFacts | undefined {
  const objs = readPage(page).commonObjs;
  if (!objs.has(fontKey)) return undefined;
  const f = objs.get(fontKey) as LoadedFont | null;
  if (!f || typeof f !== 'object') return undefined;
  return {
    name: typeof f.name === 'string' ? f.name : '',
    bold: f.bold === true,
    italic: f.italic === true,
    serif: f.isSerifFont === true,
    monospace: f.isMonospace === true,
  };
}

// ---------------------------------------------------------------- writing

type PdfLib = typeof import('pdf-lib');
let pdfLib: PdfLib | undefined;
let pdfLibModule: Promise<PdfLib> | undefined;

// pdf-lib and fontkit are only needed to save, and are large: load them then.
function loadPdfLib(): Promise<PdfLib> {
  pdfLibModule ??= Promise.all([import('pdf-lib'), import('@pdf-lib/fontkit')]).then(([lib, fk]) => {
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
const editPages = new WeakMap<EditPage, PDFPage>();
const images = new WeakMap<EmbeddedImage, PDFImage>();
const fonts = new WeakMap<EmbeddedFont, PDFFont>();

function wrapDoc(doc: PDFDocument): EditDocument {
  if (fontkit) doc.registerFontkit(fontkit);
  const handle: EditDocument = {
    get pageCount() {
      return doc.getPageCount();
    },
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

/** Opens `bytes` for writing, leaving the document information as it was. Encrypted files fail. */
export async function openForEditing(bytes: Uint8Array): Promise<EditDocument> {
  const { PDFDocument } = await loadPdfLib();
  let doc: PDFDocument;
  try {
    // updateMetadata would stamp Producer, Creator and dates into the Info dictionary.
    // Encryption is asked after the load: pdf-lib's own error for it is not an instance of
    // its class (an ES5 subclass of Error), so it can't be told from other failures.
    doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  } catch (e) {
    throw new Error(errorMessage(e));
  }
  if (doc.isEncrypted) throw new EncryptedPdfError();
  return wrapDoc(doc);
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

/** 0-based. */
export function editablePage(doc: EditDocument, i: number): EditPage {
  const d = editDoc(doc);
  if (!Number.isInteger(i) || i < 0 || i >= d.getPageCount()) {
    throw new Error(`There is no page ${i + 1} in this PDF.`);
  }
  return wrapPage(d.getPage(i), i);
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

// The text faces the tool falls back to; Symbol and ZapfDingbats are not among them.
const TWELVE: readonly StandardFontName[] = [
  'Helvetica',
  'Helvetica-Bold',
  'Helvetica-Oblique',
  'Helvetica-BoldOblique',
  'Times-Roman',
  'Times-Bold',
  'Times-Italic',
  'Times-BoldItalic',
  'Courier',
  'Courier-Bold',
  'Courier-Oblique',
  'Courier-BoldOblique',
];

export async function embedStandardFont(doc: EditDocument, name: StandardFontName): Promise<EmbeddedFont> {
  const std = TWELVE.find((v) => v === name);
  if (!std) throw new Error(`${name} is not a standard PDF font.`);
  const font = await editDoc(doc).embedFont(std);
  const handle: EmbeddedFont = Object.freeze({ standard: true });
  fonts.set(handle, font);
  return handle;
}

/**
 * True when the font can encode every character of `text`: a standard font knows only
 * WinAnsiEncoding; a font file draws a character it lacks as its missing-glyph shape.
 */
export function canEncode(font: EmbeddedFont, text: string): boolean {
  const f = fonts.get(font);
  if (!f) throw new Error('Not a font embedded by this engine.');
  if (!font.standard) return true;
  try {
    f.encodeText(text);
    return true;
  } catch {
    return false;
  }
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
  const f = fonts.get(font);
  if (!f) throw new Error('Not a font embedded by this engine.');
  editPage(page).drawText(text, {
    x,
    y,
    size,
    font: f,
    color: lib().rgb(color.r, color.g, color.b),
    rotate: lib().degrees(rotate),
  });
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

export function addPage(doc: EditDocument, width: number, height: number): EditPage {
  const d = editDoc(doc);
  const p = d.addPage([width, height]);
  return wrapPage(p, d.getPageCount() - 1);
}

export async function saveBytes(doc: EditDocument): Promise<Uint8Array> {
  return editDoc(doc).save();
}
