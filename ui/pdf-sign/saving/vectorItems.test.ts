// Drawn signatures, typed signatures and marks as other programs read the saved file: poppler
// renders their ink where they were shown on every rotation of a page, no picture is added for
// them, and a typed name is text in its handwriting face, embedded whole.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import fontkit from '@pdf-lib/fontkit';
import { describe, expect, it, vi } from 'vitest';
import { typedLayout, TYPED_MARGIN, TYPED_SIZE } from '../signatures/typed';
import { boxOf, fonts, images, pdfFile, raster, type Raster } from '../../../tests/readback';
import type { FontSpec, ImageItem, MarkItem, OverlayItem, ResolvedFont } from '../types';
import { buildSignedPdf, type BuildServices, type PageImages } from './buildSignedPdf';

vi.setConfig({ testTimeout: 60_000 });

const fixtures = resolve(__dirname, '../../../tests/fixtures');
const faces = resolve(__dirname, '../../assets/fonts');
const rotations = (): Uint8Array => new Uint8Array(readFileSync(join(fixtures, 'pdf', 'rotations.pdf')));

function services(handwriting = true): BuildServices & { warnings: unknown[][] } {
  const warnings: unknown[][] = [];
  const files: Record<string, string> = { 'dancing-script': 'DancingScript-Regular.otf', 'great-vibes': 'GreatVibes-Regular.ttf', caveat: 'Caveat-Regular.ttf' };
  return {
    warnings,
    warn: (...args) => warnings.push(args),
    confirm: async () => true,
    fonts: {
      resolveFont: async (spec: FontSpec): Promise<ResolvedFont> => ({ key: spec.std, css: 'sans-serif', weight: 400, style: 'normal', label: spec.std, ascentRatio: 0.9, lineRatio: 1.2 }),
      fontBytes: () => Promise.reject(new Error('no installed faces here')),
      ...(handwriting ? { handwritingBytes: async (face: string) => new Uint8Array(readFileSync(join(faces, files[face]!))) } : {}),
    },
  };
}

const noPages: PageImages = { pageCount: 4, render: () => Promise.reject(new Error('page images were not expected')) };

/** A cross in pure red, a 20-point box at (20, 20). */
const cross = (page: number): MarkItem => ({ id: `m${page}`, page, kind: 'mark', mark: 'cross', x: 20, y: 20, w: 20, h: 20, color: '#ff0000' });

/**
 * A drawn signature: one straight stroke 4 units wide across a 120 × 20 box, in blue, placed
 * 60 × 10 points at (100, 50): its ink runs from (103, 54) to (157, 56) on the page.
 */
const drawn = (page: number): ImageItem => ({
  id: `d${page}`,
  page,
  kind: 'image',
  src: 'data:image/png;base64,',
  w: 60,
  h: 10,
  x: 100,
  y: 50,
  ink: { w: 120, h: 20, color: '#0000ff', strokes: [[10, 10, 4, 110, 10, 4]] },
});

/**
 * A typed name in green, laid out from its face's own glyph boxes (as the page lays it out from
 * the canvas's measure) and placed at half size at (40, 120).
 */
function typed(page: number): ImageItem {
  const face = fontkit.create(readFileSync(join(faces, 'DancingScript-Regular.otf')));
  const run = face.layout('Ada Lovelace');
  const k = TYPED_SIZE / face.unitsPerEm;
  const name = typedLayout('Ada Lovelace', 'dancing-script', '#00c000', {
    left: -run.bbox.minX * k,
    right: run.bbox.maxX * k,
    ascent: run.bbox.maxY * k,
    descent: -run.bbox.minY * k,
  })!;
  return { id: `t${page}`, page, kind: 'image', src: 'data:image/png;base64,', w: name.w / 2, h: name.h / 2, x: 40, y: 120, typed: name };
}

const isRed = (r: number, g: number, b: number) => r > 200 && g < 90 && b < 90;
const isBlue = (r: number, g: number, b: number) => b > 200 && r < 90 && g < 90;
const isGreen = (r: number, g: number, b: number) => g > 150 && r < 90 && b < 90;

/** The box in points (2 pixels a point at 144 dpi) that some pixels fill. */
function pointsOf(picture: Raster, match: (r: number, g: number, b: number) => boolean) {
  const box = boxOf(picture, match);
  expect(box).not.toBeNull();
  return { x0: box!.x0 / 2, y0: box!.y0 / 2, x1: box!.x1 / 2, y1: box!.y1 / 2 };
}

function expectNear(found: Record<string, number>, expected: Record<string, number>, slack: number) {
  for (const key of Object.keys(expected)) expect(Math.abs(found[key]! - expected[key]!), `${key} of ${JSON.stringify(found)}`).toBeLessThanOrEqual(slack);
}

describe('drawn signatures, typed signatures and marks in the saved file', () => {
  it.each([0, 1, 2, 3])('land where they were shown on page %i of the rotations', async (page) => {
    const s = services();
    const items: OverlayItem[] = [cross(page), drawn(page), typed(page)];
    const result = await buildSignedPdf(rotations(), items, noPages, s);
    expect(result.flattened).toBe(false);
    expect(s.warnings).toEqual([]);
    const file = pdfFile(result.bytes, `vector-${page}`);
    const picture = raster(file, page + 1, 144);

    // The cross's arms run 0.18..0.82 of its box, with half their 0.13 width beyond.
    expectNear(pointsOf(picture, isRed), { x0: 22.3, y0: 22.3, x1: 37.7, y1: 37.7 }, 1);
    // The stroke, half as wide as drawn (2 points), with round ends of radius 1.
    expectNear(pointsOf(picture, isBlue), { x0: 104, y0: 54, x1: 156, y1: 56 }, 1);
    // The name's ink fills its box but for the margin (half size here).
    const t = typed(page);
    const m = TYPED_MARGIN / 2;
    expectNear(pointsOf(picture, isGreen), { x0: t.x + m, y0: t.y + m, x1: t.x + t.w - m, y1: t.y + t.h - m }, 1.5);

    // None of them is a picture.
    expect(images(file)).toEqual([]);
  });

  it('writes a typed name as text in its face, embedded whole', async () => {
    const result = await buildSignedPdf(rotations(), [typed(0), { ...typed(0), id: 'again', y: 160 }], noPages, services());
    const file = pdfFile(result.bytes, 'typed');
    const rows = fonts(file).filter((f) => /DancingScript/i.test(f.name));
    // Placed twice, embedded once.
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ embedded: true, subset: false });
    const text = execFileSync('pdftotext', ['-f', '1', '-l', '1', file, '-'], { encoding: 'utf8' });
    expect(text.match(/Ada Lovelace/g)).toHaveLength(2);
  });

  it('keeps a drawn signature a few kilobytes however long it is', async () => {
    const stroke: number[] = [];
    for (let i = 0; i < 2000; i++) stroke.push(5 + (i % 500) * 0.5, 40 + 30 * Math.sin(i / 9), 2 + (i % 4) * 0.5);
    const long: ImageItem = { ...drawn(0), w: 150, h: 30, ink: { w: 260, h: 80, color: '#000000', strokes: [stroke] } };
    const before = (await buildSignedPdf(rotations(), [], noPages, services())).bytes.length;
    const after = (await buildSignedPdf(rotations(), [long], noPages, services())).bytes.length;
    expect(after - before).toBeLessThan(64 * 1024);
  });

  it('fails a typed name plainly where its face is not at hand', async () => {
    await expect(buildSignedPdf(rotations(), [typed(0)], noPages, services(false))).rejects.toThrow(/Typed signatures/);
  });
});
