// The handwriting faces a signature can be typed in. They ship with the program (SIL Open Font
// License 1.1, the licence texts beside them), are shown on the page through font faces made
// from their files, and are embedded whole in a saved PDF.
import caveatLicence from '../../assets/fonts/Caveat-OFL.txt?url';
import caveatUrl from '../../assets/fonts/Caveat-Regular.ttf?url';
import dancingLicence from '../../assets/fonts/DancingScript-OFL.txt?url';
import dancingUrl from '../../assets/fonts/DancingScript-Regular.otf?url';
import vibesLicence from '../../assets/fonts/GreatVibes-OFL.txt?url';
import vibesUrl from '../../assets/fonts/GreatVibes-Regular.ttf?url';

export interface HandwritingFace {
  /** Stored in typed entries; never changes. */
  id: string;
  label: string;
  /** The CSS family the page knows it by once loaded. */
  css: string;
  url: string;
  licenceUrl: string;
}

export const FACES: readonly HandwritingFace[] = [
  { id: 'dancing-script', label: 'Dancing Script', css: 'Quiverly Dancing Script', url: dancingUrl, licenceUrl: dancingLicence },
  { id: 'great-vibes', label: 'Great Vibes', css: 'Quiverly Great Vibes', url: vibesUrl, licenceUrl: vibesLicence },
  { id: 'caveat', label: 'Caveat', css: 'Quiverly Caveat', url: caveatUrl, licenceUrl: caveatLicence },
];

export function faceById(id: string): HandwritingFace | undefined {
  return FACES.find((f) => f.id === id);
}

const bytesCache = new Map<string, Promise<Uint8Array>>();
const loaded = new Map<string, Promise<void>>();

/** A face's file, read once per page. */
export function faceBytes(id: string): Promise<Uint8Array> {
  const face = faceById(id);
  if (!face) return Promise.reject(new Error(`The handwriting face "${id}" is not part of this version of Quiverly.`));
  let bytes = bytesCache.get(id);
  if (!bytes) {
    bytes = fetch(face.url).then(async (response) => {
      if (!response.ok) throw new Error(`The handwriting face ${face.label} could not be read (${response.status}).`);
      return new Uint8Array(await response.arrayBuffer());
    });
    bytes.catch(() => bytesCache.delete(id));
    bytesCache.set(id, bytes);
  }
  return bytes;
}

/** Makes a face usable by the page's text and canvases; loaded once per page. */
export function loadFace(face: HandwritingFace): Promise<void> {
  let done = loaded.get(face.id);
  if (!done) {
    done = faceBytes(face.id).then(async (bytes) => {
      const font = new FontFace(face.css, bytes.slice().buffer);
      await font.load();
      document.fonts.add(font);
    });
    done.catch(() => loaded.delete(face.id));
    loaded.set(face.id, done);
  }
  return done;
}
