// The arithmetic of cleaning up a signature, on 8-bit RGBA pixel arrays: find the paper's
// level, make the paper transparent, find the ink and size the result. No DOM, so the same
// code runs in the clean-up worker, on the page and under test.
import { clamp, round } from '../num';

export const EMPTY_PICTURE = 'That image looks empty (nothing darker than the paper).';

/** Levels over which a pixel fades from ink (opaque) to paper (transparent). */
export const RAMP = 50;
/** Transparent pixels kept on every side of the ink, in the picture's pixels. */
export const MARGIN = 4;
/** The widest cleaned picture; wider ones are scaled down. */
export const MAX_RESULT_WIDTH = 1400;
/** A PDF signature page is rendered this many pixels wide… */
export const PDF_RENDER_WIDTH = 2400;
/** …or at this many pixels per point when it is narrower than 400 points. */
export const PDF_MAX_SCALE = 6;
/**
 * The most pixels a picture may have to be cleaned up: an 8000 × 6000 camera photo fits.
 * Decoded, it holds 4 bytes a pixel several times over, so one file can't take the machine's memory.
 */
export const MAX_SOURCE_PIXELS = 50_000_000;

export interface PixelBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The paper's level: 20 below the median of min(R, G, B) over the opaque pixels (alpha ≥ 128)
 * among every 4th one, kept within [120, 235]; 235 when no pixel counts.
 */
export function paperThreshold(pixels: ArrayLike<number>): number {
  const histogram = new Uint32Array(256);
  let counted = 0;
  // Every 4th pixel is every 16th byte.
  for (let i = 0; i + 3 < pixels.length; i += 16) {
    if (pixels[i + 3]! < 128) continue;
    histogram[Math.min(pixels[i]!, pixels[i + 1]!, pixels[i + 2]!)]!++;
    counted++;
  }
  if (counted === 0) return 235;
  let sum = 0;
  for (let v = 0; v < 256; v++) {
    sum += histogram[v]!;
    if (sum >= counted / 2) return clamp(v - 20, 120, 235);
  }
  return 235;
}

/** The alpha the ramp gives a pixel whose darkest channel is `level`, under threshold `t`. */
export function rampAlpha(level: number, t: number): number {
  if (level >= t) return 0;
  if (level <= t - RAMP) return 255;
  // Multiplied first, so 30 levels under the paper give exactly 153.
  return round(((t - level) * 255) / RAMP);
}

/**
 * Fades the paper out in place: each pixel takes the ramp's alpha for its darkest channel
 * when that is lower than its own. Alpha never rises; colours stay as they are.
 */
export function makePaperTransparent(pixels: Uint8Array | Uint8ClampedArray, t: number): void {
  const alphaOf = new Uint8Array(256);
  for (let level = 0; level < 256; level++) alphaOf[level] = rampAlpha(level, t);
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    const a = alphaOf[Math.min(pixels[i]!, pixels[i + 1]!, pixels[i + 2]!)]!;
    if (a < pixels[i + 3]!) pixels[i + 3] = a;
  }
}

/** The smallest rectangle holding every pixel whose alpha exceeds 8, or null when there is none. */
export function inkBounds(pixels: ArrayLike<number>, width: number, height: number): PixelBox | null {
  let top = -1;
  let bottom = -1;
  let left = width;
  let right = -1;
  for (let y = 0; y < height; y++) {
    const row = y * width * 4;
    let first = -1;
    for (let x = 0; x < width; x++) {
      if (pixels[row + x * 4 + 3]! > 8) {
        first = x;
        break;
      }
    }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    if (first < left) left = first;
    // Only the part right of what is already known can widen the box.
    for (let x = width - 1; x > right; x--) {
      if (pixels[row + x * 4 + 3]! > 8) {
        right = x;
        break;
      }
    }
  }
  if (top < 0) return null;
  return { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

/**
 * What is cut from the cleaned picture and how large it is drawn: the ink with a margin of
 * MARGIN on every side (reaching past the picture's edges where the ink touches them), scaled
 * down to at most MAX_RESULT_WIDTH wide.
 */
export function resultPlan(ink: PixelBox): { from: PixelBox; width: number; height: number } {
  const from = { x: ink.x - MARGIN, y: ink.y - MARGIN, width: ink.width + 2 * MARGIN, height: ink.height + 2 * MARGIN };
  const factor = Math.min(1, MAX_RESULT_WIDTH / from.width);
  // A hairline stretched very wide would round to nothing; a canvas needs a pixel.
  return { from, width: Math.max(1, round(from.width * factor)), height: Math.max(1, round(from.height * factor)) };
}

/**
 * The scale a PDF signature page is rendered at, from its size in points: min(6, 2400 / width),
 * lowered for a very tall page so that its bitmap stays within MAX_SOURCE_PIXELS.
 */
export function pdfRenderScale(width: number, height: number): number {
  if (!(width > 0) || !(height > 0) || !Number.isFinite(width) || !Number.isFinite(height)) {
    throw new Error('The first page of this PDF has no size.');
  }
  const scale = Math.min(PDF_MAX_SCALE, PDF_RENDER_WIDTH / width);
  if (Math.ceil(width * scale) * Math.ceil(height * scale) <= MAX_SOURCE_PIXELS) return scale;
  // The canvas rounds each side up: leave room for that.
  return Math.sqrt(MAX_SOURCE_PIXELS / ((width + 1) * (height + 1)));
}

/** Refuses a picture whose pixel count would take too much memory to work on. */
export function checkPixelCount(width: number, height: number): void {
  if (width * height > MAX_SOURCE_PIXELS) {
    throw new Error(
      `This picture is too large to clean up (${width} × ${height} pixels). Pictures of up to ${MAX_SOURCE_PIXELS / 1_000_000} megapixels can be added.`,
    );
  }
}
