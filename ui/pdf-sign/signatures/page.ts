// The page's one signature library, over the web view's local storage, the clean-up worker,
// the host bridge's dialogs and the app's own questions.
import { openFileDialog } from '../../bridge';
import { askRemove } from '../../questions/confirm';
import { cleanSignature } from './clean';
import { localStore, SignatureLibrary } from './library';
import { drawnPicture } from './pictures';
import { Signatures } from './signatures';

export const pageSignatures = new Signatures({
  library: new SignatureLibrary(localStore),
  clean: (name, bytes) => cleanSignature(name, bytes),
  openFileDialog,
  confirm: (message) => askRemove(message),
  drawnPicture: (entry) => (entry.ink ? drawnPicture(entry.ink) : Promise.reject(new Error('The entry has no strokes.'))),
});
