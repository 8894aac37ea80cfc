// The signed copy as other programs read it: poppler for words, fonts, pictures and pixels,
// qpdf for structure. The direct edit runs here under Node on the real writing engine; the
// page-image path with real page renders runs in the browser (tests/browser/saving.test.ts).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { boxOf, fonts as fontRows, images, info, objectText, pageRotations, pageSizes, pdfFile, qpdfCheck, raster, solidPngDataUrl, streamData, words, type Word } from '../../../tests/readback';
import type { FontSpec, ImageItem, OverlayItem, ResolvedFont, StandardFontName, TextItem } from '../types';
import { buildSignedPdf, type BuildServices, type PageImages } from './buildSignedPdf';

vi.setConfig({ testTimeout: 60_000 });

const fixtures = resolve(__dirname, '../../../tests/fixtures');
const fixture = (name: string): Uint8Array => new Uint8Array(readFileSync(join(fixtures, 'pdf', name)));
const pdfjsFonts = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts');
const fixtureFace = join(fixtures, 'fonts/QuiverlyFixture-Regular.ttf');
const liberation = join(pdfjsFonts, 'LiberationSans-Regular.ttf');
const red = solidPngDataUrl(8, 4, [255, 0, 0]);

/** Installed faces by family, as the host would find them; anything else falls back to its standard font. */
const installed: Record<string, Omit<ResolvedFont, 'key' | 'css' | 'weight' | 'style'>> = {
  // Box glyphs: ascent 800, descent 200, advance 600 per 1000.
  'Quiverly Fixture': { label: 'Quiverly Fixture', path: fixtureFace, ascentRatio: 0.8, lineRatio: 1 },
  'Liberation Sans': { label: 'Liberation Sans', path: liberation, ascentRatio: 0.905, lineRatio: 1.149 },
  // Another family name for the same file, as a second spec resolving to one face.
  Arimo: { label: 'Liberation Sans', path: liberation, ascentRatio: 0.905, lineRatio: 1.149 },
};

function fakeFonts() {
  const reads: string[] = [];
  const fonts = {
    async resolveFont(spec: FontSpec): Promise<ResolvedFont> {
      const key = `${spec.family}|${spec.bold ? 1 : 0}|${spec.italic ? 1 : 0}|${spec.std}`;
      const face = installed[spec.family];
      if (face) return { key, css: '"qvfont1"', weight: 400, style: 'normal', ...face };
      return { key, css: 'Arial, sans-serif', weight: 400, style: 'normal', label: `${spec.std} (built-in)`, ascentRatio: 0.9, lineRatio: 1.25 };
    },
    async fontBytes(path: string): Promise<Uint8Array> {
      reads.push(path);
      return new Uint8Array(readFileSync(path));
    },
  };
  return { fonts, reads };
}

function services(): BuildServices & { warnings: unknown[][]; reads: string[] } {
  const { fonts, reads } = fakeFonts();
  const warnings: unknown[][] = [];
  return { fonts, reads, warnings, warn: (...args) => warnings.push(args), confirm: async () => true };
}

/** A reading side that must not be asked: the direct edit should have done. */
const noPages: PageImages = {
  pageCount: 1,
  render: () => Promise.reject(new Error('page images were not expected')),
};

let ids = 0;
function text(page: number, x: number, y: number, body: string, family: string, size: number, std: StandardFontName = 'Helvetica'): TextItem {
  return { id: `t${++ids}`, page, kind: 'text', x, y, text: body, font: { family, bold: false, italic: false, std }, size, color: '#000000' };
}
function image(page: number, x: number, y: number, w: number, h: number, src = red): ImageItem {
  return { id: `i${++ids}`, page, kind: 'image', src, w, h, x, y };
}

/** The word whose box is nearest to the expected one, and how far its worst edge is off. */
function nearest(found: Word[], expected: Omit<Word, 'text'>): { word: Word | undefined; off: number } {
  let best: { word: Word | undefined; off: number } = { word: undefined, off: Infinity };
  for (const word of found) {
    const off = Math.max(...(['xMin', 'yMin', 'xMax', 'yMax'] as const).map((k) => Math.abs(word[k] - expected[k])));
    if (off < best.off) best = { word, off };
  }
  return best;
}

function expectChecked(file: string): void {
  const check = qpdfCheck(file);
  expect(check.output).toMatch(/No syntax or stream encoding errors found/);
  expect(check.status).toBe(0);
}

