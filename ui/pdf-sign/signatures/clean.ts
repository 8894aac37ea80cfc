// Cleaning up a file for the library: a PDF's first page is rendered on the page (the PDF
// engine lives there); the pixel work runs in a worker, so a photo of many megapixels never
// freezes the window. Every step is bounded: pictures by their pixel count, PDFs by the
// size of their images and of the render, and the whole by a deadline.
import { loadDocument, renderPage, viewport } from '../engine/engine';
import { newId } from '../num';
import type { SignatureEntry } from '../types';
import { EMPTY_PICTURE, MAX_SOURCE_PIXELS, pdfRenderScale } from './cleanup';
import { cleanPicture, type CleanedPicture } from './pipeline';
import type { CleanReply, CleanRequest } from './protocol';

/** What a clean-up may take before it is given up. */
export const CLEAN_DEADLINE_MS = 60_000;

export const TOO_LONG = 'Cleaning up this file took too long.';

/** The picture to clean up: bytes still to decode, or a PDF page already drawn. */
export type SignatureSource = { kind: 'picture'; bytes: Uint8Array } | { kind: 'bitmap'; bitmap: ImageBitmap; imageLeftOut?: boolean };

/** Waits for `promise` unless `signal` aborts first, which rejects with its reason. */
function abortable<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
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

export const PDF_IMAGE_TOO_LARGE = `The picture in this PDF is too large to use (the limit is ${MAX_SOURCE_PIXELS / 1_000_000} megapixels).`;

/** Page 1 of a PDF, rendered on white at min(6, 2400 / width) pixels per point. */
async function renderFirstPage(bytes: Uint8Array, signal: AbortSignal): Promise<{ bitmap: ImageBitmap; imageLeftOut: boolean }> {
  // The engine takes the buffer over; images inside the page that would take too much memory are left out.
  const loading = loadDocument(bytes.slice(), undefined, { maxImagePixels: MAX_SOURCE_PIXELS });
  const pdf = await abortable(loading, signal).catch((failure: unknown) => {
    // Given up while loading: the document is freed whenever it arrives.
    if (signal.aborted) void loading.then((late) => late.destroy()).catch(() => {});
    throw failure;
  });
  const canvas = document.createElement('canvas');
  try {
    const page = await abortable(pdf.pageAt(1), signal);
    const one = viewport(page, 1);
    const vp = viewport(page, pdfRenderScale(one.width, one.height));
    // 2400 × (2400 / 612) is 2400.0000000000005 in floating point; the page is 2400 pixels wide.
    canvas.width = Math.ceil(vp.width - 1e-6);
    canvas.height = Math.ceil(vp.height - 1e-6);
    // Drawn in plain memory, where its pixels are going: a canvas on the GPU would have to be
    // read back, and setting one up this large holds the page's thread.
    canvas.getContext('2d', { willReadFrequently: true });
    const task = renderPage(page, canvas, vp, '#ffffff');
    const stop = () => task.cancel();
    signal.addEventListener('abort', stop, { once: true });
    try {
      await abortable(task.promise, signal);
    } finally {
      signal.removeEventListener('abort', stop);
    }
    // The rest of the page still counts; a page that was only that image says why it is empty.
    return { bitmap: await createImageBitmap(canvas), imageLeftOut: task.imagesLeftOut() };
  } finally {
    canvas.width = 0;
    canvas.height = 0;
    void pdf.destroy().catch(() => {});
  }
}

/**
 * The picture a file gives: a name ending in ".pdf" (any case) is a PDF whose first page is
 * rendered; anything else is picture bytes, decoded whatever the name says. A protected PDF
 * fails with the engine's password error.
 */
export async function loadSignatureSource(name: string, bytes: Uint8Array, signal: AbortSignal = new AbortController().signal): Promise<SignatureSource> {
  if (!name.toLowerCase().endsWith('.pdf')) return { kind: 'picture', bytes };
  return { kind: 'bitmap', ...(await renderFirstPage(bytes, signal)) };
}

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./cleaner.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/**
 * Cleans the source up in a worker of its own; null when no worker can draw here (the source
 * is then still the caller's). Ending the worker afterwards gives its memory back at once.
 */
function cleanInWorker(source: SignatureSource, signal: AbortSignal): Promise<CleanedPicture | null> {
  if (signal.aborted) return Promise.reject(signal.reason);
  const worker = startWorker();
  if (!worker) return Promise.resolve(null);
  return new Promise((resolve, reject) => {
    let handedOver = false;
    const finish = () => {
      worker.terminate();
      signal.removeEventListener('abort', onAbort);
    };
    const onAbort = () => {
      finish();
      reject(signal.reason);
    };
    signal.addEventListener('abort', onAbort, { once: true });
    worker.onmessage = (event: MessageEvent<CleanReply>) => {
      const reply = event.data;
      if (reply.kind === 'ready') {
        if (!reply.canDraw) {
          finish();
          resolve(null);
          return;
        }
        handedOver = true;
        if (source.kind === 'picture') {
          const copy = source.bytes.slice().buffer;
          worker.postMessage({ kind: 'picture', bytes: copy } satisfies CleanRequest, [copy]);
        } else {
          worker.postMessage({ kind: 'bitmap', bitmap: source.bitmap } satisfies CleanRequest, [source.bitmap]);
        }
        return;
      }
      finish();
      if (reply.kind === 'done') resolve(reply.picture);
      else reject(new Error(reply.message));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finish();
      // A worker that couldn't even start leaves the work to the page.
      if (!handedOver) resolve(null);
      else reject(new Error(event.message || 'The picture could not be cleaned up.'));
    };
  });
}

function pageCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/**
 * A file cleaned up into a library entry: the paper made transparent, the ink cut out with a
 * 4-pixel margin, at most 1400 pixels wide, as a PNG. Fails with a message for the user.
 */
export async function cleanSignature(name: string, bytes: Uint8Array, deadlineMs = CLEAN_DEADLINE_MS): Promise<SignatureEntry> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error(TOO_LONG)), deadlineMs);
  try {
    const source = await loadSignatureSource(name, bytes, abort.signal);
    const imageLeftOut = source.kind === 'bitmap' && source.imageLeftOut === true;
    const picture = await (async () =>
      (await cleanInWorker(source, abort.signal)) ??
      (await abortable(cleanPicture(source.kind === 'picture' ? source.bytes : source.bitmap, pageCanvas), abort.signal)))().catch((failure: unknown) => {
      // Blank because its picture was too large to draw, not because the page is empty.
      if (imageLeftOut && failure instanceof Error && failure.message === EMPTY_PICTURE) throw new Error(PDF_IMAGE_TOO_LARGE);
      throw failure;
    });
    return { id: newId(), src: picture.src, w: picture.w, h: picture.h };
  } finally {
    clearTimeout(timer);
  }
}
