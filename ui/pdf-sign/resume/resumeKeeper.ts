// The offer to pick up where a save left off, for one tab: looked for once when a document
// opens, shown until the user answers, and acted on through the controller. Edit shows the
// revision the save appended to with the save's items placed again, so the next save appends
// one update to that revision instead of stacking another on the old drawing.
import type { ToolController } from '../controller';
import type { LoadedDocument } from '../document/document';
import { fieldValuesOf } from '../document/journal';
import { documentWholeFile } from '../engine/engine';
import { documentBytes } from '../saving/documentBytes';
import { isReadOnly, isWholeFile, type DocumentFile } from '../toolProps';
import { resumeQuestion, unreadableNote, type ResumeOffer } from './offer';
import { newestSectionMayBeASave } from './offerRanges';

/** A file larger than this is not read whole at opening just to look for an offer. */
export const MAX_LOOKED_AT_BYTES = 128 * 1024 * 1024;

/** The offer as the bar shows it. */
export interface ShownResumeOffer {
  offer: ResumeOffer;
  question: string;
  /** Said when part of the save can't come back; null otherwise. */
  note: string | null;
}

/** The revision `length` bytes long at the start of `file`, as a document to open. */
export function earlierRevision(file: DocumentFile, length: number): DocumentFile {
  if (isWholeFile(file)) return { name: file.name, ...(file.path !== undefined ? { path: file.path } : {}), bytes: file.bytes.slice(0, length) };
  const read = file.read.bind(file);
  return {
    name: file.name,
    path: file.path,
    size: length,
    ...(file.opened !== undefined ? { opened: file.opened } : {}),
    read: (offset, count) => (offset + count > length ? Promise.reject(new Error('Past the end of the earlier revision.')) : read(offset, count)),
  };
}

export class ResumeKeeper {
  private shown: ShownResumeOffer | null = null;
  private looked: LoadedDocument | null = null;
  /** Answered (or acted on): this tab offers nothing more. */
  private answered = false;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly tool: ToolController,
    private readonly find: (bytes: Uint8Array) => Promise<ResumeOffer | null>,
  ) {}

  get offer(): ShownResumeOffer | null {
    return this.shown;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Starts watching the tool for the document it opens; returns the function that stops. */
  attach(): () => void {
    const stop = this.tool.subscribe(() => this.observe());
    this.observe();
    return () => {
      stop();
      this.answered = true;
      this.listeners.clear();
    };
  }

  /** Edit: the earlier revision with the save's items back, unsaved. */
  async edit(): Promise<void> {
    const shown = this.shown;
    const document = this.tool.state.document;
    if (!shown || !document) return;
    this.answered = true;
    this.setShown(null);
    const { offer } = shown;
    await this.tool.reopenRevision(earlierRevision(document, offer.length), offer.items, fieldValuesOf(offer.forms));
  }

  /** Not now: the file stays as it is. */
  dismiss(): void {
    this.answered = true;
    this.setShown(null);
  }

  private setShown(shown: ShownResumeOffer | null): void {
    this.shown = shown;
    for (const listener of [...this.listeners]) listener();
  }

  private observe(): void {
    const document = this.tool.state.document;
    if (this.answered || !document || this.looked) return;
    this.looked = document;
    void this.look(document);
  }

  private async look(document: LoadedDocument): Promise<void> {
    if (isReadOnly(document)) return;
    const size = isWholeFile(document) ? document.bytes.length : document.size;
    if (size > MAX_LOOKED_AT_BYTES) return;
    let offer: ResumeOffer | null;
    try {
      // A file opened by ranges is read whole only when its newest section may be a save, and
      // then through the read the engine (and the signature check) already make when they do.
      if (!isWholeFile(document) && !(await newestSectionMayBeASave((offset, count) => document.read(offset, count), document.size))) return;
      const shared = isWholeFile(document) ? undefined : await documentWholeFile(document.pdf).catch(() => undefined);
      offer = await this.find(shared ?? (await documentBytes(document)));
    } catch (failure) {
      console.warn('could not look for items to edit again', failure);
      return;
    }
    if (!offer || this.answered || this.tool.state.document !== document) return;
    this.setShown({
      offer,
      question: resumeQuestion(offer.items.length, offer.saved),
      note: offer.unreadable > 0 ? unreadableNote(offer.unreadable) : null,
    });
  }
}