describe('direct edit: items land where they were shown', () => {
  // Every page gets the same three items at the same page coordinates: a text in an installed
  // face, a text in a standard font and a red picture. Read back in each page's crop box as a
  // viewer shows it, they must come out upright at those very coordinates.
  const placed = (page: number): OverlayItem[] => [
    text(page, 10, 25, 'Mk', 'Quiverly Fixture', 10),
    text(page, 10, 45, 'Hx', '', 10),
    image(page, 50, 60, 20, 10),
  ];
  // Fixture face: 0.8 em up, 0.2 em down, 0.6 em a letter. Helvetica: 0.718 up, 0.207 down, H + x = 1.222 em.
  const expectedText = [
    { xMin: 10, yMin: 17, xMax: 22, yMax: 27 },
    { xMin: 10, yMin: 45 - 7.18, xMax: 22.22, yMax: 45 + 2.07 },
  ];

  it.each([
    ['rotations.pdf', 0, 'rotation 0', [300, 200]],
    ['rotations.pdf', 1, 'rotation 90', [200, 300]],
    ['rotations.pdf', 2, 'rotation 180', [300, 200]],
    ['rotations.pdf', 3, 'rotation 270', [200, 300]],
    ['cropbox.pdf', 0, 'crop box inside the media box', [200, 300]],
    ['cropbox.pdf', 1, 'crop box hanging over the media box', [100, 100]],
    ['cropbox.pdf', 2, 'media box off the origin, crop box inside, rotation 90', [260, 300]],
  ])('%s page %i (%s)', async (name, page, _what, size) => {
    const s = services();
    const result = await buildSignedPdf(fixture(name), placed(page), noPages, s);
    expect(result.flattened).toBe(false);
    expect(s.warnings).toEqual([]);
    const file = pdfFile(result.bytes, name.replace('.pdf', ''));
    expectChecked(file);
    // Pages keep their rotation and boxes.
    expect(pageRotations(file)).toEqual(pageRotations(pdfFile(fixture(name))));

    // Shown at the size of the page view, turned as the page view turns it.
    const picture = raster(file, page + 1, 144);
    expect([picture.width, picture.height]).toEqual(size.map((v) => v * 2));
    const shown = words(file)[page]!;
    for (const box of expectedText) {
      const { word, off } = nearest(shown.words, box);
      expect(off, `${JSON.stringify(word)} against ${JSON.stringify(box)}`).toBeLessThanOrEqual(0.5);
    }
    // The picture: red pixels at 144 dpi, 2 pixels a point, within one pixel of its corners.
    const found = boxOf(picture, (r, g, b) => r > 200 && g < 80 && b < 80)!;
    expect(found).not.toBeNull();
    for (const [got, want] of [
      [found.x0, 100],
      [found.y0, 120],
      [found.x1, 140],
      [found.y1, 140],
    ] as const) {
      expect(Math.abs(got - want), JSON.stringify(found)).toBeLessThanOrEqual(1);
    }
  });
});

