// The library as stored: one key of the web view's local storage holding a JSON array of
// entries, oldest first.
import type { SignatureEntry } from '../types';
import { readEntry, storedEntry } from './entry';

export const LIBRARY_KEY = 'quiverly.signatures.v1';

/** The part of the web view's local storage the library uses. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export type StoreResult = { ok: true } | { ok: false; failure: unknown };

/**
 * The entries of a stored value. A missing value, or one that is not a JSON array, is an
 * empty library; inside an array, what is not an entry (or repeats an id) is left out.
 */
export function parseLibrary(text: string | null): SignatureEntry[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const entries: SignatureEntry[] = [];
  for (const item of value) {
    const entry = readEntry(item);
    if (!entry || seen.has(entry.id)) continue;
    seen.add(entry.id);
    entries.push(entry);
  }
  return entries;
}

/** The stored library; empty when there is none or storage can't be read. */
export function readLibrary(store: KeyValueStore | null): SignatureEntry[] {
  if (!store) return [];
  try {
    return parseLibrary(store.getItem(LIBRARY_KEY));
  } catch {
    return [];
  }
}

/**
 * Stores the whole list. A failed write (storage full, or none at all) leaves what was stored
 * before as it was, and is written to the console.
 */
export function writeLibrary(store: KeyValueStore | null, entries: readonly SignatureEntry[], warn: (...data: unknown[]) => void = console.warn): StoreResult {
  try {
    if (!store) throw new Error('local storage is not available');
    store.setItem(LIBRARY_KEY, JSON.stringify(entries.map(storedEntry)));
    return { ok: true };
  } catch (failure) {
    warn('could not store signatures', failure);
    return { ok: false, failure };
  }
}
