import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ImageItem, MarkItem, OverlayItem, TextItem } from '../types';
import { changeCount, contentKey, decodeJournal, encodeJournal, MAX_JOURNAL_BYTES, PictureIds, restoreQuestion, WriteSchedule } from './journal';

const png = (tag: string) => `data:image/png;base64,${tag}`;

const text: TextItem = {
  id: 'a1',
  page: 0,
  kind: 'text',
  x: 72.5,
  y: 100.25,
  text: 'Jane Doe\nSecond line — ünïcode',
  font: {
    family: 'Liberation Serif',
    bold: true,
    italic: false,
    std: 'Times-Bold',
    embedded: { ref: '14 0', family: 'Liberation Serif', bold: true, italic: false },
  },
  size: 11.5,
  color: '#12ab9F',
};
const signature: ImageItem = { id: 'b2', page: 2, kind: 'image', src: png('SIG'), w: 120, h: 40.5, x: 300, y: 600 };
const sameSignatureAgain: ImageItem = { ...signature, id: 'c3', page: 1 };
const stamp: ImageItem = { id: 'd4', page: 1, kind: 'image', src: png('STAMP'), w: 10, h: 10, x: -5, y: 0 };
const doc = { name: 'letter.pdf', path: '/home/u/letter.pdf' };

/** What the host would hand back after writing an encoded journal: the record through JSON, and the pictures by id. */
function roundTrip(items: OverlayItem[], forms = {}, pictures = new PictureIds()) {
  const encoded = encodeJournal(doc, items, forms, pictures, 1_765_650_000_000);
  const stored = Object.fromEntries(encoded.newPictures.map((p) => [p.id, p.src]));
  return { encoded, journal: decodeJournal(JSON.parse(JSON.stringify(encoded.record)), stored) };
}

describe('the journal format', () => {
  it('gives back every item kind exactly, in order, with the form values kept beside them', () => {
    const items = [text, signature, stamp, sameSignatureAgain];
    const forms = { name: 'Jane', agree: true, colours: ['red', 'blue'] };
    const { journal } = roundTrip(items, forms);
    expect(journal).toEqual({ name: 'letter.pdf', path: '/home/u/letter.pdf', saved: 1_765_650_000_000, items, forms });
    expect(changeCount(journal!)).toBe(7);
  });

  it('keeps drawn and typed signatures and marks as what they are; a damaged drawing comes back as its picture', () => {
    const drawn: ImageItem = { ...stamp, id: 'e5', ink: { w: 30, h: 10, color: '#000080', strokes: [[1, 2, 1.5, 4, 5, 1.5]] } };
    const typed: ImageItem = {
      ...signature,
      id: 'f6',
      typed: { w: 120, h: 40, text: 'Jane Doe', face: 'great-vibes', size: 30, x: 2, baseline: 30, color: '#000000' },
    };
    const mark: MarkItem = { id: 'g7', page: 0, kind: 'mark', mark: 'check', x: 10, y: 20, w: 11, h: 11, color: '#1a2b3c' };
    expect(roundTrip([drawn, typed, mark]).journal?.items).toEqual([drawn, typed, mark]);
    const damaged = { ...drawn, ink: { w: 30, h: 10, color: '#000080', strokes: [[1, 2]] } };
    expect(roundTrip([damaged]).journal?.items).toEqual([{ ...stamp, id: 'e5' }]);
    expect(roundTrip([{ ...mark, mark: 'star' } as unknown as MarkItem]).journal).toBeNull();
  });

  it('stores each picture once per journal, however many items use it and however often it is written', () => {
    const pictures = new PictureIds();
    const first = encodeJournal(doc, [signature, sameSignatureAgain, stamp], {}, pictures, 1);
    expect(first.newPictures.map((p) => p.src)).toEqual([png('SIG'), png('STAMP')]);
    expect(first.record.pictures).toHaveLength(2);
    expect(JSON.stringify(first.record)).not.toContain('SIG');
    for (const p of first.newPictures) pictures.stored.add(p.id);
    const second = encodeJournal(doc, [text, signature, sameSignatureAgain], {}, pictures, 2);
    expect(second.newPictures).toEqual([]);
    expect(second.record.pictures).toEqual([first.record.pictures[0]]);
    const exact = JSON.stringify(second.record).length + png('SIG').length;
    expect(second.size).toBeGreaterThanOrEqual(exact);
  });

  // The host counts the UTF-8 bytes of the record's JSON plus each picture as stored; the page
  // must refuse exactly the journals the host refuses. Counted here by encoding, not by formula.
  // (Pictures are data URLs, ASCII: their length is their size.)
  const hostSize = (record: unknown, ...pictures: string[]) =>
    new TextEncoder().encode(JSON.stringify(record)).length + pictures.reduce((sum, src) => sum + src.length, 0);

  it('measures a journal near the 64 MB limit in the bytes the host counts, non-ASCII text included', () => {
    const escapes = { ...text, id: 'e5', text: '"\\\u0001'.repeat(200) };
    // Text with letters of two and three bytes in UTF-8 and one outside the BMP (four bytes).
    const names = { ...text, id: 'f6', text: 'Zoë – Łódź 𝄞 '.repeat(300) };
    const probe = encodeJournal(doc, [text, escapes, names, { ...signature, src: png('') }], {}, new PictureIds(), 1);
    const recordBytes = hostSize(probe.record);
    expect(recordBytes).toBeGreaterThan(JSON.stringify(probe.record).length + 1500);
    // Pictures sized so the whole lands `delta` bytes from the bound, for deltas a few hundred
    // bytes either side: within them the UTF-16 count and the UTF-8 count disagree.
    for (const delta of [-300, -1, 0, 1, 300]) {
      const big = { ...signature, src: png('A'.repeat(MAX_JOURNAL_BYTES + delta - recordBytes - png('').length)) };
      const encoded = encodeJournal(doc, [text, escapes, names, big], {}, new PictureIds(), 1);
      const expected = hostSize(encoded.record, big.src);
      expect(expected - MAX_JOURNAL_BYTES).toBe(delta);
      expect(encoded.size).toBe(expected);
      expect(encoded.size > MAX_JOURNAL_BYTES).toBe(delta > 0);
    }
  });

  it('keeps the ids of pictures a journal read back brought, and numbers new ones after them', () => {
    const pictures = new PictureIds();
    pictures.adopt({ p7: png('SIG') });
    const encoded = encodeJournal(doc, [signature, stamp], {}, pictures, 1);
    expect(encoded.record.pictures).toEqual(['p7', 'p8']);
    expect(encoded.newPictures).toEqual([{ id: 'p8', src: png('STAMP') }]);
  });

  const valid = () => JSON.parse(JSON.stringify(encodeJournal(doc, [text, signature], {}, new PictureIds(), 5).record));
  const pics = { p1: png('SIG') };
  it.each<[string, (record: Record<string, any>) => unknown, unknown?]>([
    ['another version', (r) => ({ ...r, version: 2 })],
    ['no version (an old journal)', ({ version: _v, ...r }) => r],
    ['another format', (r) => ({ ...r, format: 'something' })],
    ['not an object', () => '{"items":['],
    ['null', () => null],
    ['items not a list', (r) => ({ ...r, items: {} })],
    ['a text item without a font', (r) => ({ ...r, items: [{ ...r.items[0], font: undefined }] })],
    ['a font outside the twelve', (r) => ({ ...r, items: [{ ...r.items[0], font: { ...r.items[0].font, std: 'Comic' } }] })],
    ['a colour that is not #rrggbb', (r) => ({ ...r, items: [{ ...r.items[0], color: 'red' }] })],
    ['a position that is not a number', (r) => ({ ...r, items: [{ ...r.items[0], x: '1' }] })],
    ['an infinite size', (r) => ({ ...r, items: [{ ...r.items[0], size: 1e400 }] })],
    ['a fractional page', (r) => ({ ...r, items: [{ ...r.items[0], page: 0.5 }] })],
    ['an unknown kind', (r) => ({ ...r, items: [{ ...r.items[0], kind: 'video' }] })],
    ['a picture the host did not give back', (r) => r, {}],
    ['a picture that is not a PNG data URL', (r) => r, { p1: 'javascript:alert(1)' }],
    ['a picture id inherited from Object', (r) => ({ ...r, items: [r.items[0], { ...r.items[1], picture: 'toString' }] })],
    ['form values that are not plain', (r) => ({ ...r, forms: { a: { b: 1 } } })],
  ])('reads a journal with %s as nothing', (_what, spoil, pictures = pics) => {
    expect(decodeJournal(valid(), pics)).not.toBeNull();
    expect(decodeJournal(spoil(valid()), pictures)).toBeNull();
  });

  it("keeps a text item whose document font reference is damaged, without that reference", () => {
    for (const embedded of [{ ref: '14 0 R', family: 'X', bold: false, italic: false }, { ref: '14 0' }, 'font']) {
      const record = valid();
      record.items[0].font.embedded = embedded;
      const item = decodeJournal(record, pics)!.items[0] as TextItem;
      expect(item.font).toEqual({ family: 'Liberation Serif', bold: true, italic: false, std: 'Times-Bold' });
    }
  });
});