describe('direct edit: the file stays itself', () => {
  it('keeps text as text in the installed face, embedded whole, once for every item using it', async () => {
    const s = services();
    const items = [
      text(0, 20, 40, 'Łódź Straße', 'Liberation Sans', 14),
      // A different spec that resolved to the same file, on another page.
      text(1, 20, 60, 'Zoë', 'Arimo', 12),
      text(0, 20, 80, 'plain words', 'Liberation Sans', 9),
    ];
    const result = await buildSignedPdf(fixture('rotations.pdf'), items, noPages, s);
    const file = pdfFile(result.bytes, 'fonts');
    expectChecked(file);
    const read = words(file);
    expect(read[0]!.words.map((w) => w.text)).toEqual(expect.arrayContaining(['Łódź', 'Straße', 'plain', 'words']));
    expect(read[1]!.words.map((w) => w.text)).toContain('Zoë');

    const embedded = fontRows(file).filter((f) => f.embedded);
    expect(embedded).toHaveLength(1);
    expect(embedded[0]).toMatchObject({ subset: false });
    // Type0 font → its CID font → the descriptor → the file, byte for byte.
    const descendant = Number(/\/DescendantFonts \[ (\d+) 0 R \]/.exec(objectText(file, embedded[0]!.object))![1]);
    const descriptor = Number(/\/FontDescriptor (\d+) 0 R/.exec(objectText(file, descendant))![1]);
    const fontFile = Number(/\/FontFile2 (\d+) 0 R/.exec(objectText(file, descriptor))![1]);
    const sha = (b: Uint8Array) => createHash('sha256').update(b).digest('hex');
    expect(sha(streamData(file, fontFile))).toBe(sha(readFileSync(liberation)));
    // The file was read once, for the one embedding.
    expect(s.reads).toEqual([liberation]);
  });

  it('fails text a standard font cannot encode with a sentence naming the line and the face, trying nothing else', async () => {
    const s = services();
    const render = vi.fn(noPages.render);
    const items = [text(0, 20, 40, 'Name:', '', 12), text(0, 20, 60, 'Signed\nŁukasz Nowak', 'Not Installed', 12, 'Times-Bold')];
    await expect(buildSignedPdf(fixture('rotations.pdf'), items, { pageCount: 4, render }, s)).rejects.toThrow(
      '"Łukasz Nowak" has letters the font Times-Bold (built-in) can\'t show. Pick an installed font for it.',
    );
    expect(s.warnings).toEqual([]);
    expect(render).not.toHaveBeenCalled();
  });

  it('embeds a picture placed twice once', async () => {
    const items = [image(0, 10, 10, 40, 20), image(2, 100, 100, 20, 10), image(0, 150, 10, 16, 8, solidPngDataUrl(2, 2, [0, 0, 255]))];
    const result = await buildSignedPdf(fixture('rotations.pdf'), items, noPages, services());
    const file = pdfFile(result.bytes, 'images');
    expectChecked(file);
    const rows = images(file);
    expect(rows.map((r) => [r.page, r.width, r.height])).toEqual([
      [1, 8, 4],
      [1, 2, 2],
      [3, 8, 4],
    ]);
    expect(rows[0]!.object).toBe(rows[2]!.object);
    expect(rows[1]!.object).not.toBe(rows[0]!.object);
  });

  it('keeps the place of an empty line: the third line sits two line heights below the first', async () => {
    // The standard face here has a line ratio of 1.25: 12.5 points a line at 10 points.
    const result = await buildSignedPdf(fixture('rotations.pdf'), [text(0, 30, 50, 'Top\n\nBottom\nEnd', '', 10)], noPages, services());
    const shown = words(pdfFile(result.bytes, 'lines'))[0]!.words;
    const baseline = (t: string) => shown.find((w) => w.text === t)!.yMax - 2.07;
    expect(baseline('Top')).toBeCloseTo(50, 1);
    expect(baseline('Bottom')).toBeCloseTo(75, 1);
    expect(baseline('End')).toBeCloseTo(87.5, 1);
  });

  it('skips blank text and draws nothing for it', async () => {
    const s = services();
    const result = await buildSignedPdf(fixture('rotations.pdf'), [text(0, 30, 50, '  \n ', 'Liberation Sans', 10)], noPages, s);
    const file = pdfFile(result.bytes, 'blank');
    expect(words(file)[0]!.words.map((w) => w.text)).toEqual(['Rotation', '0']);
    expect(fontRows(file).filter((f) => f.embedded)).toEqual([]);
    expect(s.reads).toEqual([]);
  });

  it('starts from the opened bytes every time: a second save holds the items once', async () => {
    const opened = fixture('rotations.pdf');
    const before = Buffer.from(opened).toString('base64');
    const items = [text(0, 30, 50, 'Once', '', 10), image(0, 60, 60, 10, 10)];
    const first = await buildSignedPdf(opened, items, noPages, services());
    const second = await buildSignedPdf(opened, items, noPages, services());
    expect(Buffer.from(opened).toString('base64')).toBe(before);
    for (const result of [first, second]) {
      const file = pdfFile(result.bytes, 'twice');
      expect(words(file)[0]!.words.filter((w) => w.text === 'Once')).toHaveLength(1);
      expect(images(file)).toHaveLength(1);
    }
  });

  it('keeps its form, its own text and the document information', async () => {
    const source = await PDFDocument.create({ updateMetadata: false });
    source.setTitle('Lease agreement');
    source.setAuthor('Landlord');
    const page = source.addPage([400, 300]);
    page.drawText('Tenant name', { x: 20, y: 250, size: 12, font: await source.embedFont(StandardFonts.Helvetica) });
    const field = source.getForm().createTextField('tenant');
    field.setText('Jane Doe');
    field.addToPage(page, { x: 20, y: 200, width: 200, height: 24 });
    const bytes = await source.save();

    const result = await buildSignedPdf(bytes, [text(0, 20, 150, 'Signed', '', 12)], noPages, services());
    const file = pdfFile(result.bytes, 'form');
    expectChecked(file);
    const fields = info(file);
    expect(fields['Title']).toBe('Lease agreement');
    expect(fields['Author']).toBe('Landlord');
    expect(fields['Form']).toBe('AcroForm');
    const found = words(file)[0]!.words.map((w) => w.text);
    expect(found).toEqual(expect.arrayContaining(['Tenant', 'name', 'Signed']));
    const saved = await PDFDocument.load(result.bytes);
    expect(saved.getForm().getTextField('tenant').getText()).toBe('Jane Doe');
  });
});

