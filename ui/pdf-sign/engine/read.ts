// The reading side of the engine: pdf.js, whose parser runs in a worker served by the app.
// Loading, viewports, rendering, page text and font facts.

import type { PDFDocumentProxy, PDFPageProxy, PageViewport } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { rangeLoading } from './ranges';
import {
  PasswordError,
  errorMessage,
  type FontFacts,
  type GenericFamily,
  type PageText,
  type ByteSource,
  type PageTextItem,
  type PdfDocument,
  type PdfPage,
  type RenderTask,
  type TextLayerTask,
  type Viewport,
} from './types';
import { isImageLeftOut } from './workerProtocol';
import { programStyle, type ProgramStyle } from './fontProgram';
import { PageFonts, combineStyle } from './fontStyle';
import { documentFontCodes } from './documentFont';
import { Name, RawPdf, Ref } from './rawPdf';
import { rememberWholeFile, textOf } from './signedRevisions';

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

// A document opened by ranges is read whole for its font descriptors only up to this size:
// past it, opening by ranges would lose its point (names and font programs still tell).
const MAX_FETCHED_FOR_FONTS = 8 * 1024 * 1024;
/** A file opened by ranges that is no larger than this is read whole at once instead. */
export const READ_WHOLE_BYTES = 4 * 1024 * 1024;

/** Handed back only for what this module made; the maps stay private. */
const readPages = new WeakMap<PdfPage, PDFPageProxy>();
const readDocs = new WeakMap<PdfDocument, PDFDocumentProxy>();
const viewports = new WeakMap<Viewport, PageViewport>();
/** Per page, its document's fonts as the file states them, read on first use. */
const pageFonts = new WeakMap<PdfPage, () => Promise<PageFonts | undefined>>();
/** The same, per document. */
const documentFonts = new WeakMap<PdfDocument, () => Promise<PageFonts | undefined>>();

type PdfJs = typeof import('pdfjs-dist');
let pdfjsModule: Promise<PdfJs> | undefined;

// pdf.js is loaded on first use: the page starts without it, and modules that
// only write PDFs (and their tests under Node) never pull it in.
function loadPdfJs(): Promise<PdfJs> {
  pdfjsModule ??= import('pdfjs-dist').then((m) => {
    const worker = startWorker();
    if (worker) m.GlobalWorkerOptions.workerPort = worker;
    else m.GlobalWorkerOptions.workerSrc = workerUrl;
    return m;
  });
  return pdfjsModule;
}

/** Renders under way, each marked when the worker leaves an image out meanwhile. */
const rendersUnderWay = new Set<{ imagesLeftOut: boolean }>();

// One worker for every document, started here so that its own messages reach the page.
function startWorker(): Worker | undefined {
  if (typeof Worker === 'undefined') return undefined;
  try {
    const worker = new Worker(new URL('./pdf-worker.ts', import.meta.url), { type: 'module' });
    worker.addEventListener('message', (e: MessageEvent) => {
      if (!isImageLeftOut(e.data)) return;
      for (const render of rendersUnderWay) render.imagesLeftOut = true;
    });
    return worker;
  } catch {
    return undefined;
  }
}

function assetUrl(sub: string, base?: string): string {
  return new URL(`${PDFJS_ASSET_DIR}/${sub}/`, base ?? (typeof document !== 'undefined' ? document.baseURI : import.meta.url)).href;
}

// pdf.js draws on canvases of its own besides the one it is given (patterns, masks, groups);
// off the page, in a worker, those are OffscreenCanvases.
class OffscreenCanvasFactory {
  create(width: number, height: number): { canvas: OffscreenCanvas; context: OffscreenCanvasRenderingContext2D | null } {
    if (width <= 0 || height <= 0) throw new Error('Invalid canvas size');
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext('2d', { willReadFrequently: true }) };
  }
  reset(target: { canvas: OffscreenCanvas | null }, width: number, height: number): void {
    if (!target.canvas) throw new Error('Canvas is not specified');
    if (width <= 0 || height <= 0) throw new Error('Invalid canvas size');
    target.canvas.width = width;
    target.canvas.height = height;
  }
  destroy(target: { canvas: OffscreenCanvas | null; context: unknown }): void {
    if (!target.canvas) throw new Error('Canvas is not specified');
    target.canvas.width = 0;
    target.canvas.height = 0;
    target.canvas = null;
    target.context = null;
  }
  getNoAlphaContext(canvas: OffscreenCanvas): OffscreenCanvasRenderingContext2D | null {
    return canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  }
}

