// The clean-up of one picture on canvases: decode, read the pixels, clean them up, cut and
// scale the ink, encode a PNG. Written against the 2D canvas API alone, so it runs in the
// clean-up worker on OffscreenCanvas and, where workers can't draw, on the page itself.
import { checkPixelCount, EMPTY_PICTURE, inkBounds, makePaperTransparent, paperThreshold, resultPlan } from './cleanup';
import { pictureSize } from './pictureSize';

export type AnyCanvas = OffscreenCanvas | HTMLCanvasElement;
export type MakeCanvas = (width: number, height: number) => AnyCanvas;

export interface CleanedPicture {
  /** The PNG data URL. */
  src: string;
  w: number;
  h: number;
}

type Context2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

function context(canvas: AnyCanvas, willReadFrequently = false): Context2D {
  // Kept in plain memory when read back, which is where getImageData is fast.
  const ctx = canvas.getContext('2d', { willReadFrequently }) as Context2D | null;
  if (!ctx) throw new Error('Pictures can\'t be drawn here.');
  return ctx;
}

/** Gives a canvas's memory back now rather than whenever the collector runs. */
function release(canvas: AnyCanvas): void {
  canvas.width = 0;
  canvas.height = 0;
}

/**
 * Decodes picture bytes, whatever their file name says. The size the header declares is
 * checked first, so a small file declaring a huge picture is refused before any memory is
 * taken; bytes that are no picture read here are refused with a message of their own.
 */
export async function decodePicture(bytes: Uint8Array): Promise<ImageBitmap> {
  const size = pictureSize(bytes);
  if (!size) throw new Error('This file is not a picture that can be read (PNG, JPEG, WebP or BMP).');
  checkPixelCount(size.width, size.height);
  const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>]));
  try {
    checkPixelCount(bitmap.width, bitmap.height);
  } catch (failure) {
    bitmap.close();
    throw failure;
  }
  return bitmap;
}

/** Every pixel of a canvas, which is released once read. */
export function readPixels(canvas: AnyCanvas): ImageData {
  try {
    return context(canvas, true).getImageData(0, 0, canvas.width, canvas.height);
  } finally {
    release(canvas);
  }
}

/**
 * Makes the paper transparent and cuts the ink out with its margin, scaled to the result's
 * size. The bitmap is closed once read. Fails with EMPTY_PICTURE when nothing is darker than
 * the paper.
 */
export function cleanBitmap(bitmap: ImageBitmap, makeCanvas: MakeCanvas): { canvas: AnyCanvas; width: number; height: number } {
  const { width, height } = bitmap;
  let image: ImageData;
  try {
    checkPixelCount(width, height);
    if (width === 0 || height === 0) throw new Error(EMPTY_PICTURE);
    const whole = makeCanvas(width, height);
    context(whole, true).drawImage(bitmap, 0, 0);
    bitmap.close();
    image = readPixels(whole);
  } finally {
    bitmap.close();
  }
  return cleanPixels(image, makeCanvas);
}

/** The same for pixels already read: `image` is changed in place. */
export function cleanPixels(image: ImageData, makeCanvas: MakeCanvas): { canvas: AnyCanvas; width: number; height: number } {
  const { width, height } = image;
  checkPixelCount(width, height);
  if (width === 0 || height === 0) throw new Error(EMPTY_PICTURE);
  makePaperTransparent(image.data, paperThreshold(image.data));
  const ink = inkBounds(image.data, width, height);
  if (!ink) throw new Error(EMPTY_PICTURE);
  const plan = resultPlan(ink);
  const { from } = plan;
  // The ink and its margin, at the picture's own size; what lies past the picture's edges
  // stays transparent.
  const cut = makeCanvas(from.width, from.height);
  context(cut).putImageData(image, -from.x, -from.y, from.x, from.y, from.width, from.height);
  if (plan.width === from.width && plan.height === from.height) return { canvas: cut, width: plan.width, height: plan.height };
  const result = makeCanvas(plan.width, plan.height);
  const ctx = context(result);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(cut, 0, 0, plan.width, plan.height);
  release(cut);
  return { canvas: result, width: plan.width, height: plan.height };
}

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () => reject(reader.error ?? new Error('The picture could not be encoded.'));
    reader.readAsDataURL(blob);
  });
}

/** The canvas as a PNG data URL; the canvas is released afterwards. */
export async function pngDataUrl(canvas: AnyCanvas): Promise<string> {
  let blob: Blob | null;
  if ('convertToBlob' in canvas) {
    blob = await canvas.convertToBlob({ type: 'image/png' });
  } else {
    blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  }
  release(canvas);
  if (!blob) throw new Error('The picture could not be encoded.');
  return blobToDataUrl(blob);
}

/** Picture bytes (decoded here) or a bitmap already drawn, cleaned up and encoded. */
export async function cleanPicture(source: Uint8Array | ImageBitmap, makeCanvas: MakeCanvas): Promise<CleanedPicture> {
  const bitmap = source instanceof Uint8Array ? await decodePicture(source) : source;
  const cleaned = cleanBitmap(bitmap, makeCanvas);
  return { src: await pngDataUrl(cleaned.canvas), w: cleaned.width, h: cleaned.height };
}
