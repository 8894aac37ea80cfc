// Zoom arithmetic of the tool view. The display scale is zoom × 96/72 pixels per point.
import { clamp, round } from '../num';

/** CSS pixels per point at zoom 1. */
export const PX_PER_PT = 96 / 72;

/** The range a user can zoom within. */
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 4;

/** The range a freshly opened document is fitted within. */
export const MIN_FIT_ZOOM = 0.5;
export const MAX_FIT_ZOOM = 1.5;

/** Width of the page area assumed before it exists. */
const FALLBACK_AREA_WIDTH = 1000;
/** Room left beside the fitted page: the column's side margins plus the page number. */
const AREA_SLACK = 96;

/** Pixels per point at a zoom. */
export function displayScale(zoom: number): number {
  return zoom * PX_PER_PT;
}

/**
 * The zoom at which the first page fills the page area's width, in steps of 0.05.
 * `areaWidth` is the page area's inner width, undefined when it is not laid out yet;
 * a hidden tab measures 0 and gets the smallest fitted zoom.
 */
export function fitZoom(pageWidthPt: number, areaWidth: number | undefined): number {
  const w = pageWidthPt * PX_PER_PT;
  const available = (areaWidth ?? FALLBACK_AREA_WIDTH) - AREA_SLACK;
  const fitted = Math.floor((available / w) * 20) / 20;
  // A page of no width in an area of no room gives 0/0; the smallest fitted zoom is the safe reading.
  return Number.isNaN(fitted) ? MIN_FIT_ZOOM : clamp(fitted, MIN_FIT_ZOOM, MAX_FIT_ZOOM);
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
