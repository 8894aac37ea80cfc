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
