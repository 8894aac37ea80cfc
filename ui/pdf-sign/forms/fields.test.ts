// The field rules the page lives by: values as undo steps, button clicks, text that fits a
// field, the order Tab walks, and where and how a control shows over the page.
import { describe, expect, it } from 'vitest';
import { initialState, undo, changeItems, type DocumentState } from '../document/document';
import type { FieldWidget } from '../engine/engine';
import { clickedButtonValue, changeField, comboText, comboValue, currentValue, fitFieldText } from './fieldState';
import { fieldOrder, stepField } from './fieldOrder';
import { combSpacing, controlBox, cssAlign, fieldFontSize } from './controlStyle';

const name = { name: 'Full name', value: '' };

describe('field values as edits', () => {
  it('each change is one undo step that dirties the tab, and undo brings the value before it back', () => {
    let s: DocumentState = initialState();
    s = changeField(s, name, 'Jan');
    s = changeField(s, name, 'Jan Kowalski');
    expect(s.dirty).toBe(true);
    expect(s.undoStack).toHaveLength(2);
    expect(currentValue(name, s.fieldValues)).toBe('Jan Kowalski');
    s = undo(s);
    expect(currentValue(name, s.fieldValues)).toBe('Jan');
    s = undo(s);
    expect(currentValue(name, s.fieldValues)).toBe('');
    expect(s.dirty).toBe(true);
  });

  it('field and item changes undo in the order they were made', () => {
    let s = initialState();
    s = changeField(s, name, 'Jan');
    s = changeItems(s, [{ id: 'a', page: 0, kind: 'image', src: '', w: 1, h: 1, x: 0, y: 0 }]);
    s = undo(s);
    expect(s.items).toEqual([]);
    expect(currentValue(name, s.fieldValues)).toBe('Jan');
    s = undo(s);
    expect(currentValue(name, s.fieldValues)).toBe('');
  });

  it('a value equal to the shown one, or any change to a locked form, changes nothing', () => {
    const s = initialState();
    expect(changeField(s, { name: 'Case', value: 'C-1' }, 'C-1')).toBe(s);
    const locked = { ...s, formLocked: true };
    expect(changeField(locked, name, 'x')).toBe(locked);
    expect(changeField(changeField(s, { name: 'L', value: ['a'] }, ['a', 'b']), { name: 'L', value: ['a'] }, ['a', 'b']).undoStack).toHaveLength(1);
  });

  it.each([
    ['checkbox', 'Off', 'Yes'],
    ['checkbox', 'Yes', 'Off'],
    ['radio', 'Off', 'by_phone'],
    ['radio', 'by_phone', 'by_phone'],
    ['radio', 'by_mail', 'by_phone'],
  ] as const)('a click on a %s showing %s makes it %s', (kind, current, after) => {
    expect(clickedButtonValue({ kind, onValue: kind === 'radio' ? 'by_phone' : 'Yes' }, current)).toBe(after);
  });

  it.each([
    [{ maxLen: 5, multiLine: false }, '1234567', '12345'],
    [{ maxLen: 0, multiLine: false }, 'two\nlines', 'two lines'],
    [{ maxLen: 0, multiLine: true }, 'two\r\nlines', 'two\nlines'],
    [{ maxLen: 3, multiLine: false }, 'Żółć', 'Żół'],
  ])('text for %o: %j becomes %j', (field, typed, kept) => {
    expect(fitFieldText(field, typed)).toBe(kept);
  });
});

function widget(id: string, rect: [number, number, number, number], extra: Partial<FieldWidget> = {}) {
  return { id, rect, hidden: false, readOnly: false, ...extra };
}

describe('an editable combo box whose options store codes', () => {
  const options = [
    { value: 'DE', label: 'Germany' },
    { value: 'PL', label: 'Poland' },
  ];
  it.each([
    // stored value → text shown; text typed or picked → value stored
    ['an option: its label shown, its code stored', 'PL', 'Poland', 'Poland', 'PL'],
    ['other text: itself both ways', 'Atlantis', 'Atlantis', 'Atlantis', 'Atlantis'],
    ['a code typed: kept as typed', 'DE', 'Germany', 'DE', 'DE'],
    ['empty', '', '', '', ''],
  ])('%s', (_, stored, shown, typed, kept) => {
    expect(comboText(options, stored)).toBe(shown);
    expect(comboValue(options, typed)).toBe(kept);
  });
});

