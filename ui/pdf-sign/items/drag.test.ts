import { describe, expect, it } from 'vitest';
import { initialState, type DocumentState } from '../document/document';
import type { ImageItem, MarkItem, OverlayItem, TextItem } from '../types';
import { beginDrag, dragPatch, ItemDrag, passedThreshold, type Grab } from './drag';

const page = { width: 600, height: 800 };

function text(x = 100, y = 100, size = 10): TextItem {
  return { id: 't', page: 0, kind: 'text', x, y, text: 'hi', font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size, color: '#000000' };
}

function image(x = 100, y = 100, w = 150, h = 50): ImageItem {
  return { id: 'm', page: 0, kind: 'image', src: 'data:,', w, h, x, y };
}

function patched(item: OverlayItem, grab: Grab, dx: number, dy: number) {
  const origin = { x: item.x, y: item.y, w: item.kind === 'image' ? item.w : 0, h: item.kind === 'image' ? item.h : 0 };
  return { ...item, ...dragPatch(item, origin, grab, dx, dy, page) };
}

describe('the drag threshold', () => {
  it.each([
    [0, 0, false],
    [2, 2, false],
    [2.9, 0, false],
    [3, 0, true],
    [0, -3, true],
    [2.2, 2.2, true],
  ])('a pointer %f, %f pixels from the press: drag %s', (dx, dy, drag) => {
    expect(passedThreshold(dx, dy)).toBe(drag);
  });
});

describe('where a dragged item goes', () => {
  it.each([
    // text at (100, 100), size 10: x in [0, W − 8], baseline in [7, H]
    ['within the page', 50, -20, 150, 80],
    ['past the left and top', -500, -500, 0, 7],
    ['past the right and bottom', 900, 900, 592, 800],
  ])('text moved %s', (_, dx, dy, x, y) => {
    const t = patched(text(), 'move', dx, dy);
    expect([t.x, t.y]).toEqual([x, y]);
  });

  it.each([
    // image 150 × 50 at (100, 100): stays wholly on the page
    ['within the page', 20, 30, 120, 130],
    ['past the left and top', -500, -500, 0, 0],
    ['past the right and bottom', 900, 900, 450, 750],
  ])('an image moved %s', (_, dx, dy, x, y) => {
    const m = patched(image(), 'move', dx, dy) as ImageItem;
    expect([m.x, m.y, m.w, m.h]).toEqual([x, y, 150, 50]);
  });

  it.each([
    // image at (x, y), 150 × 50 (ratio 1/3), handle dragged by dx → width, height
    ['wider', 100, 100, 30, 180, 60],
    ['narrower', 100, 100, -60, 90, 30],
    ['never under 16', 100, 100, -500, 16, 16 / 3],
    ['never past the right edge', 100, 100, 900, 500, 500 / 3],
    ['never past the bottom edge', 100, 760, 900, 120, 40],
    ['under 16 only where the edge is closer', 590, 100, -500, 10, 10 / 3],
  ])('resizing %s keeps the aspect and the top-left corner', (_, x, y, dx, w, h) => {
    const m = patched(image(x, y), 'resize', dx, 999) as ImageItem;
    expect([m.x, m.y]).toEqual([x, y]);
    expect(m.w).toBeCloseTo(w, 9);
    expect(m.h).toBeCloseTo(h, 9);
  });

  it.each([
    // image 150 × 50 at (100, 100), so its corners are x 100/250 and y 100/150; the corner
    // across from the handle stays, the width follows the pointer across.
    ['resize-nw', -30, 0, [70, 90, 180, 60]],
    ['resize-nw', 60, 0, [160, 120, 90, 30]],
    ['resize-ne', 30, 0, [100, 90, 180, 60]],
    ['resize-sw', -30, 0, [70, 100, 180, 60]],
    ['resize', 30, 0, [100, 100, 180, 60]],
    // Stopped by the edge the moving corner reaches: the left edge 250 away, the top 150 up.
    ['resize-sw', -900, 0, [0, 100, 250, 250 / 3]],
    ['resize-nw', -900, 0, [0, 100 + 50 - 250 / 3, 250, 250 / 3]],
    ['resize-ne', 900, 0, [100, 0, 450, 150]],
    // Never under 16 wide, shrunk towards the corner that stays.
    ['resize-nw', 500, 0, [234, 150 - 16 / 3, 16, 16 / 3]],
  ] as const)('a picture resized by its %s corner, %f across: x, y, w, h = %j', (grab, dx, dy, box) => {
    const m = patched(image(), grab, dx, dy) as ImageItem;
    [m.x, m.y, m.w, m.h].forEach((v, i) => expect(v).toBeCloseTo(box[i]!, 9));
  });
});

