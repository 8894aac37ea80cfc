// Pictures of drawn and typed signatures, drawn on canvases of the page. A drawn signature's
// PNG is made from its strokes after its tile shows, so "Add" costs no drawing or encoding.
import type { Ink } from '../types';
import { inkPaths, type InkPath } from './ink';

/**
 * Pixels per pad pixel of a signature's picture. A drawn one shows as its strokes on the page,
 * so its picture serves the library's small tiles alone; a typed one is shown on the page as
 * its picture, so it is drawn finer.
 */
export const DRAWN_PICTURE_SCALE = 1;
export const TYPED_PICTURE_SCALE = 3;

export function pictureCanvas(w: number, h: number, scale: number): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.ceil(w * scale));
  canvas.height = Math.max(1, Math.ceil(h * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('The web view could not make a picture of the signature.');
  ctx.scale(scale, scale);
  return { canvas, ctx };
}

export function strokePath(ctx: CanvasRenderingContext2D, paths: readonly InkPath[], color: string): void {
  ctx.strokeStyle = color;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const p of paths) {
    ctx.lineWidth = p.width;
    ctx.stroke(new Path2D(p.d));
  }
}

/** Resolves once the page has painted what it was showing, and its thread is free again. */
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'undefined') setTimeout(resolve, 0);
    else requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

/** A drawn signature's PNG, drawn from its strokes once the page has painted. */
export async function drawnPicture(ink: Ink): Promise<string> {
  await afterNextPaint();
  const { canvas, ctx } = pictureCanvas(ink.w, ink.h, DRAWN_PICTURE_SCALE);
  strokePath(ctx, inkPaths(ink), ink.color);
  try {
    return canvas.toDataURL('image/png');
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}
