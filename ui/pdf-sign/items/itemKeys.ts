// The keys of a placed item that has the keyboard focus, and what they make of it. Pure: the
// view hands in the key and the item, and applies the patch through the tool.
import type { KeyPress } from '../keys';
import type { OverlayItem } from '../types';
import { clamp } from '../num';
import { dragPatch } from './drag';
import type { PageSize } from './operations';

export type ItemKey =
  | { kind: 'move'; dx: number; dy: number }
  /** Grow (positive) or shrink (negative) by this many steps. */
  | { kind: 'resize'; steps: number }
  | { kind: 'edit' }
  | { kind: 'delete' }
  /** Back to the page, the keyboard caret where the item is. */
  | { kind: 'leave' };

/** Points an arrow moves an item, and with Shift. */
export const ITEM_STEP_PT = 1;
export const ITEM_LARGE_STEP_PT = 10;

/** Points of width one resize step adds to a picture or a mark, and half a point of text size. */
const RESIZE_STEP_PT = 2;
const TEXT_SIZE_STEP_PT = 0.5;
/** Shift makes a resize step this many times larger. */
const LARGE_RESIZE = 5;
/** The sizes the text panel accepts, in points. */
const MIN_TEXT_SIZE = 4;
const MAX_TEXT_SIZE = 96;

const arrows: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

/**
 * What a key typed on a focused item does: arrows move it (Shift for large steps), Alt with
 * Right or Down makes it larger and with Left or Up smaller, Enter edits text, Delete or
 * Backspace removes it, Escape goes back to the page. Null for keys it leaves to the tool.
 */
export function itemKey(press: KeyPress, item: Pick<OverlayItem, 'kind'>): ItemKey | null {
  if (press.ctrlKey || press.metaKey) return null;
  const arrow = arrows[press.key];
  if (arrow) {
    if (press.altKey) return { kind: 'resize', steps: (arrow[0] + arrow[1]) * (press.shiftKey ? LARGE_RESIZE : 1) };
    const n = press.shiftKey ? ITEM_LARGE_STEP_PT : ITEM_STEP_PT;
    return { kind: 'move', dx: arrow[0] * n, dy: arrow[1] * n };
  }
  if (press.altKey) return null;
  if (press.key === 'Enter') return item.kind === 'text' ? { kind: 'edit' } : null;
  if (press.key === 'Delete' || press.key === 'Backspace') return { kind: 'delete' };
  if (press.key === 'Escape') return { kind: 'leave' };
  return null;
}

/**
 * The change a move or resize makes of `item`, kept on its page as a drag would keep it; null
 * when nothing changes (an edge reached, the smallest or largest size).
 */
export function keyPatch(item: OverlayItem, key: ItemKey, page: PageSize): Partial<OverlayItem> | null {
  const origin = { x: item.x, y: item.y, w: item.kind === 'text' ? 0 : item.w, h: item.kind === 'text' ? 0 : item.h };
  let patch: Partial<OverlayItem>;
  if (key.kind === 'move') patch = dragPatch(item, origin, 'move', key.dx, key.dy, page);
  else if (key.kind !== 'resize') return null;
  else if (item.kind === 'text') patch = { size: clamp(item.size + key.steps * TEXT_SIZE_STEP_PT, MIN_TEXT_SIZE, MAX_TEXT_SIZE) };
  else {
    patch = dragPatch(item, origin, 'resize', key.steps * RESIZE_STEP_PT, 0, page);
    // A mark smaller than a picture's least width is not made larger by a step meant to shrink it.
    if (key.steps < 0 && ((patch as { w?: number }).w ?? 0) > item.w) return null;
  }
  const changed = Object.entries(patch).some(([k, v]) => Math.abs((item as unknown as Record<string, number>)[k]! - (v as number)) > 1e-9);
  return changed ? patch : null;
}

/** What a screen reader says of a placed item: its kind and, for text, its text. */
export function itemName(item: OverlayItem): string {
  if (item.kind === 'text') return item.text === '' ? 'Text' : `Text: ${item.text}`;
  if (item.kind === 'mark') return `${item.mark === 'check' ? 'Check' : item.mark === 'cross' ? 'Cross' : 'Dot'} mark`;
  if (item.typed) return `Signature (typed: ${item.typed.text})`;
  if (item.ink) return 'Signature (drawn)';
  return 'Signature (picture)';
}
