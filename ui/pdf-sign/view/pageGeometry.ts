// Arithmetic of the page view: how finely a page is rendered, how far from the
// window pages render and keep their bitmaps, and screen points to page points.
// Pure: no DOM, no engine.

/** One page bitmap never exceeds this many pixels, whatever the zoom and pixel ratio. */
export const PIXEL_BUDGET = 16_000_000;

/** Pages render once their box comes this close to the visible area. */
export const RENDER_MARGIN_PX = 800;

/**
 * Pages keep their bitmap while their box is this close to the visible area and
 * drop it beyond. Three times the render margin, so a page scrolled just past the
 * render band and back is not rendered again, while memory stays bounded by the
 * band's size instead of growing with every page ever seen: the kept bitmaps
 * cover at most (viewport height + 2 × this + 2 page heights) of the page column,
 * at the device pixel ratio, each capped at PIXEL_BUDGET.
 */
export const KEEP_MARGIN_PX = 3 * RENDER_MARGIN_PX;

/** CSS margin for an intersection observer that reaches `px` beyond its root on every side. */
export function observerMargin(px: number): string {
  return `${px}px`;
}

/**
 * Bitmap pixels per page point: the display scale at the device pixel ratio,
 * brought down so that the w1 × h1-point page stays within PIXEL_BUDGET.
 */
export function renderResolution(w1: number, h1: number, scale: number, pixelRatio: number): number {
  const r = scale * pixelRatio;
  const area = w1 * h1;
  if (area > 0 && area * r * r > PIXEL_BUDGET) return Math.sqrt(PIXEL_BUDGET / area);
  return r;
}

/** The pixel size of a bitmap for a viewport of this size. */
export function bitmapSize(width: number, height: number): { width: number; height: number } {
  return { width: Math.ceil(width), height: Math.ceil(height) };
}

/** The size of a page box in CSS pixels. */
export function boxSize(w1: number, h1: number, scale: number): { width: number; height: number } {
  return { width: w1 * scale, height: h1 * scale };
}

/** A point in the window to page points, given the page box's position in the window. */
export function toPagePoint(
  clientX: number,
  clientY: number,
  box: { left: number; top: number },
  scale: number,
): { x: number; y: number } {
  return { x: (clientX - box.left) / scale, y: (clientY - box.top) / scale };
}

/**
 * The most bitmap bytes the pages keep at once, for pages of one size stacked
 * with `gap` pixels between them: the pages meeting the keep band, each at its
 * render resolution, four bytes a pixel. Independent of the page count.
 */
export function keptBytesBound(
  viewportHeight: number,
  w1: number,
  h1: number,
  scale: number,
  pixelRatio: number,
  gap: number,
): number {
  const box = boxSize(w1, h1, scale);
  const band = viewportHeight + 2 * KEEP_MARGIN_PX;
  // Boxes of height h with gaps g meeting a band of height b: at most ceil((b + h) / (h + g)) + 1.
  const pages = Math.ceil((band + box.height) / (box.height + gap)) + 1;
  const r = renderResolution(w1, h1, scale, pixelRatio);
  const bmp = bitmapSize(w1 * r, h1 * r);
  return pages * bmp.width * bmp.height * 4;
}
