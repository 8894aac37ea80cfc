import { describe, expect, it } from 'vitest';
import { initialState, undo, type DocumentState } from '../document/document';
import type { ImageItem, OverlayItem, SignatureEntry, TextItem, TextRun } from '../types';
import { commitText, dateText, placeDate, placeSignature, placeText, signatureItem, signatureSize, startEditing } from './operations';

const letter = { width: 612, height: 792 };
const fixed = () => 0.5; // newId → "i"

function entry(w: number, h: number): SignatureEntry {
  return { id: 'sig', src: 'data:image/png;base64,AAAA', w, h };
}

function text(id: string, body: string): TextItem {
  return { id, page: 0, kind: 'text', x: 10, y: 20, text: body, font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 11, color: '#000000' };
}

function state(items: OverlayItem[], patch: Partial<DocumentState> = {}): DocumentState {
  return { ...initialState(), items, ...patch };
}

describe('placing a signature', () => {
  it.each([
    // entry pixels → points: 150 wide unless that is taller than 60
    [1400, 350, 150, 37.5],
    [300, 200, 90, 60],
    [150, 60, 150, 60],
    [100, 100, 60, 60],
    [1000, 10, 150, 1.5],
  ])('%i × %i pixels is placed %f × %f points', (w, h, pw, ph) => {
    expect(signatureSize(entry(w, h))).toEqual({ w: pw, h: ph });
  });

  it.each([
    // point on the page → top-left corner: centred, then moved to lie wholly on the page
    ['the middle', 306, 396, 231, 377.25],
    ['the top-left corner', 0, 0, 0, 0],
    ['the bottom-right corner', 612, 792, 462, 754.5],
    ['beyond the right edge', 700, 10, 462, 0],
    ['beyond the top-left', -50, -50, 0, 0],
  ])('dropped at %s ends up wholly on the page', (_, x, y, left, top) => {
    const item = signatureItem(0, entry(1400, 350), x, y, letter, fixed);
    expect([item.x, item.y]).toEqual([left, top]);
  });

  it('puts a picture larger than the page at the page corner', () => {
    const item = signatureItem(0, entry(1400, 350), 40, 10, { width: 100, height: 20 }, fixed);
    expect([item.x, item.y, item.w, item.h]).toEqual([0, 0, 150, 37.5]);
  });

  it('copies the picture, is one undo step, selects it and returns to "select"', () => {
    const before = state([text('a', 'hello')], { mode: { kind: 'image', sig: entry(300, 200) } });
    const after = placeSignature(before, 2, entry(300, 200), 100, 100, letter, fixed);
    const placed = after.items[1] as ImageItem;
    expect(placed).toEqual({ id: 'i', page: 2, kind: 'image', src: 'data:image/png;base64,AAAA', w: 90, h: 60, x: 55, y: 70 });
    expect(after.undoStack).toEqual([before.items]);
    expect(after.dirty).toBe(true);
    expect(after.selection).toBe('i');
    expect(after.mode).toEqual({ kind: 'select' });
  });
});

describe('placing text and dates', () => {
  const run: TextRun = { x: 50, y: 100, w: 80, size: 11, chars: 10, font: { family: 'Liberation Serif', bold: true, italic: false, std: 'Times-Bold' } };
  const withRun = () => state([], { runsByPage: new Map([[0, [run]]]), dirty: false });

  it('a text click adds an empty item being edited, without history or dirt', () => {
    const after = placeText(withRun(), 0, 140, 97, fixed);
    expect(after.items).toEqual([
      { id: 'i', page: 0, kind: 'text', x: 140, y: 100, text: '', font: { family: 'Liberation Serif', bold: false, italic: false, std: 'Times-Roman' }, size: 11, color: '#000000' },
    ]);
    expect([after.selection, after.editing, after.undoStack.length, after.dirty]).toEqual(['i', 'i', 0, false]);
  });

  it('a date click stamps the text, is one undo step and switches to "select" without editing', () => {
    const before = { ...withRun(), mode: { kind: 'date' } as const };
    const after = placeDate(before, 0, 140, 97, 'March 3, 2025', fixed);
    expect(after.items.map((i) => (i as TextItem).text)).toEqual(['March 3, 2025']);
    expect(after.undoStack).toEqual([[]]);
    expect([after.dirty, after.selection, after.editing, after.mode.kind]).toEqual([true, 'i', null, 'select']);
    expect(undo(after).items).toEqual([]);
  });

  it('writes the date in long form for the locale', () => {
    expect(dateText(new Date(2025, 2, 3), 'en-US')).toBe('March 3, 2025');
    expect(dateText(new Date(2025, 2, 3), 'de-DE')).toBe('3. März 2025');
  });

  it('starts editing text only', () => {
    const s = state([text('t', 'x'), { id: 'm', page: 0, kind: 'image', src: '', w: 1, h: 1, x: 0, y: 0 }]);
    expect(startEditing(s, 't').editing).toBe('t');
    expect(startEditing(s, 'm')).toBe(s);
    expect(startEditing(s, 'gone')).toBe(s);
  });
});

describe('commitText', () => {
  const other = text('o', 'other');
  it.each([
    // item's text before, committed text → items after, undo steps added, dirty after
    ['a new item committed blank leaves nothing', '', '  \n ', ['other'], 0, false],
    ['a new item committed with text is one step', '', 'hello', ['other', 'hello'], 1, true],
    ['a change of text is one step', 'hello', 'hello\nworld', ['other', 'hello\nworld'], 1, true],
    ['unchanged text adds nothing', 'hello', 'hello', ['other', 'hello'], 0, false],
    ['clearing existing text removes the item as one step', 'hello', '', ['other'], 1, true],
  ])('%s', (_, before, typed, after, steps, dirty) => {
    const s = state([other, text('t', before)], { editing: 't', selection: 't', dirty: false });
    const next = commitText(s, 't', typed);
    expect(next.items.map((i) => (i as TextItem).text)).toEqual(after);
    expect(next.undoStack.length).toBe(steps);
    expect(next.dirty).toBe(dirty);
    expect(next.editing).toBeNull();
    expect(next.selection).toBe(after.length === 2 ? 't' : null);
  });

  it('undoing a first commit takes the whole item away; undoing a clear brings the text back', () => {
    const born = commitText(state([text('t', '')], { editing: 't' }), 't', 'hello');
    expect(undo(born).items).toEqual([]);
    const cleared = commitText({ ...born, editing: 't' }, 't', ' ');
    expect(cleared.items).toEqual([]);
    expect(undo(cleared).items.map((i) => (i as TextItem).text)).toEqual(['hello']);
  });

  it('keeps snapshots untouched and leaves other selections alone', () => {
    const s = state([text('t', 'a'), other], { editing: 't', selection: 'o' });
    const next = commitText(s, 't', 'b');
    expect((s.items[0] as TextItem).text).toBe('a');
    expect(next.undoStack[0]).toBe(s.items);
    expect(next.selection).toBe('o');
  });

  it('only ends editing for an item that is gone', () => {
    const s = state([other], { editing: 't' });
    expect(commitText(s, 't', 'late')).toEqual({ ...s, editing: null });
  });
});
