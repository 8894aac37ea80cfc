// Pictures of drawn and typed signatures for the library's tiles. "Add" makes none: the entry
// is stored and its tile shown with a placeholder, and its PNG is drawn afterwards in a worker
// of its own on an OffscreenCanvas, or on the page once it has painted where workers can't draw.
import type { Ink, TypedName } from '../types';
import { drawPicture } from './pictureDrawing';
import { pngDataUrl } from './pipeline';
import type { PictureReply, PictureRequest } from './protocol';

/** Resolves once the page has painted what it was showing, and its thread is free again. */
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'undefined') setTimeout(resolve, 0);
    else requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

function pageCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/** What the worker is asked; null when it has nothing to be asked. */
export type WorkerRequest = (request: PictureRequest) => Promise<string | null>;

/** How long a worker may take over one picture before the page draws it itself. */
export const WORKER_DEADLINE_MS = 20_000;

/** The picture made in a worker of its own; null where workers can't make it. */
export const pictureInWorker: WorkerRequest = (request) => {
  let worker: Worker;
  try {
    if (typeof Worker === 'undefined') return Promise.resolve(null);
    worker = new Worker(new URL('./picture.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    // A worker that can't draw it, failed to or took too long leaves the picture to the page.
    const finish = (src: string | null) => {
      clearTimeout(timer);
      worker.terminate();
      resolve(src);
    };
    const timer = setTimeout(() => finish(null), WORKER_DEADLINE_MS);
    worker.onmessage = (event: MessageEvent<PictureReply>) => {
      const reply = event.data;
      if (reply.kind === 'failed') console.warn('the picture worker failed', reply.message);
      finish(reply.kind === 'done' ? reply.src : null);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finish(null);
    };
    // The face's bytes are the worker's copy: the page keeps its own.
    const transfer = request.kind === 'typed' ? [request.face] : [];
    worker.postMessage(request, transfer);
  });
};

/**
 * A drawn signature's PNG, from its strokes: in a worker, or on the page after it has painted.
 * Neither holds the click that added it.
 */
export async function drawnPicture(ink: Ink, inWorker: WorkerRequest = pictureInWorker): Promise<string> {
  await afterNextPaint();
  return (await inWorker({ kind: 'drawn', ink })) ?? pngDataUrl(drawPicture({ kind: 'drawn', ink }, pageCanvas));
}

/**
 * A typed signature's PNG, from its name and its face (loaded on the page by then, and handed
 * to the worker as bytes): in a worker, or on the page after it has painted.
 */
export async function typedPicture(typed: TypedName, face: { css: string; bytes: () => Promise<Uint8Array> }, inWorker: WorkerRequest = pictureInWorker): Promise<string> {
  await afterNextPaint();
  const bytes = await face.bytes();
  const made = await inWorker({ kind: 'typed', typed, face: bytes.slice().buffer });
  return made ?? pngDataUrl(drawPicture({ kind: 'typed', typed, family: face.css }, pageCanvas));
}
