import { describe, expect, it } from 'vitest';
import {
  changeItems,
  cursorFor,
  deleteItem,
  documentOpened,
  dropTarget,
  initialState,
  pagesJoined,
  pushUndo,
  recordRuns,
  redo,
  selectedItem,
  titleOf,
  undo,
  updateItem,
  UNDO_LIMIT,
  type DocumentState,
  type LoadedDocument,
} from './document';
import type { PdfPage } from '../engine/engine';
import type { ImageItem, OverlayItem, TextItem, TextRun } from '../types';
import type { FileRecord } from '../toolProps';

function text(id: string, x = 10, y = 20): TextItem {
  return { id, page: 0, kind: 'text', x, y, text: id, font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 11, color: '#000000' };
}

function image(id: string): ImageItem {
  return { id, page: 1, kind: 'image', src: 'data:image/png;base64,', w: 150, h: 40, x: 5, y: 6 };
}

function withItems(items: OverlayItem[], patch: Partial<DocumentState> = {}): DocumentState {
  return { ...initialState(), items, ...patch };
}

function run(size: number, family: string, chars: number): TextRun {
  return { x: 0, y: 0, w: 10, size, chars, font: { family, bold: false, italic: false, std: 'Helvetica' } };
}

const fakeDocument = { name: 'report.pdf', bytes: new Uint8Array([1]), pdf: {}, pages: [] } as unknown as LoadedDocument;

describe('changeItems', () => {
  it('snapshots the list as it was, sets the new one and marks dirty', () => {
    const before = withItems([text('a')]);
    const after = changeItems(before, (items) => [...items, text('b')]);
    expect(after.items.map((i) => i.id)).toEqual(['a', 'b']);
    expect(after.undoStack).toEqual([before.items]);
    expect(after.undoStack[0]).toBe(before.items);
    expect(after.dirty).toBe(true);
    expect(before.items.map((i) => i.id)).toEqual(['a']);
  });

  it('accepts a plain list', () => {
    const after = changeItems(withItems([text('a')]), [image('z')]);
    expect(after.items.map((i) => i.id)).toEqual(['z']);
  });

  it.each([
    // stack size before, size after one changeItems
    [0, 1],
    [199, 200],
    [200, 200], // the oldest goes
    [205, 205], // above the limit after direct pushes: one in, one out
  ])('with %s snapshots, leaves %s', (size, expected) => {
    const stack = Array.from({ length: size }, (_, i) => [text(`s${i}`)]);
    const after = changeItems(withItems([text('now')], { undoStack: stack }), []);
    expect(after.undoStack).toHaveLength(expected);
    expect((after.undoStack.at(-1) as OverlayItem[])[0]?.id).toBe('now');
    if (size >= UNDO_LIMIT) expect((after.undoStack[0] as OverlayItem[])[0]?.id).toBe('s1');
  });

  it('direct pushes are never trimmed', () => {
    const stack = Array.from({ length: UNDO_LIMIT }, () => [] as OverlayItem[]);
    const after = pushUndo(withItems([], { undoStack: stack }), [text('drag')]);
    expect(after.undoStack).toHaveLength(UNDO_LIMIT + 1);
    expect(after.dirty).toBe(false); // dirtying is the caller's, with its own push
  });
});

