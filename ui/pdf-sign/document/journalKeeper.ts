// Keeps one tab's crash journal: watches the tool's state, writes the unsaved items through
// the host about a second after each change, offers a journal found for the opened file
// back, and deletes it once the work is saved or deliberately thrown away.
import type { ToolController } from '../controller';
import { invokeHost, hasHost } from '../../bridge';
import type { OverlayItem } from '../types';
import type { FieldValues, LoadedDocument } from './document';
import { isWholeFile } from '../toolProps';
import {
  changeCount,
  contentKey,
  decodeJournal,
  encodeJournal,
  MAX_JOURNAL_BYTES,
  PictureIds,
  restoreQuestion,
  WriteSchedule,
  type FormValues,
  type Journal,
  type JournalRecord,
} from './journal';

/** The host's journal commands. */
export interface JournalHost {
  fileKey(path: string): Promise<string>;
  read(key: string): Promise<{ journal: unknown; pictures: unknown } | null>;
  write(key: string, journal: JournalRecord): Promise<void>;
  putPicture(key: string, id: string, src: string): Promise<void>;
  remove(key: string): Promise<void>;
  ageOut(): Promise<void>;
}

/** The journal commands over the real host; none without one (a plain browser keeps no journals). */
export const hostJournals: JournalHost | null = hasHost
  ? {
      fileKey: (path) => invokeHost<string>('file_key', { path }),
      read: (key) => invokeHost<{ journal: unknown; pictures: unknown } | null>('journal_read', { key }),
      write: async (key, journal) => void (await invokeHost('journal_write', { key, journal })),
      putPicture: async (key, id, src) => void (await invokeHost('journal_picture', { key, id, src })),
      remove: async (key) => void (await invokeHost('journal_delete', { key })),
      ageOut: async () => void (await invokeHost('journal_age_out')),
    }
  : null;

/** A journal found for the opened file, waiting for Restore or Discard. */
export interface RecoveryOffer {
  journal: Journal;
  question: string;
}

/** Every tab's keeper, so closing the window can drop the journals the user chose to lose. */
const keepers = new Set<JournalKeeper>();
let agedOut = false;

/** The window closes past the unsaved-changes question: the journals of open tabs go. */
export async function discardOpenJournals(): Promise<void> {
  await Promise.allSettled([...keepers].map((keeper) => keeper.discardOwn()));
}

export class JournalKeeper {
  private offerShown: RecoveryOffer | null = null;
  private key: string | null = null;
  private identified = false;
  private looked = false;
  private items: readonly OverlayItem[] | null = null;
  private fieldValues: FieldValues | null = null;
  private dirty = false;
  private editing: string | null = null;
  /** What the editor of a text item holds before it is committed, by item id. */
  private drafts: ReadonlyMap<string, string> = new Map();
  /** The host holds a journal this tab wrote. */
  private written = false;
  /** Recovery is off for this document while its journal is too large. */
  private tooLarge = false;
  private closed = false;
  private queue: Promise<void> = Promise.resolve();
  private readonly pictures = new PictureIds();
  private readonly listeners = new Set<() => void>();
  private readonly schedule: WriteSchedule;

  constructor(
    private readonly tool: ToolController,
    private readonly host: JournalHost | null,
    /** Form values to keep beside the items, once the document has fields. */
    private readonly forms: () => FormValues = () => formValuesOf(tool.state.fieldValues),
    private readonly now: () => number = () => Date.now(),
  ) {
    this.schedule = new WriteSchedule(() => this.writeNow());
  }

  get offer(): RecoveryOffer | null {
    return this.offerShown;
  }

