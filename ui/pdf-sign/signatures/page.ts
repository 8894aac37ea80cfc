// The page's one signature library, over the web view's local storage, the clean-up worker,
// the host bridge's dialogs and the app's own questions.
import { openFileDialog } from '../../bridge';
import { askRemove } from '../../questions/confirm';
import { cleanSignature } from './clean';
import { localStore, SignatureLibrary } from './library';
import { faceById, faceBytes, loadFace } from './faces';
import { drawnPicture, typedPicture } from './pictures';
import { Signatures } from './signatures';
import type { TypedName } from '../types';

export const pageSignatures = new Signatures({
  library: new SignatureLibrary(localStore),
  clean: (name, bytes) => cleanSignature(name, bytes),
  openFileDialog,
  confirm: (message) => askRemove(message),
  drawnPicture: (entry) => (entry.ink ? drawnPicture(entry.ink) : Promise.reject(new Error('The entry has no strokes.'))),
  typedPicture: async (entry) => {
    const picture = entry.typed && (await typedSignaturePicture(entry.typed));
    if (!picture) throw new Error('The entry has no name in a known face.');
    return picture;
  },
});

/** A typed name's picture in its handwriting face; null when the face isn't one we ship. */
export async function typedSignaturePicture(typed: TypedName): Promise<string | null> {
  const face = faceById(typed.face);
  if (!face) return null;
  // Loaded on the page too, where the picture is drawn if no worker can.
  await loadFace(face);
  return typedPicture(typed, { css: face.css, bytes: () => faceBytes(face.id) });
}
