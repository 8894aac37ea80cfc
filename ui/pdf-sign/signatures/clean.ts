// Cleaning up a file for the library: a PDF's first page is rendered and its pixels cleaned
// up in a worker, as a photo's are, so neither ever holds the window's thread. Every step is
// bounded: pictures by their pixel count, PDFs by the size of their images and of the render,
// and the whole by a deadline.
import { newId } from '../num';
import type { SignatureEntry } from '../types';
import { EMPTY_PICTURE } from './cleanup';
import { abortable, PDF_IMAGE_TOO_LARGE, renderFirstPage } from './pdfPage';
import { cleanPicture, type CleanedPicture } from './pipeline';
import type { CleanReply, CleanRequest } from './protocol';

export { PDF_IMAGE_TOO_LARGE } from './pdfPage';

/** What a clean-up may take before it is given up. */
export const CLEAN_DEADLINE_MS = 60_000;

export const TOO_LONG = 'Cleaning up this file took too long.';

/** The picture to clean up: bytes still to decode, or a PDF page already drawn. */
export type SignatureSource = { kind: 'picture'; bytes: Uint8Array } | { kind: 'bitmap'; bitmap: ImageBitmap; imageLeftOut?: boolean };

/** The file as the worker takes it: a PDF is rendered there, anything else decoded there. */
type WorkerSource = { kind: 'picture'; bytes: Uint8Array } | { kind: 'pdf'; bytes: Uint8Array };

const isPdfName = (name: string) => name.toLowerCase().endsWith('.pdf');

/** Page 1 of a PDF drawn on the page itself, for where workers can't draw. */
async function renderFirstPageHere(bytes: Uint8Array, signal: AbortSignal): Promise<{ bitmap: ImageBitmap; imageLeftOut: boolean }> {
  const { canvas, imageLeftOut } = await renderFirstPage(bytes, pageCanvas, signal);
  try {
    // The rest of the page still counts; a page that was only that image says why it is empty.
    return { bitmap: await createImageBitmap(canvas), imageLeftOut };
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

/**
 * The picture a file gives: a name ending in ".pdf" (any case) is a PDF whose first page is
 * rendered; anything else is picture bytes, decoded whatever the name says. A protected PDF
 * fails with the engine's password error.
 */
export async function loadSignatureSource(name: string, bytes: Uint8Array, signal: AbortSignal = new AbortController().signal): Promise<SignatureSource> {
  if (!isPdfName(name)) return { kind: 'picture', bytes };
  return { kind: 'bitmap', ...(await renderFirstPageHere(bytes, signal)) };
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
function cleanInWorker(source: WorkerSource, signal: AbortSignal): Promise<CleanedPicture | null> {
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
        const copy = source.bytes.slice().buffer;
        const request: CleanRequest = source.kind === 'pdf' ? { kind: 'pdf', bytes: copy, assetBase: document.baseURI } : { kind: 'picture', bytes: copy };
        worker.postMessage(request, [copy]);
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

/** The clean-up on the page itself, where no worker can draw. */
async function cleanHere(name: string, bytes: Uint8Array, signal: AbortSignal): Promise<CleanedPicture> {
  const source = await loadSignatureSource(name, bytes, signal);
  const imageLeftOut = source.kind === 'bitmap' && source.imageLeftOut === true;
  return abortable(cleanPicture(source.kind === 'picture' ? source.bytes : source.bitmap, pageCanvas), signal).catch((failure: unknown) => {
    // Blank because its picture was too large to draw, not because the page is empty.
    if (imageLeftOut && failure instanceof Error && failure.message === EMPTY_PICTURE) throw new Error(PDF_IMAGE_TOO_LARGE);
    throw failure;
  });
}

/**
 * A file cleaned up into a library entry: the paper made transparent, the ink cut out with a
 * 4-pixel margin, at most 1400 pixels wide, as a PNG. Fails with a message for the user.
 */
export async function cleanSignature(name: string, bytes: Uint8Array, deadlineMs = CLEAN_DEADLINE_MS): Promise<SignatureEntry> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error(TOO_LONG)), deadlineMs);
  try {
    const picture =
      (await cleanInWorker({ kind: isPdfName(name) ? 'pdf' : 'picture', bytes }, abort.signal)) ?? (await cleanHere(name, bytes, abort.signal));
    return { id: newId(), src: picture.src, w: picture.w, h: picture.h };
  } finally {
    clearTimeout(timer);
  }
}
