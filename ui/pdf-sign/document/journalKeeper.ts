// Keeps one tab's crash journal: watches the tool's state, writes the unsaved items through
// the host about a second after each change, offers a journal found for the opened file
// back, and deletes it once the work is saved or deliberately thrown away. Each tab writes a
// journal of its own (its slot under the file's content key), so two tabs on files with the
// same bytes never write, offer or delete each other's work.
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
  movedQuestion,
  PictureIds,
  restoreQuestion,
  WriteSchedule,
  type FormValues,
  type Journal,
  type JournalRecord,
  formValuesOf,
  fieldValuesOf,
} from './journal';

export { formValuesOf, fieldValuesOf };

/** A journal the host found to offer: the slot it lies in, its record and its pictures by id. */
export interface FoundJournal {
  slot: string;
  journal: unknown;
  pictures: unknown;
}

/** The host's journal commands; a journal is named by its file's content key and its tab's slot. */
export interface JournalHost {
  fileKey(path: string): Promise<string>;
  /** The journal to offer for a file opened from `path`, leaving out the slots in `skip`. */
  find(key: string, path: string | null, skip: readonly string[]): Promise<FoundJournal | null>;
  write(key: string, slot: string, journal: JournalRecord): Promise<void>;
  /** `keep`: the ids of the journal the picture is for; with them it must fit the bound. */
  putPicture(key: string, slot: string, id: string, src: string, keep: readonly string[]): Promise<void>;
  remove(key: string, slot: string): Promise<void>;
  ageOut(): Promise<void>;
}

/** The journal commands over the real host; none without one (a plain browser keeps no journals). */
export const hostJournals: JournalHost | null = hasHost
  ? {
      fileKey: (path) => invokeHost<string>('file_key', { path }),
      find: (key, path, skip) => invokeHost<FoundJournal | null>('journal_find', { key, path, skip }),
      write: async (key, slot, journal) => void (await invokeHost('journal_write', { key, slot, journal })),
      putPicture: async (key, slot, id, src, keep) => void (await invokeHost('journal_picture', { key, slot, id, src, keep })),
      remove: async (key, slot) => void (await invokeHost('journal_delete', { key, slot })),
      ageOut: async () => void (await invokeHost('journal_age_out')),
    }
  : null;

/** A journal found for the opened file, waiting for Restore or Discard. */
export interface RecoveryOffer {
  journal: Journal;
  question: string;
  /** Where the host keeps it. */
  slot: string;
  /** Its pictures by id, as the host holds them in its slot. */
  pictures: Readonly<Record<string, string>>;
}

