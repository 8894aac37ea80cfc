import { describe, expect, it } from 'vitest';
import { MAX_RECENT, MAX_UNSAVED, recentDocuments, savedWhen, unsavedWork } from './homeLists';

describe('recentDocuments', () => {
  it('keeps well-formed entries once each, in order, at most ten; anything else reads as no list', () => {
    const good = (i: number) => ({ name: `d${i}.pdf`, folder: '/docs', path: `/docs/d${i}.pdf`, missing: false });
    expect(recentDocuments([good(1), { ...good(1), name: 'again' }, null, 'x', { name: '', folder: '/', path: '/a.pdf' }, { ...good(2), path: 7 }, good(3)])).toEqual([
      good(1),
      good(3),
    ]);
    expect(recentDocuments(Array.from({ length: 30 }, (_, i) => good(i)))).toHaveLength(MAX_RECENT);
    for (const reply of [null, {}, 'a', 3]) expect(recentDocuments(reply)).toEqual([]);
  });

  it('counts an entry as missing unless the host says plainly that it is there', () => {
    const base = { name: 'a.pdf', folder: '/', path: '/a.pdf' };
    expect(recentDocuments([base]).map((d) => d.missing)).toEqual([true]);
    expect(recentDocuments([{ ...base, missing: 'no' }]).map((d) => d.missing)).toEqual([true]);
    expect(recentDocuments([{ ...base, missing: false }]).map((d) => d.missing)).toEqual([false]);
  });
});

describe('unsavedWork', () => {
  it("lists journals newest first, leaving out the open tabs' own, naming one without a name by its path", () => {
    const reply = [
      { key: 'a', slot: 's1', name: 'Old.pdf', path: '/d/Old.pdf', saved: 1 },
      { key: 'a', slot: 's2', name: 'Open.pdf', path: '/d/Open.pdf', saved: 9 },
      { key: 'b', slot: 's1', name: '', path: '/d/Named by path.pdf', saved: 5 },
      { key: 'c', slot: '', name: 'Legacy.pdf', path: null, saved: 'soon' },
      { slot: 'x', name: 'No key.pdf', path: '/d/n.pdf', saved: 3 },
    ];
    expect(unsavedWork(reply, new Set(['a/s2']))).toEqual([
      { key: 'b', slot: 's1', name: 'Named by path.pdf', path: '/d/Named by path.pdf', saved: 5 },
      { key: 'a', slot: 's1', name: 'Old.pdf', path: '/d/Old.pdf', saved: 1 },
      { key: 'c', slot: '', name: 'Legacy.pdf', path: null, saved: 0 },
    ]);
  });

  it('keeps only the newest when there are very many', () => {
    const reply = Array.from({ length: 100 }, (_, i) => ({ key: `k${i}`, slot: 's', name: `${i}.pdf`, path: `/${i}.pdf`, saved: i }));
    const listed = unsavedWork(reply, new Set());
    expect(listed).toHaveLength(MAX_UNSAVED);
    expect(listed[0]!.saved).toBe(99);
  });
});

describe('savedWhen', () => {
  const now = new Date(2026, 11, 14, 19, 40).getTime();
  it.each([
    ['the same day', new Date(2026, 11, 14, 8, 5), 'today at 08:05'],
    ['the day before, across midnight', new Date(2026, 11, 13, 23, 59), 'yesterday at 23:59'],
    ['earlier', new Date(2026, 10, 3, 18, 0), '3 Nov 2026 at 18:00'],
    ['a year before', new Date(2025, 11, 14, 19, 40), '14 Dec 2025 at 19:40'],
  ])('%s', (_what, at, text) => {
    expect(savedWhen(at.getTime(), now)).toBe(text);
  });
  it('says so when the time is unknown', () => expect(savedWhen(0, now)).toBe('at an unknown time'));
});
