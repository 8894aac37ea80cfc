// Draws the overlay items into an editable PDF: pictures as embedded images, text in the
// document's own font it was taken from when that font has its letters, else in the
// installed face it was shown in (the font file embedded whole) or in its standard font,
// drawn signatures and marks as vector paths, typed signatures as text in their handwriting
// face (embedded whole).
// Everything an item needs is embedded and checked before anything is drawn, so an item the
// file can't carry fails the save before the page-image path spends time rendering pages.
import {
  canEncode,
  drawImage,
  drawPaths,
  documentFont,
  drawText,
  editablePage,
  embedFontFile,
  embedPng,
  embedStandardFont,
  type EditDocument,
  type EditPage,
  type EmbeddedFont,
  type EmbeddedImage,
  type Rgb,
  type VectorPath,
} from '../engine/engine';
import { documentFontOf } from '../fonts/fontspec';
import { lineBaseline, textLines } from '../items/geometry';
import { markPaths } from '../items/marks';
import { inkPaths } from '../signatures/ink';
import type { FontSpec, OverlayItem, ResolvedFont, TextItem, TypedName } from '../types';
import { normalRotation, toPdfPoint, type PageFrame } from './pdfPoint';
import { dataUrlBytes, hexToRgb } from './values';

/** What saving needs of font resolution: the face an item was shown in, and its file's bytes. */
export interface SaveFonts {
  resolveFont(spec: FontSpec): Promise<ResolvedFont>;
  /** The very bytes the face was loaded from; embedded whole. */
  fontBytes(path: string): Promise<Uint8Array>;
  /** The file of a handwriting face that signatures are typed in; embedded whole. */
  handwritingBytes?(face: string): Promise<Uint8Array>;
}

/** A line of text that its font can't encode. Saving stops on it: page images would fail the same way. */
export class UnshowableTextError extends Error {
  constructor(line: string, label: string) {
    super(`"${line}" has letters the font ${label} can't show. Pick an installed font for it.`);
    this.name = 'UnshowableTextError';
  }
}

export function isUnshowableText(failure: unknown): failure is UnshowableTextError {
  return failure instanceof UnshowableTextError;
}

type Stroke =
  | { kind: 'image'; page: number; image: EmbeddedImage; item: { x: number; y: number; w: number; h: number } }
  | { kind: 'text'; page: number; font: EmbeddedFont; metrics: ResolvedFont; item: TextItem; color: Rgb }
  /** Paths scaled by `scale`, their origin at the item's top-left corner. */
  | { kind: 'paths'; page: number; paths: VectorPath[]; item: { x: number; y: number }; scale: number; color: Rgb }
  | { kind: 'typed'; page: number; font: EmbeddedFont; item: { x: number; y: number; w: number }; typed: TypedName; color: Rgb };

/** The frame of page `index` of the document drawn into (`page` is that page). */
export type FrameOf = (index: number, page: EditPage) => PageFrame;

/** Items embedded and checked against a document, ready to be drawn once its pages stand. */
export interface PreparedItems {
  /** Draws every item, in list order, on its page as `frameOf` describes it. */
  draw(frameOf: FrameOf): void;
  /** The picture embedded for a picture item's `src`. */
  pictureOf(src: string): EmbeddedImage | undefined;
  /** The items drawn (text with no letters is not), in list order. */
  readonly drawn: readonly OverlayItem[];
}

/**
 * Embeds what the items need into `doc`: each picture once however often it is placed, each
 * font file or standard font once however many items use it (both caches live for this call
 * only). Fails with UnshowableTextError for a line its standard font can't encode.
 */