describe('when the file cannot be edited directly', () => {
  const work = mkdtempSync(join(tmpdir(), 'saving-test-'));
  /** A real JPEG picture of a page, from poppler, standing in for the reading side's render. */
  const jpeg = (() => {
    const base = join(work, 'page');
    execFileSync('pdftoppm', ['-jpeg', '-r', '20', '-singlefile', join(fixtures, 'pdf/fonts.pdf'), base]);
    return new Uint8Array(readFileSync(`${base}.jpg`));
  })();
  const pagesOf = (sizes: Array<[number, number]>): PageImages & { rendered: number[] } => {
    const rendered: number[] = [];
    return {
      rendered,
      pageCount: sizes.length,
      async render(n) {
        rendered.push(n);
        const [width, height] = sizes[n - 1]!;
        return { jpeg, width, height };
      },
    };
  };

  it('saves an encrypted file as upright page pictures with the items on top, and says it is encrypted', async () => {
    const s = services();
    const reading = pagesOf([
      [400, 300],
      [200, 300],
    ]);
    const items = [text(1, 10, 25, 'Mk', 'Quiverly Fixture', 10), image(1, 50, 60, 20, 10)];
    const result = await buildSignedPdf(fixture('encrypted.pdf'), items, reading, s);
    expect(result.flattened).toBe(true);
    expect(result.flattenedBecause).toEqual({ encrypted: true, reason: 'This PDF is encrypted and cannot be edited.' });
    expect(s.warnings).toHaveLength(1);
    expect(s.warnings[0]![0]).toBe('direct edit failed, saving as page images');
    expect(reading.rendered).toEqual([1, 2]);

    const file = pdfFile(result.bytes, 'pictures');
    expectChecked(file);
    expect(pageSizes(file)).toEqual([
      [400, 300],
      [200, 300],
    ]);
    expect(pageRotations(file)).toEqual([0, 0]);
    expect(info(file)).toMatchObject({ Producer: 'Quiverly', Creator: 'Quiverly' });
    expect(images(file).map((r) => r.page)).toEqual([1, 2, 2]);
    const { off } = nearest(words(file)[1]!.words, { xMin: 10, yMin: 17, xMax: 22, yMax: 27 });
    expect(off).toBeLessThanOrEqual(0.5);
    const found = boxOf(raster(file, 2, 144), (r, g, b) => r > 200 && g < 80 && b < 80)!;
    expect([found.x0, found.y0, found.x1, found.y1].map((v, i) => Math.abs(v - [100, 120, 140, 140][i]!) <= 1)).toEqual([true, true, true, true]);
  });

  it('falls back for any other failure too, and keeps its reason', async () => {
    const s = services();
    const result = await buildSignedPdf(new TextEncoder().encode('%PDF-1.7 but nothing else'), [], pagesOf([[100, 100]]), s);
    expect(result.flattened).toBe(true);
    expect(result.flattenedBecause?.encrypted).toBe(false);
    expect(result.flattenedBecause?.reason).toMatch(/\S/);
    expect(s.warnings).toHaveLength(1);
  });

  it('fails with the failure of an item that neither path can save', async () => {
    const s = services();
    const reading = pagesOf([[100, 100]]);
    const broken = 'data:image/png;base64,' + Buffer.from('not a picture').toString('base64');
    await expect(buildSignedPdf(fixture('encrypted.pdf'), [image(0, 0, 0, 10, 10, broken)], reading, s)).rejects.toThrow(/\S/);
    // The item is embedded before any page is rendered, so nothing was rendered in vain.
    expect(reading.rendered).toEqual([]);
  });
});
