// The signature library of the whole page. Every tab of the tool shows and changes this one
// list, so two tabs adding at once both keep their additions, and a change in one tab shows
// in every other; each change stores the whole list.
import type { SignatureEntry } from '../types';
import { readLibrary, writeLibrary, type KeyValueStore, type StoreResult } from './storage';

export class SignatureLibrary {
  private list: SignatureEntry[] | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    /** The storage to use; null where the web view offers none. */
    private readonly store: () => KeyValueStore | null,
    private readonly warn: (...data: unknown[]) => void = console.warn,
  ) {}

  /** Oldest first; read from storage on first use. The list is replaced, never changed in place. */
  get entries(): SignatureEntry[] {
    this.list ??= readLibrary(this.store());
    return this.list;
  }

  /** Called after every change; returns the function that stops it. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Appends an entry and stores the list. A failed store keeps the entry for this run. */
  add(entry: SignatureEntry): StoreResult {
    return this.replace([...this.entries, entry]);
  }

  /** Takes an entry out and stores the list; an id that isn't there changes nothing. */
  remove(id: string): StoreResult {
    const entries = this.entries;
    if (!entries.some((e) => e.id === id)) return { ok: true };
    return this.replace(entries.filter((e) => e.id !== id));
  }

  /**
   * Gives an entry its picture and stores the list; the entry with it, or null when the entry
   * is no longer there (removed meanwhile), which changes nothing.
   */
  setPicture(id: string, src: string): { entry: SignatureEntry; stored: StoreResult } | null {
    const entries = this.entries;
    const old = entries.find((e) => e.id === id);
    if (!old) return null;
    const entry = { ...old, src };
    return { entry, stored: this.replace(entries.map((e) => (e === old ? entry : e))) };
  }

  /** Stores the list as it stands; done once when a tab of the tool starts. */
  save(): StoreResult {
    return writeLibrary(this.store(), this.entries, this.warn);
  }

  private replace(entries: SignatureEntry[]): StoreResult {
    this.list = entries;
    const result = writeLibrary(this.store(), entries, this.warn);
    for (const listener of [...this.listeners]) listener();
    return result;
  }
}

/** The page's local storage, or null where reaching it fails (storage turned off). */
export function localStore(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