describe('one press on an item', () => {
  const scale = 2;
  function press(item: OverlayItem, patch: Partial<DocumentState> = {}, grab: Grab = 'move') {
    const s: DocumentState = { ...initialState(), items: [item], ...patch };
    const begun = beginDrag(s, item, grab, 500, 500, page);
    return { s, state: begun.state, drag: new ItemDrag(begun.start) };
  }

  it('selects the item; a move under 3 pixels changes nothing and the release adds no step', () => {
    const { s, state, drag } = press(image(), { mode: { kind: 'select' } });
    expect(state.selection).toBe('m');
    const moved = drag.move(state, 502, 501, scale);
    expect(moved).toBe(state);
    const ended = drag.end(moved);
    expect(ended.items).toBe(s.items);
    expect([ended.undoStack.length, ended.dirty, ended.editing]).toEqual([0, false, null]);
  });

  it('follows the pointer in points from the press and pushes the list from the press once', () => {
    const { s, state, drag } = press(image(), { dirty: false });
    let now = drag.move(state, 520, 510, scale);
    now = drag.move(now, 540, 560, scale);
    // back within 3 pixels of the press: a drag once started goes on following
    now = drag.move(now, 501, 500, scale);
    expect([now.items[0]!.x, now.items[0]!.y]).toEqual([100.5, 100]);
    now = drag.move(now, 540, 560, scale);
    expect(now.undoStack).toEqual([]);
    expect([now.items[0]!.x, now.items[0]!.y]).toEqual([120, 130]);
    const ended = drag.end(now);
    expect(ended.undoStack).toEqual([s.items]);
    expect(ended.dirty).toBe(true);
    expect(s.items[0]!.x).toBe(100);
  });

  it('resizes through the handle', () => {
    const { state, drag } = press(image(), {}, 'resize');
    const m = drag.move(state, 560, 500, scale).items[0] as ImageItem;
    expect([m.x, m.y, m.w, m.h]).toEqual([100, 100, 180, 60]);
  });

  it.each([
    // mode, selected before the press → editing after a click on text
    ['text', false, true],
    ['select', false, false],
    ['select', true, true],
    ['date', true, true],
  ] as const)('a click on text in "%s" mode, selected before: %s, edits: %s', (mode, selected, edits) => {
    const { state, drag } = press(text(), { mode: { kind: mode }, selection: selected ? 't' : null });
    expect(drag.end(state).editing).toBe(edits ? 't' : null);
  });

  it('moves and resizes a mark as a picture: square, on the page, one undo step', () => {
    const mark: MarkItem = { id: 'k', page: 0, kind: 'mark', mark: 'check', x: 580, y: 100, w: 11, h: 11, color: '#000000' };
    const grown = press(mark, {}, 'resize');
    const big = grown.drag.move(grown.state, 540, 560, scale).items[0] as MarkItem;
    // 20 points wider asked, but the right edge is 9 points away.
    expect([big.x, big.y, big.w, big.h]).toEqual([580, 100, 20, 20]);
    const moved = press(mark);
    const ended = moved.drag.end(moved.drag.move(moved.state, 700, 400, scale));
    expect(ended.items[0]).toMatchObject({ x: 589, y: 50, w: 11, h: 11 });
    expect(ended.undoStack).toEqual([[mark]]);
  });

  it('a click on an image never edits, a drag of text never edits', () => {
    const img = press(image(), { mode: { kind: 'text' }, selection: 'm' });
    expect(img.drag.end(img.state).editing).toBeNull();
    const t = press(text(), { mode: { kind: 'text' } });
    expect(t.drag.end(t.drag.move(t.state, 510, 500, scale)).editing).toBeNull();
  });
});