  /** True once the opened file's journal has been looked for (found or not). */
  get lookedUp(): boolean {
    return this.looked;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Starts watching the tool; returns the function that stops (and the tab is gone). */
  attach(): () => void {
    if (!this.host) return () => {};
    keepers.add(this);
    const stop = this.tool.subscribe(() => this.observe());
    this.observe();
    return () => {
      stop();
      this.dispose();
    };
  }

  /** Writes now whatever is waiting for its quiet moment; for tests and benchmarks. */
  flush(): Promise<void> {
    this.schedule.flush();
    return this.queue;
  }

  /** Something journaled beside the items changed (form values): write it soon. */
  changed(): void {
    if (this.closed || !this.host) return;
    this.schedule.changed();
  }

  /**
   * The text an item's editor holds while the user types: journaled like a committed
   * change, so a crash in the middle of a long entry loses none of it.
   */
  draft(id: string, text: string): void {
    if (this.closed || !this.host) return;
    if (this.drafts.get(id) === text) return;
    this.drafts = new Map(this.drafts).set(id, text);
    this.schedule.changed();
  }

  /** Puts the journal's items back: one undo step, and the tab is unsaved. */
  restore(): void {
    const offer = this.offerShown;
    if (!offer) return;
    this.setOffer(null);
    if (offer.journal.items.length > 0) {
      this.tool.changeItems((items) => {
        const have = new Set(items.map((item) => item.id));
        return [...items, ...offer.journal.items.filter((item) => !have.has(item.id))];
      });
    }
    const fields = fieldValuesOf(offer.journal.forms);
    if (fields.size > 0) this.tool.restoreFieldValues(fields);
  }

  /** Throws the offered journal away; this tab's own unsaved work is journaled afresh. */
  discard(): void {
    if (!this.offerShown) return;
    this.setOffer(null);
    this.removeJournal();
    if (this.tool.state.dirty) this.schedule.changed();
  }

  /** Deletes the journal this tab wrote, if any, and writes no more. */
  discardOwn(): Promise<void> {
    this.closed = true;
    this.schedule.cancel();
    if (this.written) this.removeJournal();
    return this.queue;
  }

  private dispose(): void {
    keepers.delete(this);
    void this.discardOwn();
    this.listeners.clear();
  }

  private setOffer(offer: RecoveryOffer | null): void {
    this.offerShown = offer;
    for (const listener of [...this.listeners]) listener();
  }

  private observe(): void {
    if (this.closed) return;
    const state = this.tool.state;
    if (state.document && !this.identified) {
      this.identified = true;
      void this.identify(state.document);
    }
    const itemsChanged = state.items !== this.items || state.fieldValues !== this.fieldValues;
    this.fieldValues = state.fieldValues;
    const saved = this.dirty && !state.dirty;
    this.items = state.items;
    this.dirty = state.dirty;
    let draftsEnded = false;
    if (state.editing !== this.editing) {
      // An edit ended: what it held is committed into the items now (or thrown away).
      this.editing = state.editing;
      const kept = new Map([...this.drafts].filter(([id]) => id === state.editing));
      draftsEnded = kept.size !== this.drafts.size;
      this.drafts = kept;
    }
    if (saved) {
      // Written (or the tab's work otherwise settled): nothing is left to recover.
      this.schedule.cancel();
      if (this.written) this.removeJournal();
    } else if ((state.dirty && itemsChanged) || draftsEnded) {
      this.schedule.changed();
    }
  }

  /** Finds the file's key, then any journal kept for it. */
  private async identify(document: LoadedDocument): Promise<void> {
    const host = this.host!;
    let key: string;
    try {
      key = isWholeFile(document) && !document.path ? await contentKey(document.bytes) : await host.fileKey(document.path ?? '');
    } catch (failure) {
      console.warn('could not identify the document for its crash journal', failure);
      this.looked = true;
      return;
    }
    if (this.closed) return;
    if (!agedOut) {
      agedOut = true;
      void host.ageOut().catch((failure: unknown) => console.warn('could not age out old crash journals', failure));
    }
    // The same file open in another tab of this page: its journal is that tab's live work,
    // not something lost to offer back.
    const openElsewhere = [...keepers].some((other) => other !== this && !other.closed && other.key === key);
    try {
      const found = openElsewhere ? null : await host.read(key);
      const journal = found ? decodeJournal(found.journal, found.pictures) : null;
      if (found && !journal) console.warn('ignored a crash journal that could not be read', key);
      if (journal && !this.closed && changeCount(journal) > 0) {
        this.pictures.adopt(found!.pictures as Record<string, string>);
        this.setOffer({ journal, question: restoreQuestion(changeCount(journal), journal.saved) });
      }
    } catch (failure) {
      console.warn('ignored a crash journal that could not be read', failure);
    }
    // Only now may this tab write: a journal found must be offered before it is replaced.
    this.key = key;
    this.looked = true;
    if (this.tool.state.dirty) this.schedule.changed();
  }

  private enqueue(work: (host: JournalHost, key: string) => Promise<void>): void {
    const host = this.host;
    const key = this.key;
    if (!host || key === null) return;
    this.queue = this.queue.then(() => work(host, key)).catch((failure: unknown) => console.warn('could not keep the crash journal', failure));
  }

  private removeJournal(): void {
    this.written = false;
    this.enqueue(async (host, key) => {
      await host.remove(key);
      this.pictures.stored.clear();
    });
  }

  private writeNow(): void {
    if (this.closed || this.key === null) return;
    const state = this.tool.state;
    if (!state.document) return;
    // A tab with nothing unsaved and nothing in an editor has nothing to recover.
    const unsaved = state.dirty || this.drafts.size > 0;
    const forms = unsaved ? this.forms() : {};
    const items = unsaved ? journaledItems(state.items, this.drafts) : [];
    if (items.length === 0 && Object.keys(forms).length === 0) {
      if (this.written) this.removeJournal();
      return;
    }
    const encoded = encodeJournal(state.document, items, forms, this.pictures, this.now());
    if (encoded.size > MAX_JOURNAL_BYTES) {
      if (!this.tooLarge) {
        this.tooLarge = true;
        this.tool.showToast(`Recovery is off for ${state.document.name}: its unsaved changes are larger than 64 MB.`);
      }
      if (this.written) this.removeJournal();
      return;
    }
    this.tooLarge = false;
    // Counted as written from here: a save or a discard queued after it removes it.
    this.written = true;
    this.enqueue(async (host, key) => {
      for (const picture of encoded.newPictures) {
        if (this.pictures.stored.has(picture.id)) continue;
        await host.putPicture(key, picture.id, picture.src);
        this.pictures.stored.add(picture.id);
      }
      await host.write(key, encoded.record);
      // The host drops the pictures this journal no longer names.
      const named = new Set(encoded.record.pictures);
      for (const id of [...this.pictures.stored]) if (!named.has(id)) this.pictures.stored.delete(id);
    });
  }
}

/** The items as the user sees them: editors' drafts in place of their text, empty text items left out. */
export function journaledItems(items: readonly OverlayItem[], drafts: ReadonlyMap<string, string>): OverlayItem[] {
  const out: OverlayItem[] = [];
  for (const item of items) {
    if (item.kind !== 'text') {
      out.push(item);
      continue;
    }
    const text = drafts.get(item.id) ?? item.text;
    if (text.trim() === '') continue;
    out.push(text === item.text ? item : { ...item, text });
  }
  return out;
}

/** The tab's changed field values as a journal keeps them. */
export function formValuesOf(values: FieldValues): FormValues {
  const forms: FormValues = {};
  for (const [name, value] of values) forms[name] = typeof value === 'string' ? value : [...value];
  return forms;
}

/** A journal's field values as the tab holds them (values of another kind are left out). */
export function fieldValuesOf(forms: FormValues): FieldValues {
  const values = new Map<string, string | string[]>();
  for (const [name, value] of Object.entries(forms)) if (typeof value !== 'boolean') values.set(name, value);
  return values;
}
