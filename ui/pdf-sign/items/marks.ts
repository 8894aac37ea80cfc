// Quick marks for the boxes of paper forms: a check, a cross or a dot, placed centred on a
// click in a square as big as the nearest text is tall, drawn as vector paths in the same
// shape on the page and in the saved PDF.
import { changeItems, type DocumentState } from '../document/document';
import { nearestRun } from '../fonts/runs';
import { clamp, newId } from '../num';
import type { MarkItem, MarkShape, OverlayItem } from '../types';
import type { PageSize } from './operations';

/** The side of a mark's box where the page has no text to go by, in points. */
export const DEFAULT_MARK_SIZE = 11;
export const MARK_SHAPES: readonly MarkShape[] = ['check', 'cross', 'dot'];
export const MARK_LABELS: Record<MarkShape, string> = { check: 'Check', cross: 'Cross', dot: 'Dot' };
/** The key that arms each mark, when no field has the focus. */
export const MARK_KEYS: Record<MarkShape, string> = { check: 'K', cross: 'X', dot: 'O' };

/**
 * The side of a mark's box placed at (x, y): the size of the text nearest to it on its page,
 * wherever that is; else the document's usual size; else 11 points.
 */
export function markSize(state: Pick<DocumentState, 'runsByPage' | 'documentFont'>, page: number, x: number, y: number): number {
  const run = nearestRun(state.runsByPage.get(page) ?? [], x, y, Infinity);
  if (run && run.size > 0) return run.size;
  const size = state.documentFont?.size;
  return size !== undefined && size > 0 ? size : DEFAULT_MARK_SIZE;
}

/**
 * The colour new marks take: the selected item's, when it has one (its panel shows it), else
 * the colour of the last mark placed, else black.
 */
export function markColor(state: Pick<DocumentState, 'items' | 'selection'>): string {
  const selected = state.items.find((item) => item.id === state.selection);
  if (selected && (selected.kind === 'text' || selected.kind === 'mark')) return selected.color;
  for (let i = state.items.length - 1; i >= 0; i--) {
    const item = state.items[i]!;
    if (item.kind === 'mark') return item.color;
  }
  return '#000000';
}

/** A mark centred on (x, y), moved to lie wholly on the page. */
export function markItem(
  page: number,
  mark: MarkShape,
  x: number,
  y: number,
  side: number,
  color: string,
  size: PageSize,
  random: () => number = Math.random,
): MarkItem {
  return {
    id: newId(random),
    page,
    kind: 'mark',
    mark,
    x: clamp(x - side / 2, 0, size.width - side),
    y: clamp(y - side / 2, 0, size.height - side),
    w: side,
    h: side,
    color,
  };
}

/**
 * A mark placed at a click: one undo step, selected. The mark stays armed, so the boxes of a
 * form can be ticked one after the other.
 */
export function placeMark(state: DocumentState, page: number, mark: MarkShape, x: number, y: number, size: PageSize, random: () => number = Math.random): DocumentState {
  const item = markItem(page, mark, x, y, markSize(state, page, x, y), markColor(state), size, random);
  const next = changeItems(state, (items: OverlayItem[]) => [...items, item]);
  return { ...next, selection: item.id };
}

/** A mark's shape as paths in a box of side 1: strokes in the given width, or filled. */
export function markPaths(mark: MarkShape): Array<{ d: string; width: number; fill?: boolean }> {
  switch (mark) {
    case 'check':
      return [{ d: 'M0.14 0.54 L0.4 0.8 L0.88 0.2', width: 0.13 }];
    case 'cross':
      return [{ d: 'M0.18 0.18 L0.82 0.82 M0.82 0.18 L0.18 0.82', width: 0.13 }];
    case 'dot':
      // A circle of radius 0.3 about the middle, as four cubic curves.
      return [
        {
          d: 'M0.8 0.5 C0.8 0.6657 0.6657 0.8 0.5 0.8 C0.3343 0.8 0.2 0.6657 0.2 0.5 C0.2 0.3343 0.3343 0.2 0.5 0.2 C0.6657 0.2 0.8 0.3343 0.8 0.5 Z',
          width: 0,
          fill: true,
        },
      ];
  }
}
