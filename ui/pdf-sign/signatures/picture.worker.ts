// Draws a drawn or typed signature's picture on an OffscreenCanvas and encodes it as a PNG, so
// the page's thread does neither. One worker per picture; the page ends it after the answer.
import { drawPicture, measuresAsLaidOut } from './pictureDrawing';
import { pngDataUrl, type MakeCanvas } from './pipeline';
import type { PictureReply, PictureRequest } from './protocol';

const scope = self as unknown as {
  postMessage(message: PictureReply): void;
  onmessage: ((event: MessageEvent<PictureRequest>) => void) | null;
  fonts?: { add(font: FontFace): void };
};

/** The family a typed name's face is known by here. */
const FAMILY = 'Quiverly signature face';

const offscreen: MakeCanvas = (width, height) => new OffscreenCanvas(width, height);

/** Makes the face usable here; false where a worker can't use fonts of its own. */
async function useFace(bytes: ArrayBuffer): Promise<boolean> {
  if (typeof FontFace === 'undefined' || !scope.fonts) return false;
  const face = new FontFace(FAMILY, bytes);
  await face.load();
  scope.fonts.add(face);
  return true;
}

async function picture(request: PictureRequest): Promise<PictureReply> {
  if (typeof OffscreenCanvas === 'undefined') return { kind: 'unable' };
  if (request.kind === 'drawn') return { kind: 'done', src: await pngDataUrl(drawPicture({ kind: 'drawn', ink: request.ink }, offscreen)) };
  if (!(await useFace(request.face))) return { kind: 'unable' };
  // A canvas here that draws in another face than the page measured would make a different picture.
  const probe = new OffscreenCanvas(1, 1).getContext('2d');
  if (!probe || !measuresAsLaidOut(probe, request.typed, FAMILY)) return { kind: 'unable' };
  return { kind: 'done', src: await pngDataUrl(drawPicture({ kind: 'typed', typed: request.typed, family: FAMILY }, offscreen)) };
}

scope.onmessage = (event) => {
  picture(event.data).then(
    (reply) => scope.postMessage(reply),
    (failure: unknown) => scope.postMessage({ kind: 'failed', message: failure instanceof Error ? failure.message : String(failure) }),
  );
};