/** A slot of a tab's own: random, so no other tab, page or process picks the same. */
function newSlot(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return `t${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

/** Journals of the layout before each tab had its own lie in this slot; they are never written. */
const LEGACY_SLOT = '';

/** Every tab's keeper, so closing the window can drop the journals the user chose to lose. */
const keepers = new Set<JournalKeeper>();
let agedOut = false;

/** The window closes past the unsaved-changes question: the journals of open tabs go. */
export async function discardOpenJournals(): Promise<void> {
  await Promise.allSettled([...keepers].map((keeper) => keeper.discardOwn()));
}

/**
 * The journals the open tabs hold, as "<key>/<slot>": each tab's own work and the journal it
 * offers back. The home page leaves these out of the unsaved work it lists.
 */
export function openJournals(): Set<string> {
  const held = new Set<string>();
  for (const keeper of keepers) for (const id of keeper.heldJournals()) held.add(id);
  return held;
}

export class JournalKeeper {
  private offerShown: RecoveryOffer | null = null;
  private key: string | null = null;
  /** The tab's own journal under the key. */
  private slot = newSlot();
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
  /** The user has been told once that the host refuses this tab's journal. */
  private refusalShown = false;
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

  /** This tab's journals as "<key>/<slot>": its own and the one it offers; none before its file is identified. */
  heldJournals(): string[] {
    if (this.key === null || this.closed) return [];
    return [`${this.key}/${this.slot}`, ...(this.offerShown ? [`${this.key}/${this.offerShown.slot}`] : [])];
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

  /**
   * Puts the journal's items back: one undo step, and the tab is unsaved. The tab takes the
   * offered journal over as its own, so its pictures need not be stored again and the work is
   * never without a journal on disk.
   */
  restore(): void {
    const offer = this.offerShown;
    if (!offer) return;
    this.setOffer(null);
    const previous = this.written ? this.slot : null;
    const adopted = offer.slot !== LEGACY_SLOT;
    if (adopted) {
      this.slot = offer.slot;
      this.pictures.stored.clear();
      this.pictures.adopt(offer.pictures);
      this.written = true;
    }
    if (offer.journal.items.length > 0) {
      this.tool.changeItems((items) => {
        const have = new Set(items.map((item) => item.id));
        return [...items, ...offer.journal.items.filter((item) => !have.has(item.id))];
      });
    }
    const fields = fieldValuesOf(offer.journal.forms);
    if (fields.size > 0) this.tool.restoreFieldValues(fields);
    // The restored work is written first; only then does the journal it came from go.
    this.schedule.flush();
    if (previous !== null) this.removeSlot(previous);
    if (!adopted) this.removeSlot(offer.slot);
  }

  /** Throws the offered journal away; this tab's own unsaved work is journaled as before. */
  discard(): void {
    const offer = this.offerShown;
    if (!offer) return;
    this.setOffer(null);
    this.removeSlot(offer.slot);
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
    // Journals of other tabs of this page with the same content are their live work (or
    // their own offer), not something lost to offer back.
    const skip = [...keepers].flatMap((other) =>
      other !== this && !other.closed && other.key === key ? [other.slot, ...(other.offerShown ? [other.offerShown.slot] : [])] : [],
    );
    // The key is known from here: another tab opening the same content now skips this one.
    this.key = key;
    try {
      const path = document.path ?? null;
      const found = await host.find(key, path, skip);
      const journal = found ? decodeJournal(found.journal, found.pictures) : null;
      if (found && !journal) console.warn('ignored a crash journal that could not be read', key);
      if (found && journal && !this.closed && changeCount(journal) > 0) {
        const count = changeCount(journal);
        const moved = journal.path !== null && path !== null && journal.path !== path;
        this.setOffer({
          journal,
          question: moved ? movedQuestion(count, journal.path!) : restoreQuestion(count, journal.saved),
          slot: found.slot,
          pictures: picturesOf(found.pictures),
        });
      }
    } catch (failure) {
      console.warn('ignored a crash journal that could not be read', failure);
    }
    this.looked = true;
    if (this.tool.state.dirty) this.schedule.changed();
  }

  /** Queues work on this tab's journal, as it is named now. */
  private enqueue(work: (host: JournalHost, key: string, slot: string) => Promise<void>): void {
    const host = this.host;
    const key = this.key;
    const slot = this.slot;
    if (!host || key === null) return;
    this.queue = this.queue.then(() => work(host, key, slot)).catch((failure: unknown) => this.failed(failure));
  }

  /** A journal the host refuses (its folder isn't the user's own, say): said once, then in the console. */
  private failed(failure: unknown): void {
    console.warn('could not keep the crash journal', failure);
    if (this.refusalShown || this.closed) return;
    this.refusalShown = true;
    const name = this.tool.state.document?.name ?? 'this document';
    this.tool.showToast(`Recovery is off for ${name}: ${failure instanceof Error ? failure.message : String(failure)}`);
  }

  /** Deletes this tab's own journal. */
  private removeJournal(): void {
    this.written = false;
    this.enqueue(async (host, key, slot) => {
      await host.remove(key, slot);
      this.pictures.stored.clear();
    });
  }

  /** Deletes a journal that is not (or no longer) this tab's own: an offer's, or one taken over. */
  private removeSlot(slot: string): void {
    this.enqueue(async (host, key) => host.remove(key, slot));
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
    this.enqueue(async (host, key, slot) => {
      for (const picture of encoded.newPictures) {
        if (this.pictures.stored.has(picture.id)) continue;
        await host.putPicture(key, slot, picture.id, picture.src, encoded.record.pictures);
        this.pictures.stored.add(picture.id);
      }
      await host.write(key, slot, encoded.record);
      // The host drops the pictures this journal no longer names.
      const named = new Set(encoded.record.pictures);
      for (const id of [...this.pictures.stored]) if (!named.has(id)) this.pictures.stored.delete(id);
    });
  }
}

/** The pictures a found journal brought, by id (anything not a string left out). */
function picturesOf(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof raw !== 'object' || raw === null) return out;
  for (const [id, src] of Object.entries(raw)) if (typeof src === 'string') out[id] = src;
  return out;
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
