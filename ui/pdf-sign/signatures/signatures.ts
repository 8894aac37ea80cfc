// What the library does for a tab: adding a file (cleaned up, stored, armed), choosing one
// through the dialog, arming an entry, removing one. The list itself is the page's
// SignatureLibrary, shared by every tab.
import { failureText, type Mode } from '../document/document';
import type { FileRecord } from '../toolProps';
import type { SignatureEntry } from '../types';
import { PENDING_PICTURE } from './entry';
import type { SignatureLibrary } from './library';

export const ADD_FILTER = 'Signature or image';
export const ADD_EXTENSIONS = ['png', 'jpg', 'jpeg', 'pdf', 'webp', 'bmp'];
export const CLEANING = 'Cleaning up signature…';
export const ADDED = 'Signature added. Click the page or drag it there.';
export const REMOVE_QUESTION = 'Remove this signature from the library?';

/** The part of a tool instance the library works on. */
export interface SignatureTool {
  readonly state: { readonly mode: Mode; readonly library: SignatureEntry[] };
  setBusy(busy: string): void;
  showToast(msg: string, error?: boolean): void;
  setMode(mode: Mode): void;
  setLibrary(library: SignatureEntry[]): void;
}

export interface SignatureServices {
  library: SignatureLibrary;
  /** A file cleaned up into an entry, or a failure whose message the user reads. */
  clean(name: string, bytes: Uint8Array): Promise<SignatureEntry>;
  openFileDialog(filterName: string, extensions: string[]): Promise<FileRecord | null>;
  confirm(message: string): Promise<boolean>;
  /** A drawn entry's PNG, made from its strokes once its tile shows. */
  drawnPicture?(entry: SignatureEntry): Promise<string>;
  /** A typed entry's PNG, made from its name and face once its tile shows. */
  typedPicture?(entry: SignatureEntry): Promise<string>;
}

export class Signatures {
  /** Entries whose picture is being made, so no two tabs make the same one. */
  private readonly making = new Set<string>();

  constructor(private readonly services: SignatureServices) {}

  /**
   * A tab starts: it shows the library as it stands and follows every change to it, from
   * whichever tab; the list is stored once. Returns the function that stops following.
   */
  attach(tool: SignatureTool): () => void {
    const library = this.services.library;
    tool.setLibrary(library.entries);
    const stop = library.subscribe(() => tool.setLibrary(library.entries));
    library.save();
    // A picture still to be made when the program last stopped is made now.
    for (const entry of library.entries) this.makePicture(tool, entry);
    return stop;
  }

  /**
   * A signature drawn or typed in the tool: into the library, and armed. One whose picture is
   * still to be made gets it afterwards, so its tile shows at once.
   */
  addMade(tool: SignatureTool, entry: SignatureEntry): void {
    const stored = this.services.library.add(entry);
    tool.setMode({ kind: 'image', sig: entry });
    if (stored.ok) tool.showToast(ADDED);
    else tool.showToast(`Signature added, but the library couldn't be stored (${failureText(stored.failure)}), so it will be gone after a restart.`, true);
    this.makePicture(tool, entry);
  }

  /** Makes the picture of a drawn or typed entry that has none yet. */
  private makePicture(tool: SignatureTool, entry: SignatureEntry): void {
    if (entry.src !== PENDING_PICTURE || this.making.has(entry.id)) return;
    const make = entry.kind === 'drawn' ? this.services.drawnPicture : entry.kind === 'typed' ? this.services.typedPicture : undefined;
    if (!make) return;
    this.making.add(entry.id);
    make(entry)
      .then(
        (src) => this.pictureMade(tool, entry.id, src),
        // The entry keeps its strokes or its name, which the page draws and saves; only its stored picture is missing.
        (failure: unknown) => console.warn(`could not make the picture of a ${entry.kind} signature`, failure),
      )
      .finally(() => this.making.delete(entry.id));
  }

  /** The picture of an entry made after it was added: stored, and armed in its place. */
  private pictureMade(tool: SignatureTool, id: string, src: string): void {
    const made = this.services.library.setPicture(id, src);
    if (!made) return;
    const { mode } = tool.state;
    if (mode.kind === 'image' && mode.sig.id === id) tool.setMode({ kind: 'image', sig: made.entry });
  }

  /** Cleans a file up, adds it to the library and arms it. */
  async addSignature(tool: SignatureTool, file: FileRecord): Promise<void> {
    tool.setBusy(CLEANING);
    try {
      const entry = await this.services.clean(file.name, file.bytes);
      const stored = this.services.library.add(entry);
      tool.setMode({ kind: 'image', sig: entry });
      if (stored.ok) tool.showToast(ADDED);
      else
        tool.showToast(
          `Signature added, but the library couldn't be stored (${failureText(stored.failure)}), so it will be gone after a restart. Removing signatures you no longer need makes room.`,
          true,
        );
    } catch (failure) {
      tool.showToast(failureText(failure), true);
    } finally {
      tool.setBusy('');
    }
  }

  /** "+ Add signature": the open dialog for one picture or PDF; a cancel does nothing. */
  async choose(tool: SignatureTool): Promise<void> {
    let file: FileRecord | null;
    try {
      file = await this.services.openFileDialog(ADD_FILTER, ADD_EXTENSIONS);
    } catch (failure) {
      // Chosen, but the host could not read it.
      tool.showToast(failureText(failure), true);
      return;
    }
    if (file) await this.addSignature(tool, file);
  }

  /** A click on a tile: a click on a page places this entry next. */
  arm(tool: SignatureTool, entry: SignatureEntry): void {
    tool.setMode({ kind: 'image', sig: entry });
  }

  /**
   * Removes an entry once the user agrees. Items already placed keep their pictures, and an
   * armed entry stays armed.
   */
  async remove(tool: SignatureTool, id: string): Promise<void> {
    if (!(await this.services.confirm(REMOVE_QUESTION))) return;
    const stored = this.services.library.remove(id);
    if (!stored.ok) tool.showToast(`The signature was removed, but the library couldn't be stored (${failureText(stored.failure)}), so it will be back after a restart.`, true);
  }
}
