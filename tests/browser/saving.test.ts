// Saving in Chromium with the real reading side: files that can't be edited directly are saved
// as pictures of their rendered pages with the items on top. Read back by poppler and qpdf.
// The direct edit is checked under Node: ui/pdf-sign/saving/buildSignedPdf.test.ts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { buildSavingPage } from './saving-page/build';
import type { SavedForTest } from './saving-page/main';
import { launchChromium, openPage, servePage, type BrowserPage, type PageServer } from './harness';
import { boxOf, images, pageRotations, pageSizes, pdfFile, qpdfCheck, raster, solidPngDataUrl, words, type Raster, type Word } from '../readback';
import type { OverlayItem } from '../../ui/pdf-sign/types';

let server: PageServer;
let browser: Browser;
let page: Page;
let pageDir: string;
const problems: string[] = [];

beforeAll(async () => {
  pageDir = await buildSavingPage();
  server = await servePage(pageDir);
  browser = await launchChromium();
  page = await browser.newPage();
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(server.url);
  await page.waitForFunction(() => window.savingReady === true);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function save(fixture: string, password: string | null, items: OverlayItem[], fields: Array<[string, string | string[]]> = []): Promise<SavedForTest & { file: string }> {
  const saved = await page.evaluate(([fixture, password, items, fields]) => window.saving.save(fixture, password, items, fields), [fixture, password, items, fields] as const);
  return { ...saved, file: pdfFile(new Uint8Array(Buffer.from(saved.base64, 'base64')), fixture.replace('.pdf', '')) };
}

const red = solidPngDataUrl(8, 4, [255, 0, 0]);
/** Items in blue and red, so the page's own black text can be found apart from them. */
function placed(onPage: number): OverlayItem[] {
  const font = (family: string) => ({ family, bold: false, italic: false, std: 'Helvetica' as const });
  return [
    { id: `a${onPage}`, page: onPage, kind: 'text', x: 10, y: 25, text: 'Mk', font: font('Quiverly Fixture'), size: 10, color: '#0000ff' },
    { id: `b${onPage}`, page: onPage, kind: 'text', x: 10, y: 45, text: 'Hx', font: font(''), size: 10, color: '#0000ff' },
    { id: `c${onPage}`, page: onPage, kind: 'image', src: red, w: 20, h: 10, x: 50, y: 60 },
  ];
}
// Fixture face: 0.8 em up, 0.2 em down, 0.6 em a letter. Helvetica: 0.718 up, 0.207 down, H + x = 1.222 em.
const expectedWords = [
  { xMin: 10, yMin: 17, xMax: 22, yMax: 27 },
  { xMin: 10, yMin: 37.82, xMax: 22.22, yMax: 47.07 },
];
/** The red picture at 144 dpi (2 pixels a point). */
const expectedPicture = [100, 120, 140, 140];

function worstEdge(found: Word[], expected: Omit<Word, 'text'>): number {
  return Math.min(...found.map((w) => Math.max(...(['xMin', 'yMin', 'xMax', 'yMax'] as const).map((k) => Math.abs(w[k] - expected[k])))));
}

const isRed = (r: number, g: number, b: number) => r > 200 && g < 80 && b < 80;
const isBlack = (r: number, g: number, b: number) => r < 100 && g < 100 && b < 100;
function box(r: Raster, match: typeof isRed): number[] {
  const b = boxOf(r, match);
  return b ? [b.x0, b.y0, b.x1, b.y1] : [];
}
const within = (got: number[], want: number[], tolerance: number) => got.length === want.length && got.every((v, i) => Math.abs(v - want[i]!) <= tolerance);

function expectPlaced(file: string, n: number, original: { file: string; password?: string }): void {
  for (const expected of expectedWords) expect(worstEdge(words(file)[n - 1]!.words, expected)).toBeLessThanOrEqual(0.5);
  const picture = raster(file, n, 144);
  expect(box(picture, isRed)).toSatisfy((b: number[]) => within(b, expectedPicture, 1));
  // The page's own text shows in the picture where the original page shows it.
  const before = box(raster(original.file, n, 144, original.password), isBlack);
  expect(before.length).toBe(4);
  expect(box(picture, isBlack)).toSatisfy((b: number[]) => within(b, before, 3));
}

function expectChecked(file: string): void {
  const check = qpdfCheck(file);
  expect(check.status, check.output).toBe(0);
}

describe('page images', () => {
  it('saves the encrypted fixture, opened with its password, as 200 dpi pictures at its page size with the items on top', async () => {
    const saved = await save('encrypted.pdf', 'secret', placed(0));
    expect(saved.flattened).toBe(true);
    expect(saved.flattenedBecause).toEqual({ encrypted: true, reason: 'This PDF is encrypted and cannot be edited.' });
    expect(saved.warnings).toEqual(['direct edit failed, saving as page images']);
    expectChecked(saved.file);
    expect(pageSizes(saved.file)).toEqual([[400, 300]]);
    expect(pageRotations(saved.file)).toEqual([0]);
    // 400 × 300 points at 200 pixels per inch, and the red picture.
    expect(images(saved.file).map((r) => [r.width, r.height])).toEqual([
      [1112, 834],
      [8, 4],
    ]);
    expectPlaced(saved.file, 1, { file: join(pageDir, 'fixtures/encrypted.pdf'), password: 'secret' });
  });

  it.each([
    ['encrypted-rotations.pdf', 'rotations 0, 90, 180 and 270', [[300, 200], [200, 300], [300, 200], [200, 300]]],
    ['encrypted-cropbox.pdf', 'crop boxes inside, overhanging, and off the origin with rotation 90', [[200, 300], [100, 100], [260, 300]]],
  ])('turns %s (%s) into upright pages of their shown size, items where they were shown', async (fixture, _what, sizes) => {
    const items = sizes.flatMap((_, i) => placed(i));
    const saved = await save(fixture, null, items);
    expect(saved.flattenedBecause?.encrypted).toBe(true);
    expectChecked(saved.file);
    expect(pageSizes(saved.file)).toEqual(sizes);
    expect(pageRotations(saved.file)).toEqual(sizes.map(() => 0));
    for (let n = 1; n <= sizes.length; n++) expectPlaced(saved.file, n, { file: join(pageDir, 'fixtures', fixture) });
  });

  it('fails text a standard font cannot show before rendering any page, with the sentence', async () => {
    const items: OverlayItem[] = [
      { id: 'x', page: 0, kind: 'text', x: 10, y: 30, text: 'Łukasz', font: { family: '', bold: false, italic: false, std: 'Courier' }, size: 12, color: '#000000' },
    ];
    const failure = await save('encrypted.pdf', 'secret', items).then(
      () => 'saved',
      (e: Error) => e.message,
    );
    expect(failure).toContain('"Łukasz" has letters the font Courier (built-in) can\'t show. Pick an installed font for it.');
  });
});

describe('form fields on page images', () => {
  /** Dark pixels inside a box given in points (top-left origin) of a page rastered at 72 dpi. */
  function inkIn(r: Raster, [x0, y0, x1, y1]: [number, number, number, number]): number {
    let ink = 0;
    for (let y = y0 + 2; y < y1 - 2; y++) {
      for (let x = x0 + 2; x < x1 - 2; x++) {
        const i = (y * r.width + x) * 3;
        if (r.pixels[i]! + r.pixels[i + 1]! + r.pixels[i + 2]! < 300) ink++;
      }
    }
    return ink;
  }

  it('a protected form saved as pictures shows the values the user gave its fields', async () => {
    const plain = await save('encrypted-form.pdf', null, []);
    const filled = await save('encrypted-form.pdf', null, [], [
      ['Full name', 'Jan Kowalski'],
      ['Agree', 'Yes'],
    ]);
    expect(filled.flattened).toBe(true);
    const before = raster(plain.file, 1, 72);
    const after = raster(filled.file, 1, 72);
    // The name field (160..410 × 72..92 from the top) and the check box (160..176 × 466..482).
    const name: [number, number, number, number] = [160, 72, 410, 92];
    const box: [number, number, number, number] = [160, 466, 176, 482];
    expect(inkIn(before, name)).toBe(0);
    expect(inkIn(after, name)).toBeGreaterThan(40);
    expect(inkIn(after, box)).toBeGreaterThan(inkIn(before, box) + 5);
  });
});

describe('the app page without a host', () => {
  let b: BrowserPage;
  beforeAll(async () => {
    b = await openPage();
  });
  afterAll(async () => {
    await b?.close();
  });

  it('downloads the signed copy under the suggested name and says so without "Show in folder"', async () => {
    const opened = readFileSync(resolve(__dirname, '../fixtures/pdf/rotations.pdf'));
    await b.page.click('button.tile');
    const chooser = b.page.waitForEvent('filechooser');
    await b.page.click('.pane:not([hidden]) .dropzone button');
    await (await chooser).setFiles({ name: 'Quarterly Report.PDF', mimeType: 'application/pdf', buffer: opened });
    await b.page.waitForSelector('.pane:not([hidden]) .page');
    const download = b.page.waitForEvent('download');
    await b.page.keyboard.press('Control+s');
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('Quarterly Report-signed.pdf');
    const file = pdfFile(new Uint8Array(readFileSync((await saved.path())!)), 'download');
    expectChecked(file);
    expect(pageRotations(file)).toEqual([0, 90, 180, 270]);
    const toast = b.page.locator('.pane:not([hidden]) .toast');
    await toast.waitFor();
    expect(await toast.locator('.msg').textContent()).toBe('Saved Quarterly Report-signed.pdf');
    expect(await toast.getAttribute('class')).toBe('toast');
    expect(await toast.locator('.reveal').count()).toBe(0);
    expect(await b.page.locator('.pane:not([hidden]) .busy').count()).toBe(0);
    expect(b.messages.filter((m) => m.startsWith('error') || m.startsWith('pageerror'))).toEqual([]);
  });
});

it('raised no uncaught errors in the page', () => {
  expect(problems).toEqual([]);
});
