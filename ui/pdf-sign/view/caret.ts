// The keyboard placement caret: a point on a page that the arrow keys move and Enter places
// at, as a click would. Its moves and the words that say where it is are pure geometry over
// page frames (points, top-left origin, y down) and the page's text runs.
import { lineAt } from '../fonts/runs';
import type { TextRun } from '../types';

export interface Caret {
  /** 0-based page index. */
  page: number;
  x: number;
  y: number;
}

export interface PageFrame {
  width: number;
  height: number;
}

/** An arrow press moves the caret a tenth of an inch; with Shift, half an inch. */
export const CARET_STEP_PT = 7.2;
export const CARET_LARGE_STEP_PT = 36;

const POINTS_PER_INCH = 72;

const directions: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

/** True for the keys `moveCaret` acts on. */
export function isCaretKey(key: string): boolean {
  return key in directions || key === 'PageDown' || key === 'PageUp' || key === 'Home' || key === 'End';
}

/** Where a caret starts on a page: an inch in from its top-left corner, or its middle on a small page. */
export function caretStart(page: number, frame: PageFrame): Caret {
  return { page, x: Math.min(POINTS_PER_INCH, frame.width / 2), y: Math.min(POINTS_PER_INCH, frame.height / 2) };
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

/**
 * The caret after a key. Left and right stop at the page's edges; up and down go on across
 * the gap to the neighbouring page (its bottom or top edge), and stop at the document's ends.
 * Page Down and Page Up go to the same spot on the next or previous page, Home and End to the
 * left and right edges of the line. `frames` holds the size of every page laid out.
 */
export function moveCaret(caret: Caret, key: string, large: boolean, frames: readonly PageFrame[]): Caret {
  const frame = frames[caret.page];
  if (!frame) return caret;
  if (key === 'Home') return { ...caret, x: 0 };
  if (key === 'End') return { ...caret, x: frame.width };
  if (key === 'PageDown' || key === 'PageUp') {
    const page = caret.page + (key === 'PageDown' ? 1 : -1);
    const next = frames[page];
    if (!next) return caret;
    return { page, x: clamp(caret.x, 0, next.width), y: clamp(caret.y, 0, next.height) };
  }
  const d = directions[key];
  if (!d) return caret;
  const step = large ? CARET_LARGE_STEP_PT : CARET_STEP_PT;
  const x = clamp(caret.x + d[0] * step, 0, frame.width);
  const y = caret.y + d[1] * step;
  if (y > frame.height) {
    const next = frames[caret.page + 1];
    if (caret.y < frame.height || !next) return { ...caret, x, y: frame.height };
    return { page: caret.page + 1, x: clamp(x, 0, next.width), y: 0 };
  }
  if (y < 0) {
    const previous = frames[caret.page - 1];
    if (caret.y > 0 || !previous) return { ...caret, x, y: 0 };
    return { page: caret.page - 1, x: clamp(x, 0, previous.width), y: previous.height };
  }
  return { ...caret, x, y };
}

/** Inches to at most one decimal, without a trailing ".0": 2.5, 3, 0.1. */
export function inches(points: number): string {
  const tenths = Math.round((points / POINTS_PER_INCH) * 10);
  return tenths % 10 === 0 ? String(tenths / 10) : (tenths / 10).toFixed(1);
}

/**
 * What a screen reader says of the caret: the page and the line of text it is on ("Page 1,
 * on the line 'Name:'"), or, away from text, its distance from the page's left and top edges
 * ("Page 1, 2.5 inches from left, 3 from top").
 */
export function describeCaret(caret: Caret, runs: readonly TextRun[] | undefined): string {
  const where = `Page ${caret.page + 1}`;
  const line = runs ? lineAt(runs, caret.x, caret.y) : null;
  if (line?.text) return `${where}, on the line '${line.text}'`;
  return `${where}, ${inches(caret.x)} inches from left, ${inches(caret.y)} from top`;
}
