import { describe, expect, it } from 'vitest';
import type { Ink, SignatureEntry, TypedName } from '../types';
import { MAX_STORED_SAMPLES, readEntry } from './entry';
import { LIBRARY_KEY, parseLibrary, writeLibrary, type KeyValueStore } from './storage';

const src = 'data:image/png;base64,AAAA';
const picture: SignatureEntry = { id: 'p', src, w: 300, h: 100 };
const ink: Ink = { w: 210, h: 80, color: '#1a3d8f', strokes: [[5, 5, 2.6, 100, 40, 2.6], [50, 60, 1.2]] };
const drawn: SignatureEntry = { id: 'd', src, w: 210, h: 80, kind: 'drawn', ink };
const typed: TypedName = { w: 240, h: 90, text: 'Ada Lovelace', face: 'great-vibes', size: 64, x: 8, baseline: 60, color: '#000000' };
const typedEntry: SignatureEntry = { id: 't', src, w: 240, h: 90, kind: 'typed', typed };

function memoryStore() {
  const data = new Map<string, string>();
  const store: KeyValueStore = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
  return { store, data };
}

describe('stored entries of every kind', () => {
  it('round-trips pictures, drawings and typed names in the order they were added', () => {
    const { store, data } = memoryStore();
    writeLibrary(store, [picture, drawn, typedEntry]);
    expect(parseLibrary(data.get(LIBRARY_KEY)!)).toEqual([picture, drawn, typedEntry]);
  });

  it('stores a picture with exactly the fields it always had, so an older version reads it', () => {
    const { store, data } = memoryStore();
    writeLibrary(store, [{ ...picture, kind: 'picture' }]);
    expect(JSON.parse(data.get(LIBRARY_KEY)!)).toEqual([{ id: 'p', src, w: 300, h: 100 }]);
  });

  it('reads a library stored before there were kinds as pictures', () => {
    const old = JSON.stringify([{ id: 'a', src, w: 1400, h: 284 }, { id: 'b', src, w: 508, h: 208 }]);
    expect(parseLibrary(old)).toEqual([
      { id: 'a', src, w: 1400, h: 284 },
      { id: 'b', src, w: 508, h: 208 },
    ]);
  });

  const tooLong = [Array.from({ length: (MAX_STORED_SAMPLES + 1) * 3 }, () => 1)];
  it.each([
    ['a kind this version does not know', { ...picture, kind: 'stamp', stamp: {} }],
    ['a drawing without strokes', { ...drawn, ink: { ...ink, strokes: [] } }],
    ['a stroke cut mid-sample', { ...drawn, ink: { ...ink, strokes: [[1, 2]] } }],
    ['a stroke with a non-number', { ...drawn, ink: { ...ink, strokes: [[1, 2, 'x']] } }],
    ['a drawing too long to be a signature', { ...drawn, ink: { ...ink, strokes: tooLong } }],
    ['a drawing in no colour', { ...drawn, ink: { ...ink, color: 'red' } }],
    ['a name in a face this version does not ship', { ...typedEntry, typed: { ...typed, face: 'comic' } }],
    ['a blank name', { ...typedEntry, typed: { ...typed, text: '  ' } }],
    ['a name without its layout', { ...typedEntry, typed: { text: 'Ada', face: 'caveat' } }],
  ])('keeps an entry with %s as the picture it carries', (_, value) => {
    const entry = readEntry(JSON.parse(JSON.stringify(value)));
    expect(entry).toEqual({ id: value.id, src, w: value.w, h: value.h });
  });

  it.each([
    ['no picture', { ...drawn, src: undefined }],
    ['a picture that is not a PNG', { ...typedEntry, src: 'data:image/svg+xml,<svg/>' }],
    ['no size', { ...drawn, w: 0 }],
  ])('leaves out an entry with %s', (_, value) => {
    expect(readEntry(value)).toBeNull();
  });
});
