import { describe, expect, it } from 'vitest';
import { itemKey, itemName, keyPatch, type ItemKey } from './itemKeys';
import type { ImageItem, MarkItem, OverlayItem, TextItem } from '../types';

const press = (key: string, mods: { shift?: boolean; alt?: boolean; ctrl?: boolean } = {}) => ({
  key,
  shiftKey: mods.shift ?? false,
  altKey: mods.alt ?? false,
  ctrlKey: mods.ctrl ?? false,
  metaKey: false,
});

const font = { family: 'Helvetica', bold: false, italic: false, std: 'Helvetica' as const };
const text: TextItem = { id: 't', page: 0, kind: 'text', x: 100, y: 200, text: 'Jane Doe', font, size: 12, color: '#000000' };
const picture: ImageItem = { id: 'p', page: 0, kind: 'image', src: 'data:,', w: 100, h: 50, x: 50, y: 60 };
const mark: MarkItem = { id: 'm', page: 0, kind: 'mark', mark: 'check', x: 10, y: 10, w: 11, h: 11, color: '#000000' };
const page = { width: 612, height: 792 };

describe('keys on a focused item', () => {
  it.each<[string, ReturnType<typeof press>, OverlayItem, ItemKey | null]>([
    ['arrow moves a point', press('ArrowLeft'), picture, { kind: 'move', dx: -1, dy: 0 }],
    ['Shift+arrow moves ten', press('ArrowDown', { shift: true }), text, { kind: 'move', dx: 0, dy: 10 }],
    ['Alt+Right grows', press('ArrowRight', { alt: true }), picture, { kind: 'resize', steps: 1 }],
    ['Alt+Up shrinks', press('ArrowUp', { alt: true }), picture, { kind: 'resize', steps: -1 }],
    ['Alt+Shift+Down grows in large steps', press('ArrowDown', { alt: true, shift: true }), mark, { kind: 'resize', steps: 5 }],
    ['Enter edits text', press('Enter'), text, { kind: 'edit' }],
    ['Enter on a picture does nothing', press('Enter'), picture, null],
    ['Delete removes', press('Delete'), mark, { kind: 'delete' }],
    ['Backspace removes', press('Backspace'), picture, { kind: 'delete' }],
    ['Escape goes back to the page', press('Escape'), text, { kind: 'leave' }],
    ['Ctrl+arrow is left to others', press('ArrowLeft', { ctrl: true }), picture, null],
    ['letters are left to the tool', press('t'), picture, null],
  ])('%s', (_, key, item, action) => {
    expect(itemKey(key, item)).toEqual(action);
  });
});

describe('what a key makes of an item', () => {
  it('moves within the page as a drag would', () => {
    expect(keyPatch(picture, { kind: 'move', dx: 10, dy: -10 }, page)).toEqual({ x: 60, y: 50 });
    expect(keyPatch({ ...picture, x: 512 }, { kind: 'move', dx: 10, dy: 0 }, page)).toBeNull();
    expect(keyPatch({ ...picture, x: 511 }, { kind: 'move', dx: 10, dy: 0 }, page)).toEqual({ x: 512, y: 60 });
  });

  it('resizes a picture keeping its aspect and corner, not past the page', () => {
    expect(keyPatch(picture, { kind: 'resize', steps: 5 }, page)).toEqual({ w: 110, h: 55 });
    expect(keyPatch({ ...picture, x: 512 }, { kind: 'resize', steps: 1 }, page)).toBeNull();
  });

  it('never grows a small mark on a shrinking step', () => {
    expect(keyPatch(mark, { kind: 'resize', steps: -1 }, page)).toBeNull();
  });

  it('steps text size by half points within the text panel sizes', () => {
    expect(keyPatch(text, { kind: 'resize', steps: 1 }, page)).toEqual({ size: 12.5 });
    expect(keyPatch({ ...text, size: 4 }, { kind: 'resize', steps: -5 }, page)).toBeNull();
    expect(keyPatch({ ...text, size: 95 }, { kind: 'resize', steps: 5 }, page)).toEqual({ size: 96 });
  });
});

describe('item names', () => {
  it.each<[OverlayItem, string]>([
    [text, 'Text: Jane Doe'],
    [{ ...text, text: '' }, 'Text'],
    [picture, 'Signature (picture)'],
    [{ ...picture, ink: { w: 1, h: 1, color: '#000', strokes: [] } }, 'Signature (drawn)'],
    [{ ...picture, typed: { w: 1, h: 1, text: 'Jane', face: 'x', size: 1, x: 0, baseline: 0, color: '#000' } }, 'Signature (typed: Jane)'],
    [mark, 'Check mark'],
    [{ ...mark, mark: 'cross' }, 'Cross mark'],
  ])('%#: %s', (item, name) => {
    expect(itemName(item)).toBe(name);
  });
});
