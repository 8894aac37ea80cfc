// Builds the page-view test page: PageView on its own in a scrolling column, with
// the PDF fixtures and a generated long document copied beside it.
import { cpSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { build } from 'vite';
import { pdfjsAssets } from '../../../ui/pdf-sign/engine/pdfjs-assets';

/** A document of `count` A4 pages, each with a heading, lines of text and a few shapes. */
export async function longDocument(count: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.TimesRomanBold);
  for (let n = 1; n <= count; n++) {
    const page = doc.addPage([595, 842]);
    page.drawText(`Page ${n}`, { x: 56, y: 780, size: 20, font: bold });
    for (let line = 0; line < 40; line++) {
      page.drawText(`Line ${line + 1} of page ${n}: the quick brown fox jumps over the lazy dog.`, {
        x: 56,
        y: 740 - line * 16,
        size: 10,
        font,
      });
    }
    page.drawRectangle({ x: 400, y: 60, width: 120, height: 60, color: rgb((n % 7) / 7, 0.4, 0.6) });
  }
  return doc.save({ useObjectStreams: false });
}

export async function buildPageViewPage(
  outDir = mkdtempSync(join(tmpdir(), 'pageview-page-')),
  longPages = 600,
): Promise<string> {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: __dirname,
    base: './',
    publicDir: false,
    plugins: [pdfjsAssets()],
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  const fixtures = join(outDir, 'fixtures');
  cpSync(resolve(__dirname, '../../fixtures/pdf'), fixtures, {
    recursive: true,
    filter: (src) => !src.endsWith('.mjs'),
  });
  mkdirSync(fixtures, { recursive: true });
  writeFileSync(join(fixtures, 'long.pdf'), await longDocument(longPages));
  return outDir;
}