// pdf.js's SVG filters (transfer functions, luminosity masks, knockout groups) need a document;
// in a worker they are left out, as pdf.js itself does where filters are missing.
class NoFilterFactory {
  addFilter(): string {
    return 'none';
  }
  addHCMFilter(): string {
    return 'none';
  }
  addAlphaFilter(): string {
    return 'none';
  }
  addLuminosityFilter(): string {
    return 'none';
  }
  addKnockoutFilter(): string {
    return 'none';
  }
  addHighlightHCMFilter(): string {
    return 'none';
  }
  addSelectionHCMFilter(): string {
    return 'none';
  }
  addSelectionFilter(): string {
    return 'none';
  }
  createSelectionStyle(): null {
    return null;
  }
  destroy(): void {}
}

/**
 * How pdf.js is set up in a worker, which has no document: glyphs drawn as paths rather than
 * loaded as the document's font faces, its data files fetched by its own worker, and its
 * scratch canvases offscreen.
 */
function offPageOptions(): Record<string, unknown> {
  if (typeof document !== 'undefined') return {};
  return {
    disableFontFace: true,
    useSystemFonts: false,
    useWorkerFetch: true,
    isOffscreenCanvasSupported: true,
    CanvasFactory: OffscreenCanvasFactory,
    FilterFactory: NoFilterFactory,
  };
}


/**
 * Loading tasks being torn down. Every document shares the one worker port, and pdf.js refuses
 * to start a load on it while an earlier task's teardown is under way ("the worker is being
 * destroyed"): a load waits for them, so one tab's closing never fails another tab's opening.
 */
const teardowns = new Set<Promise<void>>();

function tearDown(task: { destroy(): Promise<void> }): Promise<void> {
  const done = task.destroy().catch(() => {});
  teardowns.add(done);
  void done.finally(() => teardowns.delete(done));
  return done;
}

/** Resolves once no teardown is under way, including those that start while it waits. */
async function teardownsSettled(): Promise<void> {
  while (teardowns.size > 0) await Promise.all([...teardowns]);
}

/** Bounds on what one document may cost to render. */
export interface LoadLimits {
  /** Images with more pixels than this are left out of renders instead of decoded. */
  maxImagePixels?: number;
  /**
   * The file's bytes, left unchanged by the caller while the document is open.
   * The few facts pdf.js keeps to itself (font descriptors) are read from them;
   * without them, from a copy pdf.js makes on first need.
   */
  source?: Uint8Array;
  /** Where the page is served from, for a document loaded in a worker (which has no document to ask). */
  assetBase?: string;
}

/**
 * Loads a document for reading. The engine takes over `bytes` (the worker gets
 * the buffer), so pass a copy when you need the bytes afterwards. Given a source of
 * ranges instead, it reads only the pieces it needs, as it needs them. An empty
 * `password` is a password too; `undefined` means none was given.
 */