describe('redo', () => {
  // Three steps (add a, move it, add b), then two undone: a at x 10 is shown, and two can be redone.
  function undoneTwice(): DocumentState {
    let state = withItems([]);
    state = changeItems(state, [text('a')]);
    state = updateItem(state, 'a', { x: 50 });
    state = changeItems(state, (items) => [...items, text('b')]);
    return undo(undo({ ...state, dirty: false, editing: 'a', selection: 'a' }));
  }

  it('takes undos back in reverse order, marks dirty as the change did, ends editing and keeps the selection', () => {
    const start = undoneTwice();
    expect(start.items).toEqual([text('a')]);
    expect(start.dirty).toBe(false);
    let state = redo(start);
    expect(state.items).toEqual([text('a', 50)]);
    expect([state.dirty, state.editing, state.selection]).toEqual([true, null, 'a']);
    state = redo(state);
    expect(state.items.map((i) => [i.id, i.x])).toEqual([
      ['a', 50],
      ['b', 10],
    ]);
    expect(redo(state)).toBe(state);
    // Undo and redo walk the same history both ways.
    expect(undo(undo(undo(state))).items).toEqual([]);
    expect(redo(undo(state)).items).toBe(state.items);
  });

  it.each([
    ['changeItems', (s: DocumentState) => changeItems(s, [image('z')])],
    ['updateItem', (s: DocumentState) => updateItem(s, 'a', { y: 1 })],
    ['deleteItem', (s: DocumentState) => deleteItem(s, 'a')],
    ['a direct push (drag, date, first commit)', (s: DocumentState) => pushUndo(s, s.items)],
  ])('is cleared by a new change: %s', (_label, change) => {
    const state = change(undoneTwice());
    expect(state.redoStack).toEqual([]);
    expect(redo(state)).toBe(state);
  });

  it('is left alone by what changes no history, and emptied by a new document', () => {
    const start = undoneTwice();
    expect(recordRuns(start, 0, []).redoStack).toHaveLength(2);
    expect(documentOpened(start, fakeDocument, 1).redoStack).toEqual([]);
  });

  it('keeps the undo stack within its limit', () => {
    const full = Array.from({ length: UNDO_LIMIT }, (_, i) => [text(`s${i}`)]);
    const state = redo(withItems([text('now')], { undoStack: full, redoStack: [[text('next')]] }));
    expect(state.undoStack).toHaveLength(UNDO_LIMIT);
    expect((state.undoStack.at(-1) as OverlayItem[])[0]?.id).toBe('now');
  });
});

describe('a new text item still empty', () => {
  it('is restyled in place, leaving the history and the dirty flag alone', () => {
    const fresh: TextItem = { ...text('n'), text: '' };
    const state = updateItem(withItems([text('a'), fresh], { undoStack: [[]], redoStack: [[text('r')]] }), 'n', { size: 20 });
    expect(state.items[1]).toMatchObject({ id: 'n', size: 20, text: '' });
    expect([state.undoStack.length, state.redoStack.length, state.dirty]).toEqual([1, 1, false]);
    // An item with text is restyled as one step.
    expect(updateItem(state, 'a', { size: 20 }).undoStack).toHaveLength(2);
  });
});

describe('undo', () => {
  it('restores the newest snapshot and ends editing, keeping selection and dirty', () => {
    const start = withItems([text('a')], { selection: 'b', editing: 'b' });
    const changed = changeItems(start, (items) => [...items, text('b')]);
    const undone = undo(changed);
    expect(undone.items).toBe(start.items);
    expect(undone.undoStack).toEqual([]);
    expect(undone.editing).toBeNull();
    expect(undone.selection).toBe('b');
    expect(undone.dirty).toBe(true);
    // A selection that names a vanished item counts as none.
    expect(selectedItem(undone)).toBeNull();
  });

  it('does nothing on an empty stack', () => {
    const state = withItems([text('a')], { editing: 'a', dirty: true });
    expect(undo(state)).toBe(state);
  });

  it('walks back through several steps in order', () => {
    let state = withItems([]);
    state = changeItems(state, [text('a')]);
    state = updateItem(state, 'a', { x: 50 });
    state = deleteItem(state, 'a');
    expect(state.items).toEqual([]);
    state = undo(state);
    expect(state.items).toEqual([text('a', 50)]);
    state = undo(state);
    expect(state.items).toEqual([text('a')]);
    state = undo(state);
    expect(state.items).toEqual([]);
  });
});

describe('item changes', () => {
  it('updateItem makes a new record for the changed item only', () => {
    const a = text('a');
    const b = image('b');
    const after = updateItem(withItems([a, b]), 'b', { x: -30 });
    expect(after.items[0]).toBe(a);
    expect(after.items[1]).toEqual({ ...b, x: -30 });
    expect(b.x).toBe(5);
  });

  it('deleteItem clears selection and editing', () => {
    const after = deleteItem(withItems([text('a'), text('b')], { selection: 'a', editing: 'a' }), 'a');
    expect(after.items.map((i) => i.id)).toEqual(['b']);
    expect(after.selection).toBeNull();
    expect(after.editing).toBeNull();
    expect(after.undoStack).toHaveLength(1);
  });
});

