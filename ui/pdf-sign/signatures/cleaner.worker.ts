// The clean-up worker: decoding a photo and walking its millions of pixels happens here,
// so the window keeps responding meanwhile. One worker per picture; the page ends it after
// the answer, which gives all its memory back at once.
import { cleanPicture } from './pipeline';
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

scope.onmessage = (event) => {
  const request = event.data;
  const source = request.kind === 'picture' ? new Uint8Array(request.bytes) : request.bitmap;
  cleanPicture(source, (width, height) => new OffscreenCanvas(width, height)).then(
    (picture) => scope.postMessage({ kind: 'done', picture }),
    (failure: unknown) => scope.postMessage({ kind: 'failed', message: failure instanceof Error ? failure.message : String(failure) }),
  );
};

// The page waits for this before it hands anything over, and cleans up itself where
// workers have no 2D canvas.
scope.postMessage({ kind: 'ready', canDraw: canDraw() });