describe('the recovery question', () => {
  it('counts changes in the singular and plural and says when, in local time', () => {
    const saved = new Date(2026, 11, 13, 21, 5).getTime();
    expect(restoreQuestion(1, saved, 'en-GB')).toBe('Restore 1 unsaved change from 13 Dec 2026, 21:05?');
    expect(restoreQuestion(3, saved, 'en-US')).toBe('Restore 3 unsaved changes from Dec 13, 2026, 9:05 PM?');
  });
});

describe('the content key', () => {
  it('is the SHA-256 of the bytes in hexadecimal, the same as the host computes from a path', async () => {
    expect(await contentKey(new TextEncoder().encode('abc'))).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(await contentKey(new TextEncoder().encode('abd'))).not.toBe(await contentKey(new TextEncoder().encode('abc')));
  });
});

describe('the write schedule', () => {
  afterEach(() => vi.useRealTimers());

  it('writes after a quiet moment, but at least every second while changes keep coming', () => {
    vi.useFakeTimers();
    const write = vi.fn();
    const schedule = new WriteSchedule(write, 300, 1000);
    schedule.changed();
    vi.advanceTimersByTime(299);
    expect(write).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(write).toHaveBeenCalledTimes(1);

    // A change every 100 ms: never quiet, still written once a second.
    for (let t = 0; t < 25; t++) {
      schedule.changed();
      vi.advanceTimersByTime(100);
    }
    expect(write).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(1000);
    expect(write).toHaveBeenCalledTimes(4);
    expect(schedule.pending).toBe(false);

    schedule.changed();
    schedule.cancel();
    vi.advanceTimersByTime(5000);
    expect(write).toHaveBeenCalledTimes(4);
    schedule.changed();
    schedule.flush();
    expect(write).toHaveBeenCalledTimes(5);
  });
});
