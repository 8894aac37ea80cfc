// The page's one signature library, over the web view's local storage, the clean-up worker,
// the host bridge's dialogs and the app's own questions.
import { openFileDialog } from '../../bridge';
import { askRemove } from '../../questions/confirm';
import { cleanSignature } from './clean';
import { localStore, SignatureLibrary } from './library';
import { faceById, faceBytes, loadFace } from './faces';
import { drawnPicture, typedPicture } from './pictures';
import { Signatures } from './signatures';

export const pageSignatures = new Signatures({
  library: new SignatureLibrary(localStore),
  clean: (name, bytes) => cleanSignature(name, bytes),
  openFileDialog,
  confirm: (message) => askRemove(message),
  drawnPicture: (entry) => (entry.ink ? drawnPicture(entry.ink) : Promise.reject(new Error('The entry has no strokes.'))),
  typedPicture: async (entry) => {
    const face = entry.typed && faceById(entry.typed.face);
    if (!entry.typed || !face) throw new Error('The entry has no name in a known face.');
    // Loaded on the page too, where the picture is drawn if no worker can.
    await loadFace(face);
    return typedPicture(entry.typed, { css: face.css, bytes: () => faceBytes(face.id) });
  },
});