describe('field order', () => {
  // Two rows of two, stored column-wise and slightly out of line, as hand-made forms are.
  const a = widget('a', [50, 700, 150, 720]); // row 1, left
  const c = widget('c', [50, 600, 150, 620]); // row 2, left
  const b = widget('b', [300, 701, 400, 721]); // row 1, right (a point higher)
  const d = widget('d', [300, 600, 400, 620]); // row 2, right
  const stored = [a, c, b, d];

  it.each([
    [undefined, 'acbd'],
    ['S', 'acbd'],
    ['R', 'abcd'],
    ['C', 'acbd'],
  ] as const)('/Tabs %s walks %s', (tabs, order) => {
    expect(fieldOrder(stored, tabs).map((w) => w.id).join('')).toBe(order);
  });

  it('never reaches hidden or read-only widgets', () => {
    const order = fieldOrder([a, widget('x', [0, 0, 1, 1], { hidden: true }), widget('y', [0, 0, 1, 1], { readOnly: true }), d]);
    expect(order.map((w) => w.id)).toEqual(['a', 'd']);
  });

  it.each([
    [3, 0, 1, 1],
    [3, 2, 1, null],
    [3, 0, -1, null],
    [3, 2, -1, 1],
    [0, -1, 1, null],
  ] as const)('of %s fields, from %s by %s goes to %s', (count, from, dir, to) => {
    expect(stepField(count, from, dir)).toBe(to);
  });
});

describe('controls over the page', () => {
  const upright = (x: number, y: number): [number, number] => [x, 792 - y];
  // A page turned by 90: user (x, y) shows at (y, x) in a 792-wide frame.
  const turned = (x: number, y: number): [number, number] => [y, x];

  it.each([
    ['upright at 100%', upright, 1, { left: 160, top: 72, width: 250, height: 20 }],
    ['upright at 200% (2 px a point)', upright, 2, { left: 320, top: 144, width: 500, height: 40 }],
    ['on a turned page', turned, 1, { left: 700, top: 160, width: 20, height: 250 }],
  ])('a widget %s', (_, toView, scale, box) => {
    expect(controlBox([160, 700, 410, 720], toView, scale)).toEqual(box);
  });

  it.each([
    [{ fontSize: 11, multiLine: false }, [0, 0, 100, 20], upright, 11],
    [{ fontSize: 0, multiLine: false }, [0, 0, 100, 20], upright, 12],
    [{ fontSize: 0, multiLine: false }, [0, 0, 100, 12], upright, 6.4],
    [{ fontSize: 0, multiLine: false }, [0, 0, 100, 6], upright, 4],
    [{ fontSize: 0, multiLine: true }, [0, 0, 100, 60], upright, 12],
    // On a turned page a one-line field 250 by 12 as shown is 12 wide and 250 high in user space.
    [{ fontSize: 0, multiLine: false }, [100, 160, 112, 410], turned, 6.4],
  ] as const)('text size of %o at %j is %s', (w, rect, toView, size) => {
    const box = controlBox([...rect], toView, 2);
    expect(fieldFontSize(w, box.height / 2)).toBeCloseTo(size, 5);
  });

  it('a comb puts one character in each cell', () => {
    // 5 cells of 20 px; a 10 px monospaced face advances 6 px, so 14 px more per character.
    expect(combSpacing(100, 5, 10)).toEqual({ letterSpacing: 14, indent: 7 });
    expect(combSpacing(100, 0, 10)).toEqual({ letterSpacing: 0, indent: 0 });
  });

  it.each([
    [0, 'left'],
    [1, 'center'],
    [2, 'right'],
  ] as const)('/Q %s aligns %s', (q, align) => {
    expect(cssAlign(q)).toBe(align);
  });
});
