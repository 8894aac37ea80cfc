// The offer over the real web view: drawn and typed signatures' pictures made again from their
// strokes and names, as the signature pad makes them.
import type { ImageItem, TypedName } from '../types';
import { faceById, loadFace } from '../signatures/faces';
import { drawnPicture, pictureCanvas, TYPED_PICTURE_SCALE } from '../signatures/pictures';
import { TYPED_SIZE } from '../signatures/typed';
import { findResumeOffer, type ResumeOffer } from './offer';

async function typedPicture(typed: TypedName): Promise<string | null> {
  const face = faceById(typed.face);
  if (!face) return null;
  await loadFace(face);
  const { canvas, ctx } = pictureCanvas(typed.w, typed.h, TYPED_PICTURE_SCALE);
  try {
    ctx.font = `${typed.size || TYPED_SIZE}px "${face.css}"`;
    ctx.fillStyle = typed.color;
    ctx.fillText(typed.text, typed.x, typed.baseline);
    return canvas.toDataURL('image/png');
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

function signaturePicture(item: ImageItem): Promise<string | null> {
  if (item.ink) return drawnPicture(item.ink);
  if (item.typed) return typedPicture(item.typed);
  return Promise.resolve(null);
}

export const findPageResumeOffer = (bytes: Uint8Array): Promise<ResumeOffer | null> => findResumeOffer(bytes, { signaturePicture });
