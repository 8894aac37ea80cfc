// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { isControlTarget, isFieldTarget, keyAction, type KeyContext, type KeyPress } from './keys';

function press(key: string, mods: Partial<Omit<KeyPress, 'key'>> = {}): KeyPress {
  return { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods };
}

const none: KeyContext = { inField: false, selected: null };
const text: KeyContext = { inField: false, selected: 'text' };
const image: KeyContext = { inField: false, selected: 'image' };
const field: KeyContext = { inField: true, selected: 'text' };
const button: KeyContext = { inField: false, onControl: true, selected: 'text' };

describe('the keyboard table', () => {
  it.each([
    // label, press, context, action kind (or null), default suppressed
    ['Ctrl+S', press('s', { ctrlKey: true }), none, { kind: 'save' }, true],
    ['Cmd+S', press('s', { metaKey: true }), none, { kind: 'save' }, true],
    ['Ctrl+Shift+S (capital)', press('S', { ctrlKey: true, shiftKey: true }), none, { kind: 'save' }, true],
    ['Ctrl+S in a field', press('s', { ctrlKey: true }), field, { kind: 'save' }, true],
    ['Ctrl+O', press('o', { ctrlKey: true }), none, { kind: 'open' }, true],
    ['Ctrl+O in a field', press('O', { ctrlKey: true }), field, { kind: 'open' }, true],
    ['Ctrl+Z', press('z', { ctrlKey: true }), none, { kind: 'undo' }, true],
    ['Ctrl+Z in a field', press('z', { ctrlKey: true }), field, null, false],
    ['Ctrl+Shift+Z', press('Z', { ctrlKey: true, shiftKey: true }), none, { kind: 'redo' }, true],
    ['Cmd+Shift+Z', press('z', { metaKey: true, shiftKey: true }), none, { kind: 'redo' }, true],
    ['Ctrl+Y', press('y', { ctrlKey: true }), none, { kind: 'redo' }, true],
    ['Ctrl+Y in a field', press('Y', { ctrlKey: true }), field, null, false],
    ['Enter on a button', press('Enter'), button, null, false],
    ['Space on a button', press(' '), button, null, false],
    ['Delete on a button', press('Delete'), button, { kind: 'delete' }, false],
    ['Ctrl+Z on a button', press('z', { ctrlKey: true }), button, { kind: 'undo' }, true],
    ['Ctrl+T (the shell\'s)', press('t', { ctrlKey: true }), none, null, false],
    ['Alt+D', press('d', { altKey: true }), none, null, false],
    ['Escape', press('Escape'), text, { kind: 'escape' }, false],
    ['T', press('t'), none, { kind: 'mode', mode: 'text' }, false],
    ['Shift+T', press('T', { shiftKey: true }), none, { kind: 'mode', mode: 'text' }, false],
    ['V', press('v'), none, { kind: 'mode', mode: 'select' }, false],
    ['K', press('k'), none, { kind: 'mark', mark: 'check' }, false],
    ['X', press('x'), image, { kind: 'mark', mark: 'cross' }, false],
    ['Shift+O', press('O', { shiftKey: true }), none, { kind: 'mark', mark: 'dot' }, false],
    ['K in a field', press('k'), field, null, false],
    ['Ctrl+X (cut)', press('x', { ctrlKey: true }), none, null, false],
    ['D', press('D'), none, { kind: 'mode', mode: 'date' }, false],
    ['T in a field', press('t'), field, null, false],
    ['Escape in a field', press('Escape'), field, null, false],
    ['Delete with a selection', press('Delete'), image, { kind: 'delete' }, false],
    ['Backspace with a selection', press('Backspace'), text, { kind: 'delete' }, false],
    ['Delete without a selection', press('Delete'), none, null, false],
    ['Delete in a field', press('Delete'), field, null, false],
    ['Enter on text', press('Enter'), text, { kind: 'edit' }, true],
    ['Enter on an image', press('Enter'), image, null, false],
    ['Enter in a field', press('Enter'), field, null, false],
    ['Left', press('ArrowLeft'), image, { kind: 'move', dx: -1, dy: 0 }, true],
    ['Right', press('ArrowRight'), text, { kind: 'move', dx: 1, dy: 0 }, true],
    ['Up', press('ArrowUp'), text, { kind: 'move', dx: 0, dy: -1 }, true],
    ['Shift+Down', press('ArrowDown', { shiftKey: true }), text, { kind: 'move', dx: 0, dy: 10 }, true],
    ['Shift+Left', press('ArrowLeft', { shiftKey: true }), image, { kind: 'move', dx: -10, dy: 0 }, true],
    ['an arrow without a selection', press('ArrowDown'), none, null, false],
    ['an arrow in a field', press('ArrowDown'), field, null, false],
    ['Ctrl+arrow', press('ArrowDown', { ctrlKey: true }), text, null, false],
    ['an unbound letter', press('q'), text, null, false],
  ] as const)('%s', (_label, key, context, action, preventDefault) => {
    const result = keyAction(key, context);
    if (action === null) {
      expect(result).toBeNull();
    } else {
      expect(result).toEqual({ action, preventDefault });
    }
  });
});

describe('keys typed in a field', () => {
  it.each([
    ['<input>', () => document.createElement('input'), true],
    ['<select>', () => document.createElement('select'), true],
    ['<textarea>', () => document.createElement('textarea'), true],
    ['a <div>', () => document.createElement('div'), false],
    ['a <button>', () => document.createElement('button'), false],
    ['the window', () => window, false],
  ] as const)('%s is a field: %s', (_label, make, expected) => {
    expect(isFieldTarget(make())).toBe(expected);
  });

  it('counts editable content and its children, but not content switched off', () => {
    const editor = document.createElement('div');
    editor.setAttribute('contenteditable', '');
    const inner = document.createElement('span');
    editor.append(inner);
    const off = document.createElement('div');
    off.setAttribute('contenteditable', 'false');
    document.body.append(editor, off);
    expect(isFieldTarget(editor)).toBe(true);
    expect(isFieldTarget(inner)).toBe(true);
    expect(isFieldTarget(off)).toBe(false);
    expect(isFieldTarget(null)).toBe(false);
  });
});

describe('keys typed on a control', () => {
  it.each([
    ['<button>', () => document.createElement('button'), true],
    ['text inside a <button>', () => document.createElement('button').appendChild(document.createElement('span')), true],
    [
      'a tile with the button role',
      () => {
        const tile = document.createElement('div');
        tile.setAttribute('role', 'button');
        return tile;
      },
      true,
    ],
    ['a <div>', () => document.createElement('div'), false],
    ['an <input>', () => document.createElement('input'), false],
    ['the window', () => window, false],
  ] as const)('%s is a control: %s', (_label, make, expected) => {
    expect(isControlTarget(make())).toBe(expected);
  });
});
