// Moving and resizing an item with the pointer. The rules are pure: where the item goes for
// a pointer offset, when a press becomes a drag, and what the release leaves in the history.
// Following the pointer around the window is the one part that touches the DOM.
import { pushUndo, type DocumentState } from '../document/document';
import { clamp } from '../num';
import type { OverlayItem } from '../types';
import type { PageSize } from './operations';

/**
 * Which part of an item a press took: the item or its grip, or one of an image's four resize
 * corners ('resize' is the bottom-right one, the others are named by their compass corner).
 */
export type Grab = 'move' | 'resize' | 'resize-nw' | 'resize-ne' | 'resize-sw';

/** A pointer closer than this to where it was pressed, in screen pixels, is still a click. */
export const DRAG_THRESHOLD_PX = 3;
/** An image is never resized narrower than this, in points, unless a page edge is closer. */
export const MIN_IMAGE_WIDTH = 16;
/** A text item's left edge stays this far inside the page's right edge. */
export const TEXT_RIGHT_MARGIN = 8;
/** A text item's baseline stays this many sizes below the page's top. */
export const TEXT_TOP_RATIO = 0.7;

/** True once the pointer is far enough from the press for it to be a drag. */
export function passedThreshold(dxPx: number, dyPx: number): boolean {
  return Math.hypot(dxPx, dyPx) >= DRAG_THRESHOLD_PX;
}

/** The item where the press found it. */
export interface DragOrigin {
  x: number;
  y: number;
  /** An image's size; 0 for text. */
  w: number;
  h: number;
}

/**
 * Where an item goes for a pointer offset of (dx, dy) points from the press, as a patch of
 * the item as it now stands. Text keeps its left edge in [0, W − 8] and its baseline in
 * [0.7 × size, H]; an image stays wholly on the page; a resized image keeps its aspect and
 * the corner opposite the one dragged, its width following the pointer across; it stops at
 * the page's edges, and stays at least 16 wide unless an edge is closer than that.
 */
export function dragPatch(item: OverlayItem, origin: DragOrigin, grab: Grab, dx: number, dy: number, page: PageSize): Partial<OverlayItem> {
  if (item.kind === 'text') {
    return {
      x: clamp(origin.x + dx, 0, page.width - TEXT_RIGHT_MARGIN),
      y: clamp(origin.y + dy, TEXT_TOP_RATIO * item.size, page.height),
    };
  }
  if (grab !== 'move') {
    const west = grab === 'resize-nw' || grab === 'resize-sw';
    const north = grab === 'resize-nw' || grab === 'resize-ne';
    const ratio = origin.h / origin.w;
    // The corner that stays: the one across from the handle.
    const right = origin.x + origin.w;
    const bottom = origin.y + origin.h;
    let w = Math.max(MIN_IMAGE_WIDTH, origin.w + (west ? -dx : dx));
    w = Math.min(w, west ? right : page.width - origin.x, (north ? bottom : page.height - origin.y) / ratio);
    const h = w * ratio;
    return { ...(west ? { x: right - w } : {}), ...(north ? { y: bottom - h } : {}), w, h };
  }
  return {
    x: clamp(origin.x + dx, 0, page.width - item.w),
    y: clamp(origin.y + dy, 0, page.height - item.h),
  };
}

/** What a press on an item keeps until the pointer is released. */
export interface DragStart {
  id: string;
  grab: Grab;
  clientX: number;
  clientY: number;
  origin: DragOrigin;
  /** The list at the press: the undo step of a drag brings it back. */
  items: OverlayItem[];
  page: PageSize;
  /** Whether the item was selected before this press. */
  wasSelected: boolean;
}

/** A press on an item: selects it and remembers where everything was. */
export function beginDrag(
  state: DocumentState,
  item: OverlayItem,
  grab: Grab,
  clientX: number,
  clientY: number,
  page: PageSize,
): { state: DocumentState; start: DragStart } {
  const start: DragStart = {
    id: item.id,
    grab,
    clientX,
    clientY,
    origin: { x: item.x, y: item.y, w: item.kind === 'text' ? 0 : item.w, h: item.kind === 'text' ? 0 : item.h },
    items: state.items,
    page,
    wasSelected: state.selection === item.id,
  };
  return { state: state.selection === item.id ? state : { ...state, selection: item.id }, start };
}

/**
 * One press on an item, from its start to the pointer's release. Moves replace the list
 * directly; the release pushes the list from the press once, if anything moved.
 */
export class ItemDrag {
  private moved = false;

  constructor(readonly start: DragStart) {}

  get hasMoved(): boolean {
    return this.moved;
  }

  /** The state with the item following the pointer, `scale` pixels per point. */
  move(state: DocumentState, clientX: number, clientY: number, scale: number): DocumentState {
    const dxPx = clientX - this.start.clientX;
    const dyPx = clientY - this.start.clientY;
    if (!this.moved && !passedThreshold(dxPx, dyPx)) return state;
    this.moved = true;
    const { id, origin, grab, page } = this.start;
    const items = state.items.map((item) => (item.id === id ? ({ ...item, ...dragPatch(item, origin, grab, dxPx / scale, dyPx / scale, page) } as OverlayItem) : item));
    return { ...state, items };
  }

  /**
   * The release: a drag is one undo step and dirties; a click on text edits it when it was
   * already selected, or at once in "text" mode.
   */
  end(state: DocumentState): DocumentState {
    if (this.moved) return { ...pushUndo(state, this.start.items), dirty: true };
    const item = state.items.find((other) => other.id === this.start.id);
    if (item?.kind === 'text' && (this.start.wasSelected || state.mode.kind === 'text')) return { ...state, editing: item.id };
    return state;
  }
}

/** What the tool needs of the window while an item is pressed. */
export interface PointerInput {
  /** Reports every pointer move anywhere in the window until the button is released. */
  follow(onMove: (clientX: number, clientY: number) => void, onEnd: () => void): void;
  /** Takes the focus from whatever holds it; an editor losing it commits its text. */
  releaseFocus(): void;
}

/** The window's own pointer and focus. */
export const windowPointer: PointerInput = {
  follow(onMove, onEnd) {
    const move = (event: PointerEvent) => {
      // Released where the window couldn't see it (outside it): the drag is over.
      if ((event.buttons & 1) === 0) end();
      else onMove(event.clientX, event.clientY);
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      onEnd();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  },
  releaseFocus() {
    if (typeof document === 'undefined') return;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement) focused.blur();
  },
};
