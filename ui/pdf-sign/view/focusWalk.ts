// The order Tab walks the pages in: the page holding the keyboard caret, then the form fields
// in document order, then the placed items in document order (page, then top, then left).
// Only the caret's page is in the browser's own Tab order; the fields and items are reached
// through this walk, so the order holds however the pages lie in the markup.

/** Marks the element of a placed item that Tab reaches. */
export const ITEM_STOP_ATTR = 'data-item-stop';

/** The attribute every reachable field control carries. */
export const FIELD_STOP_ATTR = 'data-field';

const TABBABLE = 'a[href], button, input, select, textarea, [tabindex]';

function pageIndexOf(el: Element): number {
  const page = el.closest<HTMLElement>('.page');
  const n = Number(page?.dataset.page);
  return Number.isFinite(n) ? n : 0;
}

/** Items by page, then top, then left: reading order rather than the order they were placed. */
export function byReadingOrder<T>(list: readonly T[], where: (t: T) => { page: number; top: number; left: number }): T[] {
  return list
    .map((t, i) => ({ t, i, w: where(t) }))
    .sort((a, b) => a.w.page - b.w.page || a.w.top - b.w.top || a.w.left - b.w.left || a.i - b.i)
    .map((e) => e.t);
}

/** The stops of the pages area `root`, in walking order. */
export function pageStops(root: Element): HTMLElement[] {
  const page = root.querySelector<HTMLElement>('.page[tabindex="0"]');
  const fields = Array.from(root.querySelectorAll<HTMLElement>(`[${FIELD_STOP_ATTR}]`));
  const items = byReadingOrder(Array.from(root.querySelectorAll<HTMLElement>(`[${ITEM_STOP_ATTR}]`)), (el) => {
    const r = el.getBoundingClientRect();
    return { page: pageIndexOf(el), top: Math.round(r.top), left: Math.round(r.left) };
  });
  return [...(page ? [page] : []), ...fields, ...items];
}

function tabbable(el: HTMLElement): boolean {
  if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled) return false;
  if (el.closest('[hidden], [inert]')) return false;
  return el.getClientRects().length > 0;
}

/**
 * The element Tab (1) or Shift+Tab (−1) reaches from `from`, a stop of the pages area:
 * the next stop, or past either end the first tabbable element after the area (the
 * document's first when none follows) or the last one before it.
 */
export function nextStop(from: HTMLElement, direction: 1 | -1): HTMLElement | null {
  const root = from.closest('.pages');
  if (!root) return null;
  const stops = pageStops(root);
  const at = stops.indexOf(from);
  const next = at < 0 ? null : stops[at + direction];
  if (next) return next;
  const doc = from.ownerDocument;
  const all = Array.from(doc.querySelectorAll<HTMLElement>(TABBABLE)).filter((el) => tabbable(el) && !root.contains(el));
  const following = (el: HTMLElement) => (root.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  if (direction === 1) return all.find(following) ?? all[0] ?? null;
  const before = all.filter((el) => !following(el));
  return before[before.length - 1] ?? null;
}

/** Moves the focus on from a stop of the pages area; true when it moved. */
export function stepFocus(from: HTMLElement, direction: 1 | -1): boolean {
  const next = nextStop(from, direction);
  if (!next) return false;
  next.focus();
  return true;
}
