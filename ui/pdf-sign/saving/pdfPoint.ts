// From page coordinates (points in the page's displayed orientation, origin top-left, y down)
// back to the PDF's own user space (y up), for a page with its box and rotation. This is the
// inverse of the reading side's view frame at scale 1, so a point shown at (x, y) in the page
// view is that very spot of the PDF page.

/** A box [x0, y0, x1, y1] in user space: lower-left and upper-right corners. */
export type PdfBox = readonly [number, number, number, number];

/** What the drawing step knows of a page: its box in user space and its rotation in degrees. */
export interface PageFrame {
  box: PdfBox;
  rotation: number;
}

/**
 * A stored rotation as the reading side applies it: brought into 0..359, and 0 for an angle
 * that is not a multiple of 90 (which readers ignore).
 */
export function normalRotation(rotation: number): 0 | 90 | 180 | 270 {
  const r = ((rotation % 360) + 360) % 360;
  return r === 90 || r === 180 || r === 270 ? r : 0;
}

/** The user-space point that the page view shows at (x, y). */
export function toPdfPoint(box: PdfBox, rotation: number, x: number, y: number): [number, number] {
  const [x0, y0, x1, y1] = box;
  switch (normalRotation(rotation)) {
    case 90:
      return [x0 + y, y0 + x];
    case 180:
      return [x1 - x, y0 + y];
    case 270:
      return [x1 - y, y1 - x];
    default:
      return [x0 + x, y1 - y];
  }
}
