import { describe, expect, it } from 'vitest';
import { caretStart, describeCaret, inches, moveCaret, type Caret, type PageFrame } from './caret';
import type { TextRun } from '../types';

// A Letter page, a small label page and another Letter page.
const frames: PageFrame[] = [
  { width: 612, height: 792 },
  { width: 200, height: 100 },
  { width: 612, height: 792 },
];
const at = (page: number, x: number, y: number): Caret => ({ page, x, y });

describe('caret moves', () => {
  it.each<[string, Caret, string, boolean, Caret]>([
    ['right a tenth of an inch', at(0, 72, 72), 'ArrowRight', false, at(0, 79.2, 72)],
    ['down half an inch with Shift', at(0, 72, 72), 'ArrowDown', true, at(0, 72, 108)],
    ['left stops at the left edge', at(0, 3, 72), 'ArrowLeft', false, at(0, 0, 72)],
    ['right stops at the right edge', at(0, 610, 72), 'ArrowRight', true, at(0, 612, 72)],
    ['down first stops at the bottom edge', at(0, 72, 790), 'ArrowDown', false, at(0, 72, 792)],
    ['down from the bottom edge crosses to the next page, x kept within it', at(0, 400, 792), 'ArrowDown', false, at(1, 200, 0)],
    ['up first stops at the top edge', at(1, 50, 3), 'ArrowUp', false, at(1, 50, 0)],
    ['up from the top edge crosses to the previous page bottom', at(1, 50, 0), 'ArrowUp', false, at(0, 50, 792)],
    ['up at the top of the first page stays', at(0, 50, 0), 'ArrowUp', true, at(0, 50, 0)],
    ['down at the bottom of the last page stays', at(2, 50, 792), 'ArrowDown', false, at(2, 50, 792)],
    ['Page Down keeps the spot on the next page, within it', at(0, 300, 500), 'PageDown', false, at(1, 200, 100)],
    ['Page Up from the first page stays', at(0, 300, 500), 'PageUp', false, at(0, 300, 500)],
    ['Home goes to the left edge', at(2, 300, 500), 'Home', false, at(2, 0, 500)],
    ['End goes to the right edge', at(1, 30, 50), 'End', false, at(1, 200, 50)],
    ['other keys leave it', at(0, 72, 72), 'a', false, at(0, 72, 72)],
    ['a page not laid out leaves it', at(5, 72, 72), 'ArrowDown', false, at(5, 72, 72)],
  ])('%s', (_, from, key, large, to) => {
    const moved = moveCaret(from, key, large, frames);
    expect(moved.page).toBe(to.page);
    expect(moved.x).toBeCloseTo(to.x, 6);
    expect(moved.y).toBeCloseTo(to.y, 6);
  });

  it('starts an inch in, or in the middle of a page smaller than two inches', () => {
    expect(caretStart(0, frames[0]!)).toEqual(at(0, 72, 72));
    expect(caretStart(1, frames[1]!)).toEqual(at(1, 72, 50));
  });
});

describe('what the caret is announced as', () => {
  const font = { family: 'Helvetica', bold: false, italic: false, std: 'Helvetica' as const };
  const runs: TextRun[] = [
    { x: 72, y: 100, w: 40, size: 12, chars: 5, font, text: 'Name:' },
    { x: 72, y: 140, w: 40, size: 12, chars: 5, font, text: 'Date:' },
    { x: 300, y: 300, w: 40, size: 12, chars: 3, font },
  ];

  it.each<[string, Caret, readonly TextRun[] | undefined, string]>([
    ['on a label line, beside it', at(0, 200, 97), runs, "Page 1, on the line 'Name:'"],
    ['on the next line down', at(0, 150, 138), runs, "Page 1, on the line 'Date:'"],
    ['between lines, by distance from the edges', at(0, 180, 216), runs, 'Page 1, 2.5 inches from left, 3 from top'],
    ['on a run without text, by distance', at(1, 310, 298), runs, 'Page 2, 4.3 inches from left, 4.1 from top'],
    ['before the page text is read', at(0, 36, 7.2), undefined, 'Page 1, 0.5 inches from left, 0.1 from top'],
  ])('%s', (_, caret, pageRuns, said) => {
    expect(describeCaret(caret, pageRuns)).toBe(said);
  });

  it.each([
    [0, '0'],
    [180, '2.5'],
    [216, '3'],
    [3.5, '0'],
    [3.7, '0.1'],
  ])('%d points is %s inches', (points, said) => {
    expect(inches(points)).toBe(said);
  });
});
