// Drawing a drawn or typed signature's picture on a canvas, written against the 2D canvas API
// alone: the picture worker draws it on an OffscreenCanvas, the page on its own canvas where
// workers can't.
import type { Ink, TypedName } from '../types';
import { inkPaths, type InkPath } from './ink';
import type { AnyCanvas, MakeCanvas } from './pipeline';
import { TYPED_MARGIN } from './typed';

/**
 * Pixels per pad pixel of a signature's picture. A drawn one shows as its strokes on the page,
 * so its picture serves the library's small tiles alone; a typed one is shown on the page as
 * its picture, so it is drawn finer.
 */
export const DRAWN_PICTURE_SCALE = 1;
export const TYPED_PICTURE_SCALE = 3;

/** A picture's bounds: a stored entry's size is outside input, and a canvas past them fails or takes gigabytes. */
export const MAX_PICTURE_SIDE = 8192;
export const MAX_PICTURE_PIXELS = 16_000_000;

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** What a picture is drawn from: the strokes kept, or the typed name in its face's family. */
export type PictureSource = { kind: 'drawn'; ink: Ink } | { kind: 'typed'; typed: TypedName; family: string };

export function strokePath(ctx: Context2D, paths: readonly InkPath[], color: string): void {
  ctx.strokeStyle = color;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const p of paths) {
    ctx.lineWidth = p.width;
    ctx.stroke(new Path2D(p.d));
  }
}

/** The typed name's font on a canvas. */
export const typedFont = (typed: TypedName, family: string) => `${typed.size}px "${family}"`;

/**
 * True when the canvas measures the name as wide as its layout says (to a pixel), which is
 * how a worker knows the face, not a fallback, is what it would draw in.
 */
export function measuresAsLaidOut(ctx: Context2D, typed: TypedName, family: string): boolean {
  ctx.font = typedFont(typed, family);
  const m = ctx.measureText(typed.text);
  return Math.abs(Math.max(1, m.actualBoundingBoxLeft + m.actualBoundingBoxRight) + 2 * TYPED_MARGIN - typed.w) <= 1.5;
}

/** The picture drawn on a canvas made by `makeCanvas`, which the caller releases. */
export function drawPicture(source: PictureSource, makeCanvas: MakeCanvas): AnyCanvas {
  const scale = source.kind === 'drawn' ? DRAWN_PICTURE_SCALE : TYPED_PICTURE_SCALE;
  const { w, h } = source.kind === 'drawn' ? source.ink : source.typed;
  const width = Math.max(1, Math.ceil(w * scale));
  const height = Math.max(1, Math.ceil(h * scale));
  if (width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE || width * height > MAX_PICTURE_PIXELS) throw new Error('The signature is too large for a picture.');
  const canvas = makeCanvas(width, height);
  const ctx = canvas.getContext('2d') as Context2D | null;
  if (!ctx) throw new Error('The web view could not make a picture of the signature.');
  ctx.scale(scale, scale);
  if (source.kind === 'drawn') {
    strokePath(ctx, inkPaths(source.ink), source.ink.color);
  } else {
    const { typed } = source;
    ctx.font = typedFont(typed, source.family);
    ctx.fillStyle = typed.color;
    ctx.fillText(typed.text, typed.x, typed.baseline);
  }
  return canvas;
}
