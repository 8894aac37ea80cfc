// The clean-up worker: decoding a photo, drawing a PDF's page and walking their millions of
// pixels happens here, so the window keeps responding meanwhile. One worker per picture; the page ends it after
// the answer, which gives all its memory back at once.
import { cleanPdfPage } from './pdfPage';
import { cleanPicture, type MakeCanvas } from './pipeline';
import type { CleanRequest, CleanReply } from './protocol';

const scope = self as unknown as {
  postMessage(message: CleanReply): void;
  onmessage: ((event: MessageEvent<CleanRequest>) => void) | null;
};

function canDraw(): boolean {
  try {
    return typeof OffscreenCanvas !== 'undefined' && new OffscreenCanvas(1, 1).getContext('2d') !== null;
  } catch {
    return false;
  }
}

const offscreen: MakeCanvas = (width, height) => new OffscreenCanvas(width, height);

scope.onmessage = (event) => {
  const request = event.data;
  // The page ends this worker to give up, so nothing here needs a signal of its own.
  const work =
    request.kind === 'pdf'
      ? cleanPdfPage(new Uint8Array(request.bytes), offscreen, new AbortController().signal, request.assetBase)
      : cleanPicture(new Uint8Array(request.bytes), offscreen);
  work.then(
    (picture) => scope.postMessage({ kind: 'done', picture }),
    (failure: unknown) => scope.postMessage({ kind: 'failed', message: failure instanceof Error ? failure.message : String(failure) }),
  );
};

// The page waits for this before it hands anything over, and cleans up itself where
// workers have no 2D canvas.
scope.postMessage({ kind: 'ready', canDraw: canDraw() });
