import { describe, expect, it } from 'vitest';
import { initialState, undo, type DocumentState } from '../document/document';
import type { FontSpec, MarkItem, TextItem, TextRun } from '../types';
import { DEFAULT_MARK_SIZE, markColor, markSize, placeMark } from './marks';

const font: FontSpec = { family: '', bold: false, italic: false, std: 'Helvetica' };
const run = (x: number, y: number, size: number, w = 100): TextRun => ({ x, y, w, size, chars: 10, font });
const letter = { width: 612, height: 792 };
const fixed = () => 0.5;

function state(patch: Partial<DocumentState> = {}): DocumentState {
  return { ...initialState(), ...patch };
}

describe('a mark is as big as the text beside it', () => {
  const runs = new Map([[0, [run(50, 100, 9), run(50, 400, 14)]]]);
  it.each([
    ['beside small print', 0, 40, 97, 9],
    ['beside a heading', 0, 160, 396, 14],
    ['far from any text on the page: still the nearest', 0, 500, 700, 14],
    ['on a page without text, the document\'s usual size', 1, 40, 97, 12],
  ])('%s', (_, page, x, y, size) => {
    expect(markSize(state({ runsByPage: runs, documentFont: { font, size: 12 } }), page, x, y)).toBe(size);
  });

  it('is 11 points in a document without text', () => {
    expect(markSize(state(), 0, 40, 40)).toBe(DEFAULT_MARK_SIZE);
  });
});

describe('placing a mark', () => {
  it('centres a box of 1 × the text size on the click, as one undo step, and stays armed', () => {
    const before = state({ runsByPage: new Map([[0, [run(50, 100, 10)]]]), mode: { kind: 'mark', mark: 'check' } });
    const after = placeMark(before, 0, 'check', 200, 98, letter, fixed);
    expect(after.items).toEqual([{ id: 'i', page: 0, kind: 'mark', mark: 'check', x: 195, y: 93, w: 10, h: 10, color: '#000000' }]);
    expect(after.selection).toBe('i');
    expect(after.dirty).toBe(true);
    expect(after.mode).toEqual({ kind: 'mark', mark: 'check' });
    expect(undo(after).items).toEqual([]);
  });

  it('keeps the box wholly on the page at a corner', () => {
    const after = placeMark(state(), 0, 'dot', 611, 791, letter, fixed);
    const mark = after.items[0] as MarkItem;
    expect([mark.x, mark.y]).toEqual([612 - 11, 792 - 11]);
  });

  it('takes the colour of the selected item, else of the last mark, else black', () => {
    const blueText: TextItem = { id: 't', page: 0, kind: 'text', x: 0, y: 10, text: 'a', font, size: 10, color: '#1a3d8f' };
    const redMark: MarkItem = { id: 'm', page: 0, kind: 'mark', mark: 'cross', x: 0, y: 0, w: 10, h: 10, color: '#b3261e' };
    expect(markColor({ items: [redMark, blueText], selection: 't' })).toBe('#1a3d8f');
    expect(markColor({ items: [redMark, blueText], selection: null })).toBe('#b3261e');
    expect(markColor({ items: [blueText], selection: null })).toBe('#000000');
  });
});
