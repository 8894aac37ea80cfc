// A PDF signature page drawn for clean-up: page 1 rendered on white through the engine, on
// whichever canvas the caller makes. The clean-up worker draws it on an OffscreenCanvas, so
// neither the drawing nor the pixel work holds the page's thread; the page draws it itself
// only where workers can't draw.
import { loadDocument, renderPage, viewport } from '../engine/engine';
import { EMPTY_PICTURE, MAX_SOURCE_PIXELS, pdfRenderScale } from './cleanup';
import { cleanPixels, pngDataUrl, readPixels, type CleanedPicture, type MakeCanvas } from './pipeline';

export const PDF_IMAGE_TOO_LARGE = `The picture in this PDF is too large to use (the limit is ${MAX_SOURCE_PIXELS / 1_000_000} megapixels).`;

/** Waits for `promise` unless `signal` aborts first, which rejects with its reason. */
export function abortable<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (failure: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(failure);
      },
    );
  });
}

export interface RenderedPage<C> {
  canvas: C;
  /** An image of the page was left out because decoding it would cost too much memory. */
  imageLeftOut: boolean;
}

/**
 * Page 1 of a PDF, rendered on white at min(6, 2400 / width) pixels per point into a canvas
 * from `makeCanvas`, which the caller releases. `assetBase` is where pdf.js's data files are
 * served, for callers without a document to ask.
 */
export async function renderFirstPage<C extends HTMLCanvasElement | OffscreenCanvas>(
  bytes: Uint8Array,
  makeCanvas: (width: number, height: number) => C,
  signal: AbortSignal,
  assetBase?: string,
): Promise<RenderedPage<C>> {
  // The engine takes the buffer over; images inside the page that would take too much memory are left out.
  const loading = loadDocument(bytes.slice(), undefined, { maxImagePixels: MAX_SOURCE_PIXELS, ...(assetBase ? { assetBase } : {}) });
  const pdf = await abortable(loading, signal).catch((failure: unknown) => {
    // Given up while loading: the document is freed whenever it arrives.
    if (signal.aborted) void loading.then((late) => late.destroy()).catch(() => {});
    throw failure;
  });
  try {
    const page = await abortable(pdf.pageAt(1), signal);
    const one = viewport(page, 1);
    const vp = viewport(page, pdfRenderScale(one.width, one.height));
    // 2400 × (2400 / 612) is 2400.0000000000005 in floating point; the page is 2400 pixels wide.
    const canvas = makeCanvas(Math.ceil(vp.width - 1e-6), Math.ceil(vp.height - 1e-6));
    try {
      // Drawn in plain memory, where its pixels are going: a canvas on the GPU would have to
      // be read back, and setting one up this large holds its thread.
      canvas.getContext('2d', { willReadFrequently: true });
      const task = renderPage(page, canvas, vp, '#ffffff');
      const stop = () => task.cancel();
      signal.addEventListener('abort', stop, { once: true });
      try {
        await abortable(task.promise, signal);
      } finally {
        signal.removeEventListener('abort', stop);
      }
      return { canvas, imageLeftOut: task.imagesLeftOut() };
    } catch (failure) {
      canvas.width = 0;
      canvas.height = 0;
      throw failure;
    }
  } finally {
    void pdf.destroy().catch(() => {});
  }
}

/**
 * A PDF's first page cleaned up, start to end on canvases from `makeCanvas`: rendered, its
 * pixels read and the canvas released, then cleaned up and encoded. A page left blank because
 * its picture was too large to draw says so.
 */
export async function cleanPdfPage(bytes: Uint8Array, makeCanvas: MakeCanvas, signal: AbortSignal, assetBase?: string): Promise<CleanedPicture> {
  const { canvas, imageLeftOut } = await renderFirstPage(bytes, makeCanvas, signal, assetBase);
  const image = readPixels(canvas);
  try {
    const cleaned = cleanPixels(image, makeCanvas);
    return { src: await pngDataUrl(cleaned.canvas), w: cleaned.width, h: cleaned.height };
  } catch (failure) {
    if (imageLeftOut && failure instanceof Error && failure.message === EMPTY_PICTURE) throw new Error(PDF_IMAGE_TOO_LARGE);
    throw failure;
  }
}
