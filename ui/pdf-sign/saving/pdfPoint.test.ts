import { describe, expect, it } from 'vitest';
import { normalRotation, toPdfPoint, type PdfBox } from './pdfPoint';

// A crop box away from the origin, so a mix-up of x0 and x1 (or y0 and y1) shows.
const box: PdfBox = [50, 60, 250, 360];
const [x0, y0, x1, y1] = box;

describe('toPdfPoint', () => {
  // Lower-left corner of an image at (x, y), h high, shown upright on a page of each rotation.
  const x = 30;
  const y = 40;
  const h = 25;
  it.each([
    [0, [x0 + x, y1 - y - h]],
    [90, [x0 + y + h, y0 + x]],
    [180, [x1 - x, y0 + y + h]],
    [270, [x1 - y - h, y1 - x]],
    // Stored rotations outside 0..359 mean the same turn.
    [-90, [x1 - y - h, y1 - x]],
    [450, [x0 + y + h, y0 + x]],
    [-360, [x0 + x, y1 - y - h]],
    // Not a quarter turn: readers show the page unrotated.
    [45, [x0 + x, y1 - y - h]],
  ])('rotation %i puts the lower-left corner at %o', (rotation, expected) => {
    expect(toPdfPoint(box, rotation, x, y + h)).toEqual(expected);
  });

  // The reading side's view frame at scale 1 (user space to the page as shown), written out
  // independently: saving must be its exact inverse.
  function shown(rotation: number, ux: number, uy: number): [number, number] {
    switch (rotation) {
      case 90:
        return [uy - y0, ux - x0];
      case 180:
        return [x1 - ux, uy - y0];
      case 270:
        return [y1 - uy, x1 - ux];
      default:
        return [ux - x0, y1 - uy];
    }
  }

  it.each([0, 90, 180, 270])('is the inverse of the view frame of a page turned by %i', (rotation) => {
    for (const [vx, vy] of [
      [0, 0],
      [12.5, 200],
      [199, 7.25],
    ] as const) {
      const [ux, uy] = toPdfPoint(box, rotation, vx, vy);
      expect(shown(rotation, ux, uy)).toEqual([vx, vy]);
    }
  });
});

it('normalRotation follows the reader: quarter turns into 0..359, anything else 0', () => {
  expect([0, 90, 180, 270, 360, -90, -270, 630, 45, 1].map(normalRotation)).toEqual([0, 90, 180, 270, 0, 270, 90, 270, 0, 0]);
});
