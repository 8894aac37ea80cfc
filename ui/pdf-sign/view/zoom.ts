// Zoom arithmetic of the tool view. The display scale is zoom × 96/72 pixels per point.
import { clamp, round } from '../num';

/** CSS pixels per point at zoom 1. */
export const PX_PER_PT = 96 / 72;

/** The range a user can zoom within. */
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 4;

/** Width of the page area assumed before it exists. */
const FALLBACK_AREA_WIDTH = 1000;
/** Room left beside the widest page: the column's side margins plus the page number. */
const AREA_SLACK = 96;
/** Room left above and below a page fitted whole: the column's top margin and the gap after it. */
const AREA_SLACK_HEIGHT = 48;

/**
 * How the zoom is chosen: following the page area so the widest page fills its width, or so
 * the largest page shows whole; or fixed at what the user typed or stepped to.
 */
export type ZoomMode = 'width' | 'page' | 'fixed';

/** The zoom menu's choices after the two fit modes. */
export const ZOOM_PRESETS: readonly number[] = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];

/** The page area's inner size in pixels. */
export interface AreaSize {
  width: number;
  height: number;
}

/** Pixels per point at a zoom. */
export function displayScale(zoom: number): number {
  return zoom * PX_PER_PT;
}

/**
 * The zoom a fit mode gives for pages of these sizes (points, at scale 1) in the page area,
 * to hundredths below the exact fit: 'width' fits the widest page's width, 'page' the widest
 * and the tallest whole. Without a laid-out area (undefined) a 1000 px wide one is assumed.
 * No pages (or pages of no size) give 1: nothing to fit yet.
 */
export function fitZoom(mode: 'width' | 'page', pages: readonly AreaSize[], area: AreaSize | undefined): number {
  let widest = 0;
  let tallest = 0;
  for (const page of pages) {
    widest = Math.max(widest, page.width);
    tallest = Math.max(tallest, page.height);
  }
  const width = (area?.width ?? FALLBACK_AREA_WIDTH) - AREA_SLACK;
  let fit = width / (widest * PX_PER_PT);
  if (mode === 'page' && area) fit = Math.min(fit, (area.height - AREA_SLACK_HEIGHT) / (tallest * PX_PER_PT));
  if (widest <= 0 || tallest <= 0 || !Number.isFinite(fit)) return 1;
  // An area narrower than the margins gives a negative fit: the smallest zoom then.
  return clamp(Math.floor(fit * 100 + 1e-9) / 100, MIN_ZOOM, MAX_ZOOM);
}

/** Ctrl+wheel: 10% per notch, to hundredths. Up (negative delta) zooms in; any other turn out. */
export function wheelZoom(zoom: number, deltaY: number): number {
  const next = deltaY < 0 ? round(zoom * 1.1 * 100) / 100 : round((zoom / 1.1) * 100) / 100;
  return clamp(next, MIN_ZOOM, MAX_ZOOM);
}

/** The "−" and "+" buttons: one tenth down or up, landing on tenths. */
export function stepZoom(zoom: number, direction: -1 | 1): number {
  return clamp(round((zoom + direction * 0.1) * 10) / 10, MIN_ZOOM, MAX_ZOOM);
}

/** The zoom as shown between the buttons. */
export function zoomLabel(zoom: number): string {
  return `${round(zoom * 100)}%`;
}
