// The crash journal's format, pure: a document's unsaved items written as a record the host
// keeps on disk, and read back (or refused) as a whole. Pictures travel beside the record,
// once each, named by ids; the record lists the ids it uses.
//
// Format version 1 (items as items/description.ts describes them):
//   { format: "quiverly-journal", version: 1, name, path (or null), saved (ms since 1970),
//     items: [text item as it is | image item with `picture` (an id) in place of `src`],
//     pictures: [ids], forms: { field name: value } }
// `forms` holds the values typed into a document's own form fields; readers of version 1
// give back what it holds as long as it is an object of plain values.
import type { OverlayItem } from '../types';
import type { FieldValues } from './document';
import { describeItem, isRecord, readItem, type DescribedItem } from '../items/description';

export const JOURNAL_FORMAT = 'quiverly-journal';
export const JOURNAL_VERSION = 1;
/** A journal larger than this (record and pictures together) is not kept. */
export const MAX_JOURNAL_BYTES = 64 * 1024 * 1024;

/** Form field values by field name: text, a check, or a choice. */
export type FormValues = Record<string, string | boolean | string[]>;

export interface JournalRecord {
  format: typeof JOURNAL_FORMAT;
  version: typeof JOURNAL_VERSION;
  name: string;
  path: string | null;
  saved: number;
  items: DescribedItem[];
  pictures: string[];
  forms: FormValues;
}

/** What a journal gives back. */
export interface Journal {
  name: string;
  path: string | null;
  saved: number;
  items: OverlayItem[];
  forms: FormValues;
}

/**
 * Gives every picture an id once: the same picture (by its data URL) keeps its id across
 * writes, so it is stored once per journal. `stored` says which ids the host holds already.
 */
export class PictureIds {
  private readonly ids = new Map<string, string>();
  private next = 1;
  readonly stored = new Set<string>();

  idOf(src: string): string {
    let id = this.ids.get(src);
    if (id === undefined) {
      id = `p${this.next++}`;
      this.ids.set(src, id);
    }
    return id;
  }

  /** Pictures a journal read back brought: the host holds them already under these ids. */
  adopt(pictures: Readonly<Record<string, string>>): void {
    for (const [id, src] of Object.entries(pictures)) {
      if (this.ids.has(src)) continue;
      this.ids.set(src, id);
      this.stored.add(id);
      const n = /^p(\d+)$/.exec(id);
      if (n) this.next = Math.max(this.next, Number(n[1]) + 1);
    }
  }
}

export interface EncodedJournal {
  record: JournalRecord;
  /** Pictures the host doesn't hold yet, by id. */
  newPictures: Array<{ id: string; src: string }>;
  /**
   * Record and every picture it uses, in the host's unit: the UTF-8 bytes of the record's JSON
   * (as the host writes it) plus each picture as stored (a data URL, all ASCII).
   */
  size: number;
}

/** The journal of a document's items as they stand. */
export function encodeJournal(
  doc: { name: string; path?: string | null },
  items: readonly OverlayItem[],
  forms: FormValues,
  pictures: PictureIds,
  saved: number,
  pictureSize: (src: string) => number = (src) => src.length,
): EncodedJournal {
  const used = new Map<string, string>();
  const records: JournalRecord['items'] = items.map((item) =>
    describeItem(item, (src) => {
      const id = pictures.idOf(src);
      used.set(id, src);
      return id;
    }),
  );
  const record: JournalRecord = {
    format: JOURNAL_FORMAT,
    version: JOURNAL_VERSION,
    name: doc.name,
    path: doc.path ?? null,
    saved,
    items: records,
    pictures: [...used.keys()],
    forms,
  };
  const newPictures: EncodedJournal['newPictures'] = [];
  let size = 0;
  for (const [id, src] of used) {
    size += pictureSize(src);
    if (!pictures.stored.has(id)) newPictures.push({ id, src });
  }
  // The record's own size is bounded from above without writing it out (the bridge does that
  // once, on its way to the host); only a bound near the limit is checked exactly.
  const bound = recordBound(record);
  size += size + bound > MAX_JOURNAL_BYTES ? utf8Length(JSON.stringify(record)) : bound;
  return { record, newPictures, size };
}

/** How many bytes `text` takes as UTF-8, without encoding it (a lone surrogate as U+FFFD). */
export function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

