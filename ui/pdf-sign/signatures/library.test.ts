import { describe, expect, it, vi } from 'vitest';
import type { SignatureEntry } from '../types';
import { SignatureLibrary } from './library';
import { LIBRARY_KEY, parseLibrary, readLibrary, writeLibrary, type KeyValueStore } from './storage';

const entry = (id: string, w = 300, h = 100): SignatureEntry => ({ id, src: `data:image/png;base64,${id}`, w, h });

/** Local storage in memory, with a quota in characters like a web view's. */
function memoryStore(initial: Record<string, string> = {}, quota = Infinity) {
  const data = new Map(Object.entries(initial));
  const store: KeyValueStore = {
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      if (value.length > quota) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      data.set(key, value);
    },
  };
  return { store, data };
}

describe('stored library', () => {
  it('round-trips the entries, oldest first, with their fields in order', () => {
    const { store, data } = memoryStore();
    const entries = [entry('a'), entry('b', 1400, 284)];
    expect(writeLibrary(store, entries)).toEqual({ ok: true });
    expect(data.get(LIBRARY_KEY)).toBe(JSON.stringify(entries));
    expect(readLibrary(store)).toEqual(entries);
    expect(Object.keys(readLibrary(store)[0]!)).toEqual(['id', 'src', 'w', 'h']);
  });

  it.each([
    ['missing', null],
    ['not JSON', '[{"id":'],
    ['an object', '{"id":"a"}'],
    ['a string', '"[]"'],
    ['null', 'null'],
  ])('reads a value that is %s as an empty library', (_, text) => {
    expect(parseLibrary(text)).toEqual([]);
  });

  it('keeps the readable entries of an array, once per id', () => {
    const text = JSON.stringify([entry('a'), { id: 'b', src: 'javascript:alert(1)', w: 1, h: 1 }, { id: 'c', src: 'data:image/png;base64,x', w: 0, h: 5 }, 7, entry('a', 5, 5), { ...entry('d'), extra: true }]);
    expect(parseLibrary(text)).toEqual([entry('a'), entry('d')]);
  });

  it('reads nothing, and warns when writing, where storage can\'t be reached', () => {
    const warn = vi.fn();
    const broken: KeyValueStore = {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      setItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    };
    expect(readLibrary(broken)).toEqual([]);
    expect(writeLibrary(broken, [entry('a')], warn).ok).toBe(false);
    expect(writeLibrary(null, [entry('a')], warn).ok).toBe(false);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['could not store signatures', 'could not store signatures']);
  });
});

describe('SignatureLibrary', () => {
  it('reads storage once, then appends and removes, storing the whole list each time', () => {
    const { store, data } = memoryStore({ [LIBRARY_KEY]: JSON.stringify([entry('a')]) });
    const getItem = vi.spyOn(store, 'getItem');
    const library = new SignatureLibrary(() => store);
    const changes = vi.fn();
    library.subscribe(changes);
    expect(library.entries).toEqual([entry('a')]);
    library.add(entry('b'));
    library.add(entry('c'));
    expect(JSON.parse(data.get(LIBRARY_KEY)!)).toEqual([entry('a'), entry('b'), entry('c')]);
    const before = library.entries;
    expect(library.remove('b')).toEqual({ ok: true });
    expect(before).toEqual([entry('a'), entry('b'), entry('c')]); // replaced, not changed in place
    expect(JSON.parse(data.get(LIBRARY_KEY)!)).toEqual([entry('a'), entry('c')]);
    expect(library.remove('nope')).toEqual({ ok: true });
    expect(changes).toHaveBeenCalledTimes(3);
    expect(getItem).toHaveBeenCalledTimes(1);
  });

  it('keeps what two tabs add at once, since both add to the one list', async () => {
    const { store, data } = memoryStore();
    const library = new SignatureLibrary(() => store);
    await Promise.all([Promise.resolve().then(() => library.add(entry('from-tab-1'))), Promise.resolve().then(() => library.add(entry('from-tab-2')))]);
    expect(parseLibrary(data.get(LIBRARY_KEY)!).map((e) => e.id)).toEqual(['from-tab-1', 'from-tab-2']);
  });

  it('keeps an entry it could not store for this run, and leaves what was stored before intact', () => {
    const stored = JSON.stringify([entry('a')]);
    const { store, data } = memoryStore({ [LIBRARY_KEY]: stored }, stored.length + 10);
    const warn = vi.fn();
    const library = new SignatureLibrary(() => store, warn);
    const result = library.add(entry('big'.repeat(20)));
    expect(result.ok).toBe(false);
    expect(warn).toHaveBeenCalledWith('could not store signatures', expect.objectContaining({ name: 'QuotaExceededError' }));
    expect(library.entries.map((e) => e.id)).toEqual(['a', 'big'.repeat(20)]);
    expect(data.get(LIBRARY_KEY)).toBe(stored);
    // Removing it again makes the list fit, and the store is whole again.
    expect(library.remove('big'.repeat(20)).ok).toBe(true);
    expect(data.get(LIBRARY_KEY)).toBe(stored);
  });
});