export async function loadDocument(bytes: Uint8Array | ByteSource, password?: string, limits: LoadLimits = {}): Promise<PdfDocument> {
  const pdfjs = await loadPdfJs();
  // A small file is read whole in one call: its pieces, one call each, cost more than the
  // whole while page 1 waits on them, and its fonts and signatures are read whole anyway.
  if (!(bytes instanceof Uint8Array) && bytes.size <= READ_WHOLE_BYTES) {
    let whole: Uint8Array;
    try {
      whole = await bytes.read(0, bytes.size);
    } catch (e) {
      throw new Error(errorMessage(e));
    }
    if (whole.length !== bytes.size) throw new Error(`The file gave ${whole.length} bytes where ${bytes.size} were asked for.`);
    limits = { ...limits, source: limits.source ?? whole };
    bytes = whole.slice();
  }
  const ranged = bytes instanceof Uint8Array ? null : rangeLoading(pdfjs, bytes);
  // Nothing may come between this wait and getDocument, which takes the shared worker at once.
  await teardownsSettled();
  const task = pdfjs.getDocument({
    ...(ranged ? ranged.options : { data: bytes as Uint8Array }),
    password,
    // Font facts (PostScript name, serif, monospace) are dropped by default.
    fontExtraProperties: true,
    enableXfa: false,
    // The caller's bound where it gives one (the signature library takes larger scans).
    maxImageSize: limits.maxImagePixels ?? MAX_IMAGE_PIXELS,
    canvasMaxAreaInBytes: Math.max(CANVAS_MAX_AREA_BYTES, (limits.maxImagePixels ?? 0) * 4),
    wasmUrl: assetUrl('wasm', limits.assetBase),
    standardFontDataUrl: assetUrl('standard_fonts', limits.assetBase),
    cMapUrl: assetUrl('cmaps', limits.assetBase),
    cMapPacked: true,
    iccUrl: assetUrl('iccs', limits.assetBase),
    ...offPageOptions(),
  });
  let proxy: PDFDocumentProxy;
  try {
    // A range that can't be read leaves pdf.js waiting for it: the load fails with its reason.
    proxy = await (ranged ? Promise.race([task.promise, ranged.failed]) : task.promise);
  } catch (e) {
    // Awaited by the next load, never by this one's caller: a password retry starts at once.
    void tearDown(task);
    if (e instanceof pdfjs.PasswordException) {
      // pdf.js treats an empty password as none; the user still typed one.
      throw new PasswordError(password !== undefined || e.code === pdfjs.PasswordResponses.INCORRECT_PASSWORD);
    }
    throw new Error(errorMessage(e));
  }
  // The file's own objects are read only when a page's fonts are first asked about. A file
  // opened by ranges is not fetched whole for them past a size: its fonts' names still tell.
  let fonts: Promise<PageFonts | undefined> | undefined;
  const sourceBytes = (): Promise<Uint8Array | undefined> => {
    if (limits.source) return Promise.resolve(limits.source);
    if (bytes instanceof Uint8Array) return proxy.getData();
    if (bytes.size > MAX_FETCHED_FOR_FONTS) return Promise.resolve(undefined);
    // Straight from the source in one read: through pdf.js's worker the same bytes took
    // seconds longer on a busy machine (both hops wait for the worker).
    return bytes.read(0, bytes.size).then((data) => (data.length === bytes.size ? data : undefined));
  };
  const fontsOfDocument = (): Promise<PageFonts | undefined> =>
    (fonts ??= sourceBytes()
      .then((data) => (data ? RawPdf.open(data) : undefined))
      .then((raw) => (raw ? new PageFonts(raw) : undefined))
      .catch(() => undefined));
  const handle: PdfDocument = {
    pageCount: proxy.numPages,
    async pageAt(n: number): Promise<PdfPage> {
      if (!Number.isInteger(n) || n < 1 || n > proxy.numPages) throw new Error(`There is no page ${n} in this PDF.`);
      const p = await proxy.getPage(n);
      const handle: PdfPage = Object.freeze({ pageNumber: n });
      readPages.set(handle, p);
      pageFonts.set(handle, fontsOfDocument);
      return handle;
    },
    destroy: () => tearDown(task),
  };
  readDocs.set(handle, proxy);
  documentFonts.set(handle, fontsOfDocument);
  return handle;
}

/** The library's document behind a handle; for the engine's own files only. */
export function pdfjsDocumentOf(doc: PdfDocument): PDFDocumentProxy {
  const d = readDocs.get(doc);
  if (!d) throw new Error('Not a document loaded by this engine.');
  return d;
}