describe('opening a document', () => {
  it('starts the tab over: no items, no history, clean, text mode, the fitted zoom', () => {
    const busy = withItems([text('a')], {
      selection: 'a',
      editing: 'a',
      dirty: true,
      undoStack: [[]],
      mode: { kind: 'select' },
      runsByPage: new Map([[0, [run(10, 'Arial', 4)]]]),
      documentFont: { font: run(10, 'Arial', 4).font, size: 10 },
      fonts: ['Arial'],
    });
    const opened = documentOpened(busy, fakeDocument, 1.35);
    expect(opened).toMatchObject({ document: fakeDocument, items: [], selection: null, editing: null, dirty: false, undoStack: [], zoom: 1.35, mode: { kind: 'text' }, documentFont: null, fonts: ['Arial'] });
    expect(opened.runsByPage.size).toBe(0);
    expect(titleOf(opened)).toBe('report.pdf');
    expect(titleOf(initialState())).toBe('PDF Sign & Fill');
  });
});

describe('pagesJoined', () => {
  const page = (n: number) => ({ pageNumber: n }) as PdfPage;

  it('extends the open document\'s pages and leaves the work on them alone', () => {
    const first = page(1);
    const shown = { ...fakeDocument, pages: [first] };
    const before = changeItems(documentOpened(initialState(), shown, 1.2), [text('a')]);
    const working = { ...before, selection: 'a', editing: 'a', mode: { kind: 'select' as const }, zoom: 0.8 };
    const joined = pagesJoined(working, shown, [page(2), page(3)]);
    expect(joined.document?.pages.map((p) => p.pageNumber)).toEqual([1, 2, 3]);
    expect(joined.document?.pages[0]).toBe(first);
    expect(joined.document).toMatchObject({ name: 'report.pdf', pdf: shown.pdf, bytes: (shown as FileRecord).bytes });
    const { document: _joined, ...rest } = joined;
    const { document: _working, ...restBefore } = working;
    expect(rest).toEqual(restBefore);
    expect(joined.items).toBe(working.items);
    expect(joined.undoStack).toBe(working.undoStack);
    // The shown record is a value like the item lists: it is not changed in place.
    expect(shown.pages).toEqual([first]);
  });

  it.each([
    ['no document is open', initialState(), [page(2)]],
    ['another document is open', documentOpened(initialState(), { ...fakeDocument }, 1), [page(2)]],
    ['nothing joins', documentOpened(initialState(), fakeDocument, 1), []],
  ])('changes nothing when %s', (_, state, pages) => {
    expect(pagesJoined(state, fakeDocument, pages)).toBe(state);
  });
});

describe('recordRuns', () => {
  it('keeps each page\'s runs, and the font carrying the most characters is the document font', () => {
    let state = initialState();
    state = recordRuns(state, 2, [run(12, 'Times', 9)]);
    expect(state.documentFont?.font.family).toBe('Times');
    state = recordRuns(state, 0, [run(10, 'Arial', 5)]);
    expect(state.documentFont?.font.family).toBe('Times');
    state = recordRuns(state, 1, [run(14, 'Courier', 50)]);
    expect(state.documentFont?.font.family).toBe('Courier');
    expect([...state.runsByPage.keys()].sort()).toEqual([0, 1, 2]);
  });
});

describe('file drops', () => {
  it.each([
    ['report.pdf', false, 'open'],
    ['scan.PDF', false, 'open'],
    ['scan.PDF', true, 'signature'],
    ['sig.png', false, 'signature'],
    ['sig.JPEG', true, 'signature'],
    ['sig.jpg', false, 'signature'],
    ['sig.webp', false, 'signature'],
    ['sig.bmp', true, 'signature'],
    ['notes.txt', false, null],
    ['notes.txt', true, null],
    ['pdf', false, null],
    ['archive.pdf.zip', false, null],
  ] as const)('%s dropped on the library: %s → %s', (name, onLibrary, target) => {
    expect(dropTarget(name, onLibrary)).toBe(target);
  });
});

it.each([
  [{ kind: 'select' }, 'default'],
  [{ kind: 'image', sig: { id: 's', src: '', w: 1, h: 1 } }, 'crosshair'],
  [{ kind: 'mark', mark: 'check' }, 'crosshair'],
  [{ kind: 'text' }, 'text'],
  [{ kind: 'date' }, 'crosshair'],
] as const)('the cursor in mode %o is %s', (mode, cursor) => {
  expect(cursorFor(mode)).toBe(cursor);
});