export async function prepareItems(doc: EditDocument, items: readonly OverlayItem[], fonts: SaveFonts): Promise<PreparedItems> {
  const images = new Map<string, Promise<EmbeddedImage>>();
  const faces = new Map<string, Promise<EmbeddedFont>>();
  const strokes: Stroke[] = [];
  const embedded = new Map<string, EmbeddedImage>();
  const drawn: OverlayItem[] = [];

  const imageFor = (src: string): Promise<EmbeddedImage> => {
    let image = images.get(src);
    if (!image) {
      image = embedPng(doc, dataUrlBytes(src));
      images.set(src, image);
    }
    return image;
  };

  // Keyed by what is embedded, the font file or the standard font: specs with different keys
  // that resolved to the same file share it.
  const fontFor = (resolved: ResolvedFont, std: FontSpec['std']): Promise<EmbeddedFont> => {
    const path = resolved.path;
    const key = path !== undefined ? `file:${path}` : `std:${std}`;
    let font = faces.get(key);
    if (!font) {
      font = path !== undefined ? fonts.fontBytes(path).then((bytes) => embedFontFile(doc, bytes)) : embedStandardFont(doc, std);
      faces.set(key, font);
    }
    return font;
  };

  const handwritingFor = (face: string): Promise<EmbeddedFont> => {
    const key = `hand:${face}`;
    let font = faces.get(key);
    if (!font) {
      const bytes = fonts.handwritingBytes?.(face) ?? Promise.reject(new Error('Typed signatures can only be saved in the app.'));
      font = bytes.then((b) => embedFontFile(doc, b));
      faces.set(key, font);
    }
    return font;
  };

  for (const item of items) {
    if (item.kind === 'mark') {
      strokes.push({ kind: 'paths', page: item.page, paths: markPaths(item.mark), item, scale: item.w, color: hexToRgb(item.color) });
      continue;
    }
    if (item.kind === 'image' && item.ink) {
      const ink = item.ink;
      strokes.push({ kind: 'paths', page: item.page, paths: inkPaths(ink), item, scale: item.w / ink.w, color: hexToRgb(ink.color) });
      continue;
    }
    if (item.kind === 'image' && item.typed) {
      const typed = item.typed;
      strokes.push({ kind: 'typed', page: item.page, font: await handwritingFor(typed.face), item, typed, color: hexToRgb(typed.color) });
      continue;
    }
    if (item.kind === 'image') {
      const image = await imageFor(item.src);
      embedded.set(item.src, image);
      strokes.push({ kind: 'image', page: item.page, image, item });
      continue;
    }
    if (item.text.trim() === '') continue;
    const metrics = await fonts.resolveFont(item.font);
    // The document's own font where the text came from it and it has every letter typed:
    // then the text matches its line exactly and the file gains no font.
    const ref = documentFontOf(item.font);
    const own = ref !== undefined ? await documentFont(doc, ref) : undefined;
    const font = own && canEncode(own, item.text.replace(/\n/g, '')) ? own : await fontFor(metrics, item.font.std);
    for (const line of textLines(item.text)) {
      if (line !== '' && !canEncode(font, line)) throw new UnshowableTextError(line, metrics.label);
    }
    strokes.push({ kind: 'text', page: item.page, font, metrics, item, color: hexToRgb(item.color) });
  }

  for (const stroke of strokes) drawn.push(stroke.item as OverlayItem);
  return {
    drawn,
    pictureOf: (src) => embedded.get(src),
    draw(frameOf) {
      const pages = new Map<number, { page: EditPage; frame: PageFrame }>();
      const pageOf = (index: number) => {
        let entry = pages.get(index);
        if (!entry) {
          const page = editablePage(doc, index);
          entry = { page, frame: frameOf(index, page) };
          pages.set(index, entry);
        }
        return entry;
      };
      for (const stroke of strokes) {
        const { page, frame } = pageOf(stroke.page);
        const rotation = normalRotation(frame.rotation);
        if (stroke.kind === 'image') {
          const { x, y, w, h } = stroke.item;
          // The lower-left corner as shown; turned with the page, the picture shows upright.
          const [px, py] = toPdfPoint(frame.box, rotation, x, y + h);
          drawImage(page, stroke.image, px, py, w, h, rotation);
          continue;
        }
        if (stroke.kind === 'paths') {
          // The paths' top-left corner as shown; y runs downwards in them as on the page.
          const [px, py] = toPdfPoint(frame.box, rotation, stroke.item.x, stroke.item.y);
          drawPaths(page, stroke.paths, px, py, stroke.scale, stroke.color, rotation);
          continue;
        }
        if (stroke.kind === 'typed') {
          const { item, typed } = stroke;
          const k = item.w / typed.w;
          const [px, py] = toPdfPoint(frame.box, rotation, item.x + typed.x * k, item.y + typed.baseline * k);
          drawText(page, typed.text, px, py, typed.size * k, stroke.font, stroke.color, rotation);
          continue;
        }
        const { item, metrics } = stroke;
        textLines(item.text).forEach((line, i) => {
          // An empty line draws nothing but keeps its place.
          if (line === '') return;
          const [px, py] = toPdfPoint(frame.box, rotation, item.x, lineBaseline(item, metrics, i));
          drawText(page, line, px, py, item.size, stroke.font, stroke.color, rotation);
        });
      }
    },
  };
}

/** Draws the items into `doc`, page `i` framed by `frameOf(i)`. */
export async function drawItems(
  doc: EditDocument,
  items: readonly OverlayItem[],
  frameOf: FrameOf,
  fonts: SaveFonts,
): Promise<void> {
  (await prepareItems(doc, items, fonts)).draw(frameOf);
}
