// What the user does to items, as changes of the tool's state: placing text, dates and
// signatures, committing an edit, starting one. Pure: each takes a state and gives the next,
// through the change paths of the document state, so undo and dirty follow the same rules
// everywhere. Page coordinates: points at scale 1, origin top-left, y downwards.
import { changeItems, pushUndo, type DocumentState } from '../document/document';
import { newTextItem } from '../fonts/runs';
import { clamp, newId } from '../num';
import type { ImageItem, OverlayItem, SignatureEntry, TextItem } from '../types';

/** A page's size at scale 1, in points. */
export interface PageSize {
  width: number;
  height: number;
}

/** A signature is placed this wide, unless that would make it taller than the height below. */
export const SIGNATURE_WIDTH = 150;
export const SIGNATURE_MAX_HEIGHT = 60;

/** The size in points a library entry (in pixels) is placed at: 150 wide, at most 60 high. */
export function signatureSize(entry: Pick<SignatureEntry, 'w' | 'h'>): { w: number; h: number } {
  let w = SIGNATURE_WIDTH;
  let h = (SIGNATURE_WIDTH * entry.h) / entry.w;
  if (h > SIGNATURE_MAX_HEIGHT) {
    w = (SIGNATURE_WIDTH * SIGNATURE_MAX_HEIGHT) / h;
    h = SIGNATURE_MAX_HEIGHT;
  }
  return { w, h };
}

/**
 * An image item centred on (x, y) and moved to lie wholly on the page; a picture larger
 * than the page has its top-left corner at the page's.
 */
export function signatureItem(
  page: number,
  entry: SignatureEntry,
  x: number,
  y: number,
  size: PageSize,
  random: () => number = Math.random,
): ImageItem {
  const { w, h } = signatureSize(entry);
  return {
    id: newId(random),
    page,
    kind: 'image',
    src: entry.src,
    w,
    h,
    x: clamp(x - w / 2, 0, size.width - w),
    y: clamp(y - h / 2, 0, size.height - h),
    // A drawn or typed signature is saved as what it is; its picture only shows it.
    ...(entry.ink ? { ink: entry.ink } : {}),
    ...(entry.typed ? { typed: entry.typed } : {}),
  };
}

/** A signature placed on a page: one undo step, selected, and the mode back to "select". */
export function placeSignature(
  state: DocumentState,
  page: number,
  entry: SignatureEntry,
  x: number,
  y: number,
  size: PageSize,
  random: () => number = Math.random,
): DocumentState {
  const item = signatureItem(page, entry, x, y, size, random);
  const next = changeItems(state, (items) => [...items, item]);
  return { ...next, selection: item.id, mode: { kind: 'select' } };
}

/**
 * A new, empty text item at a click, being edited. It leaves no trace in the history or
 * the dirty flag until its first commit with text.
 */
export function placeText(state: DocumentState, page: number, x: number, y: number, random: () => number = Math.random): DocumentState {
  const item = newTextItem(state, page, x, y, '', random);
  return { ...state, items: [...state.items, item], selection: item.id, editing: item.id };
}

/** Today's date as the date stamp writes it: long form, in the web view's own locale. */
export function dateText(date: Date = new Date(), locale?: string): string {
  return date.toLocaleDateString(locale, { year: 'numeric', month: 'long', day: 'numeric' });
}

/** A date stamped at a click: one undo step, selected but not edited, mode "select". */
export function placeDate(
  state: DocumentState,
  page: number,
  x: number,
  y: number,
  text: string,
  random: () => number = Math.random,
): DocumentState {
  const item = newTextItem(state, page, x, y, text, random);
  const next = pushUndo(state, state.items);
  return { ...next, items: [...state.items, item], dirty: true, selection: item.id, mode: { kind: 'select' } };
}

function findItem(state: DocumentState, id: string): OverlayItem | undefined {
  return state.items.find((item) => item.id === id);
}

/** Editing starts on a text item; other kinds, and items that are gone, are left alone. */
export function startEditing(state: DocumentState, id: string): DocumentState {
  const item = findItem(state, id);
  if (!item || item.kind !== 'text' || state.editing === id) return state;
  return { ...state, editing: id };
}

/** True when a commit of this text would leave nothing to show. */
export function isBlank(text: string): boolean {
  return text.trim() === '';
}

/**
 * The end of an edit. A new item (empty until now) that ends blank leaves nothing behind,
 * in the list or the history; its first text is one undo step that takes the whole item
 * away again. A change of existing text is one step; so is clearing it, which removes the
 * item the way Delete does, so the user's earlier text can be had back.
 */
export function commitText(state: DocumentState, id: string, text: string): DocumentState {
  const ended: DocumentState = state.editing === id ? { ...state, editing: null } : state;
  const item = findItem(state, id);
  if (!item || item.kind !== 'text') return ended;
  const without = ended.items.filter((other) => other.id !== id);
  if (isBlank(text)) {
    const selection = ended.selection === id ? null : ended.selection;
    if (item.text === '') return { ...ended, items: without, selection };
    return { ...changeItems(ended, without), selection };
  }
  if (text === item.text) return ended;
  const withText = (items: OverlayItem[]) => items.map((other) => (other.id === id ? ({ ...other, text } as TextItem) : other));
  if (item.text !== '') return changeItems(ended, withText);
  return { ...pushUndo(ended, without), items: withText(ended.items), dirty: true };
}

/**
 * The focus left the editor for the text panel in the middle of an edit: what was typed so
 * far is committed (a first commit included) and the item stays the one edited, so the
 * style chosen applies to it and typing goes on. Blank text keeps nothing yet and removes
 * nothing: the edit is still open.
 */
export function holdText(state: DocumentState, id: string, text: string): DocumentState {
  if (state.editing !== id || isBlank(text)) return state;
  const next = commitText(state, id, text);
  return next.items.some((item) => item.id === id) ? { ...next, editing: id } : next;
}
