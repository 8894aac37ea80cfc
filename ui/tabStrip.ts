// The row of tabs when there are more than fit: tabs shrink to a least width that keeps the
// close button clear of the title, and past that the row scrolls sideways, always far enough
// to show the active tab whole.

/**
 * The strip's scroll offset that shows the span [left, left + width) whole, moving as little
 * as possible; a span wider than the strip shows its start.
 */
export function scrollToShow(scrollLeft: number, viewWidth: number, left: number, width: number): number {
  if (left < scrollLeft || width > viewWidth) return left;
  if (left + width > scrollLeft + viewWidth) return left + width - viewWidth;
  return scrollLeft;
}

/** Scrolls the strip so that its child `tab` shows whole (the strip is the tab's offset parent). */
export function keepTabInView(strip: HTMLElement, tab: HTMLElement): void {
  const next = scrollToShow(strip.scrollLeft, strip.clientWidth, tab.offsetLeft, tab.offsetWidth);
  if (next !== strip.scrollLeft) strip.scrollLeft = next;
}

/** The mouse wheel's turn over the strip moves it sideways (it has no height to scroll). */
export function wheelToSideways(event: WheelEvent, strip: HTMLElement): void {
  if (event.ctrlKey || strip.scrollWidth <= strip.clientWidth) return;
  const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
  if (delta === 0) return;
  event.preventDefault();
  strip.scrollLeft += delta;
}

/** The least and most width of a tool tab; the Home tab keeps its own. */
export const TAB_MIN_WIDTH = 120;
export const TAB_MAX_WIDTH = 220;
/**
 * What a tab spends beside its title: padding, the tool's chip and a gap. A narrow tab shows
 * its close button only while hovered or shown, so the title has that room.
 */
const TAB_CHROME = 38;
/** The average advance of the tab title's letters (12 px), for how many fit. */
const CHAR_PX = 6;
/** Under this width a tab is narrow. */
export const TAB_NARROW = 170;

/** Each tool tab's width when `count` share `room` pixels (gaps of 2 px between them). */
export function tabWidth(room: number, count: number): number {
  if (count <= 0) return TAB_MAX_WIDTH;
  const share = Math.floor((room - 2 * (count - 1)) / count);
  return Math.min(TAB_MAX_WIDTH, Math.max(TAB_MIN_WIDTH, share));
}

/**
 * The title as a tab of this width shows it: whole when it fits, otherwise its start and its
 * end around "…", the end the longer part so the name's last word and extension stay
 * ("Agree…ment.pdf").
 */
export function tabTitle(title: string, width: number): string {
  const letters = [...title];
  const fits = Math.max(4, Math.floor((width - TAB_CHROME) / CHAR_PX));
  if (letters.length <= fits) return title;
  const end = Math.ceil((fits - 1) * 0.6);
  const start = fits - 1 - end;
  return `${letters.slice(0, start).join('')}…${letters.slice(letters.length - end).join('')}`;
}