/** The library's page behind a handle; for the engine's own files only. */
export function pdfjsPageOf(page: PdfPage): PDFPageProxy {
  return readPage(page);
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
 * How form fields are painted: 'file' as the file draws them; 'controls' leaves out the
 * fields the page shows as live controls (so their text is not shown twice); 'values'
 * paints them with the values given to `setFieldValuesForRender`.
 */
export type FieldPainting = 'file' | 'controls' | 'values';

// pdf.js's annotation modes (its AnnotationMode): the module itself is loaded lazily, and
// a render is only ever asked for after a load, but the numbers are needed synchronously.
const AnnotationMode = { ENABLE_FORMS: 2, ENABLE_STORAGE: 3 } as const;

/**
 * Paints the page into `canvas` over a fill of `background`. The caller sizes
 * the canvas (normally ceil(width) × ceil(height) of the viewport).
 */
export function renderPage(
  page: PdfPage,
  canvas: HTMLCanvasElement | OffscreenCanvas,
  vp: Viewport,
  background: string,
  fields: FieldPainting = 'file',
): RenderTask {
  const p = readPage(page);
  const pv = viewports.get(vp);
  if (!pv) throw new Error('Not a viewport made by this engine.');
  const record = { imagesLeftOut: false };
  rendersUnderWay.add(record);
  // The page's text runs are asked for once it has rendered: read its font
  // descriptors meanwhile, while the main thread mostly waits for the worker.
  void pageFonts.get(page)?.().then((fonts) => fonts?.fontsOf(page.pageNumber - 1));
  const annotationMode = fields === 'file' ? undefined : fields === 'controls' ? AnnotationMode.ENABLE_FORMS : AnnotationMode.ENABLE_STORAGE;
  // An OffscreenCanvas (in a worker) is drawn the same way; pdf.js's types name only the other.
  const task = p.render({ canvas: canvas as HTMLCanvasElement, viewport: pv, background, ...(annotationMode === undefined ? {} : { annotationMode }) });
  const promise = task.promise.then(
    () => {
      rendersUnderWay.delete(record);
      // Drop the page's cached drawing commands; fonts stay with the document,
      // so memory does not grow with the number of pages seen.
      p.cleanup();
    },
    (e: unknown) => {
      rendersUnderWay.delete(record);
      throw e instanceof Error ? e : new Error(errorMessage(e));
    },
  );
  return { promise, cancel: () => task.cancel(), imagesLeftOut: () => record.imagesLeftOut };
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
  const metrics = new Map<string, { ascent: number; descent: number }>();
  for (const [key, style] of Object.entries(content.styles)) {
    const f = style.fontFamily;
    if (f === 'serif' || f === 'sans-serif' || f === 'monospace') families.set(key, f);
    if (Number.isFinite(style.ascent) && Number.isFinite(style.descent)) {
      metrics.set(key, { ascent: style.ascent, descent: Math.abs(style.descent) });
    }
  }
  return { items, families, metrics };
}

interface LoadedFont {
  name?: unknown;
  bold?: unknown;
  italic?: unknown;
  isSerifFont?: unknown;
  isMonospace?: unknown;
  /** The font program as pdf.js rebuilt it (OpenType), kept with fontExtraProperties. */
  data?: unknown;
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


/** What each loaded font's program says of its style, parsed once per font. */
const programStyles = new WeakMap<object, ProgramStyle>();

function programStyleOf(font: LoadedFont): ProgramStyle {
  let style = programStyles.get(font);
  if (!style) {
    style = font.data instanceof Uint8Array ? programStyle(font.data) : {};
    programStyles.set(font, style);
  }
  return style;
}

/**
 * Font facts whose bold and italic come from the font itself (its descriptor's
 * flags, weight and italic angle, its program's own tables) as well as pdf.js's
 * reading of its name. Undefined while the font has not reached this side.
 */
export async function styledFontFacts(page: PdfPage, fontKey: string): Promise<FontFacts | undefined> {
  const facts = fontFacts(page, fontKey);
  if (!facts) return undefined;
  const font = readPage(page).commonObjs.get(fontKey) as LoadedFont;
  const program = programStyleOf(font);
  let found;
  try {
    const fonts = await pageFonts.get(page)?.();
    found = await fonts?.fontOf(page.pageNumber - 1, facts.name);
  } catch {
    found = undefined;
  }
  return { ...facts, ...combineStyle(facts, program, found?.style), ...(found?.ref !== undefined && found.embedded ? { ref: found.ref } : {}) };
}

/**
 * The characters the document's font object `ref` ("num gen") can show again in new text, or
 * undefined when new text can't use it (not embedded, not readable, not a kind reused).
 */
/**
 * The whole file behind a document as the engine already reads it for its fonts (one read and
 * one cross-reference walk serve both), or undefined when it isn't read whole (a large file
 * opened by ranges, an unsound chain): then the caller reads it itself.
 */
export async function documentWholeFile(doc: PdfDocument): Promise<Uint8Array | undefined> {
  const fonts = await documentFonts.get(doc)?.();
  if (!fonts) return undefined;
  rememberWholeFile(fonts.raw);
  return fonts.raw.bytes;
}

export async function documentFontCharacters(doc: PdfDocument, ref: string): Promise<ReadonlySet<number> | undefined> {
  try {
    const fonts = await documentFonts.get(doc)?.();
    const codes = fonts ? await documentFontCodes(fonts.raw, ref) : undefined;
    return codes ? new Set(codes.codes.keys()) : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The order a page's /Tabs entry gives its fields (R rows, C columns, S structure), read from
 * the file's own page object; undefined where the page names none or it can't be read.
 */
export async function pageTabsOrder(page: PdfPage): Promise<'R' | 'C' | 'S' | undefined> {
  try {
    const fonts = await pageFonts.get(page)?.();
    const found = await fonts?.raw.page(page.pageNumber - 1);
    const tabs = found?.page.get('Tabs');
    return tabs instanceof Name && (tabs.name === 'R' || tabs.name === 'C' || tabs.name === 'S') ? tabs.name : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The tool tips of widgets that carry none of their own, by widget id: a widget that is only
 * one of a field's kids (a radio button, a field shown in two places) has no /T, and the field
 * it belongs to, its parent, holds the /TU. Read from the file's own objects; widgets whose
 * field names none, or a file that can't be read (or is encrypted), give nothing.
 */
export async function inheritedTooltips(page: PdfPage, ids: readonly string[]): Promise<Map<string, string>> {
  const found = new Map<string, string>();
  try {
    const raw = (await pageFonts.get(page)?.())?.raw;
    if (!raw || raw.encrypted) return found;
    for (const id of ids) {
      // pdf.js names an annotation by its object: "12R", or "12R3" for generation 3.
      const m = /^(\d{1,10})R(\d{0,5})$/.exec(id);
      if (!m) continue;
      const widget = await raw.dict(new Ref(Number(m[1]), Number(m[2] || 0)));
      if (!widget || widget.has('T') || widget.has('TU')) continue;
      const field = await raw.dict(widget.get('Parent'));
      const tooltip = textOf(field?.get('TU'))?.trim();
      if (tooltip) found.set(id, tooltip);
    }
  } catch {
    // What can't be read gives no tool tip.
  }
  return found;
}

/**
 * Lays the page's text into `container` as transparent, selectable spans over where the
 * page draws it, in reading order, so assistive technology can read the page and the user
 * can select and copy its text. The container is sized and scaled by the caller through the
 * `--total-scale-factor` custom property (CSS pixels per point), so a zoom needs no new
 * layer. A page whose text can't be read leaves the container empty.
 */
export function renderTextLayer(page: PdfPage, container: HTMLElement, vp: Viewport): TextLayerTask {
  const p = readPage(page);
  const pv = viewports.get(vp);
  if (!pv) throw new Error('Not a viewport made by this engine.');
  let layer: { cancel(): void } | null = null;
  let cancelled = false;
  const promise = loadPdfJs().then(async (pdfjs) => {
    if (cancelled) return;
    const made = new pdfjs.TextLayer({
      textContentSource: p.streamTextContent({ includeMarkedContent: true, disableNormalization: true }),
      container,
      viewport: pv,
    });
    layer = made;
    await made.render();
  });
  return {
    promise: promise.catch((e: unknown) => {
      throw e instanceof Error ? e : new Error(errorMessage(e));
    }),
    cancel: () => {
      cancelled = true;
      layer?.cancel();
    },
  };
}