/**
 * At least the UTF-8 length of the record's JSON: every UTF-16 unit of its text takes at most
 * three bytes, or six where it must be escaped.
 */
function recordBound(record: JournalRecord): number {
  let n = 200 + 6 * (record.name.length + (record.path?.length ?? 0)) + 6 * JSON.stringify(record.forms).length;
  for (const item of record.items) {
    n += 300 + 6 * item.id.length;
    if (item.kind === 'text') n += 6 * (item.text.length + item.font.family.length);
    else if (item.kind === 'mark') n += 20;
    else n += 6 * item.picture.length + (item.ink ? 40 * item.ink.strokes.reduce((sum, stroke) => sum + stroke.length, 0) : 0) + (item.typed ? 6 * item.typed.text.length + 200 : 0);
  }
  for (const id of record.pictures) n += 3 + 6 * id.length;
  return n;
}

/** How many changes a journal holds, as the recovery bar counts them. */
export function changeCount(journal: Journal): number {
  return journal.items.length + Object.keys(journal.forms).length;
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** Form values as the journal writes them, or null when they are not. */
export function formsOf(value: unknown): FormValues | null {
  if (value === undefined) return {};
  if (!isRecord(value)) return null;
  const forms: FormValues = {};
  for (const [name, field] of Object.entries(value)) {
    if (typeof field === 'string' || typeof field === 'boolean') forms[name] = field;
    else if (Array.isArray(field) && field.every((v) => typeof v === 'string')) forms[name] = [...field];
    else return null;
  }
  return forms;
}

/**
 * A journal as the host read it back, with its pictures by id. Anything not exactly as this
 * version writes it (another format or version, a missing picture, a malformed item) gives
 * null: a journal is restored whole or not at all.
 */
export function decodeJournal(raw: unknown, pictures: unknown): Journal | null {
  if (!isRecord(raw) || raw.format !== JOURNAL_FORMAT || raw.version !== JOURNAL_VERSION) return null;
  const pics: Record<string, string> = {};
  if (isRecord(pictures)) {
    for (const [id, src] of Object.entries(pictures)) if (typeof src === 'string') pics[id] = src;
  }
  const { name, path, saved } = raw;
  if (typeof name !== 'string' || !(path === null || typeof path === 'string') || !isNumber(saved)) return null;
  if (!Array.isArray(raw.items)) return null;
  const items: OverlayItem[] = [];
  for (const entry of raw.items) {
    const item = readItem(entry, (id) => (Object.hasOwn(pics, id) ? pics[id]! : null));
    if (!item) return null;
    items.push(item);
  }
  const forms = formsOf(raw.forms);
  if (!forms) return null;
  return { name, path, saved, items, forms };
}

/** The recovery bar's question: "Restore 3 unsaved changes from 13 Dec 2026, 21:05?". */
export function restoreQuestion(count: number, saved: number, locale?: string): string {
  const when = new Date(saved).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  return `Restore ${count} unsaved ${changes(count)} from ${when}?`;
}

/**
 * The question for a journal kept for the same content under another path (the file moved,
 * or is a copy): it names where the changes were made, "Restore 1 unsaved change made to
 * form-bob.pdf?".
 */
export function movedQuestion(count: number, from: string): string {
  return `Restore ${count} unsaved ${changes(count)} made to ${baseName(from)}?`;
}

function changes(count: number): string {
  return count === 1 ? 'change' : 'changes';
}

function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

/** SHA-256 of bytes in lower-case hexadecimal: the key of a file the host didn't read. */
export async function contentKey(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * When to write: `quietMs` after the last change, but never later than `maxMs` after the
 * first change not yet written, so steady typing is still journaled about every second.
 */
export class WriteSchedule {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private firstPending: number | null = null;

  constructor(
    private readonly write: () => void,
    private readonly quietMs = 300,
    private readonly maxMs = 1000,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** A change happened. */
  changed(): void {
    const now = this.now();
    this.firstPending ??= now;
    const due = Math.min(now + this.quietMs, this.firstPending + this.maxMs);
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.fire(), Math.max(0, due - now));
  }

  /** Writes now what is pending, if anything. */
  flush(): void {
    if (this.firstPending !== null) this.fire();
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.firstPending = null;
  }

  get pending(): boolean {
    return this.firstPending !== null;
  }

  private fire(): void {
    this.cancel();
    this.write();
  }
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
