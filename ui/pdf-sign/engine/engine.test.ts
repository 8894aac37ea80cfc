// The writing half of the engine (pdf-lib) under Node, against the fixture PDFs.
// The reading half needs a browser: tests/browser/engine.test.ts.

import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PDFDict, PDFDocument, PDFName, PDFRawStream, decodePDFRawStream } from 'pdf-lib';
import {
  addPage,
  createDocument,
  cropBox,
  drawImage,
  drawText,
  editablePage,
  embedFontFile,
  embedJpeg,
  embedPng,
  embedStandardFont,
  isEncryptedError,
  openForEditing,
  rotation,
  saveBytes,
} from './engine';

const fixtures = resolve(__dirname, '../../../tests/fixtures/pdf');
const fixture = (name: string): Uint8Array => new Uint8Array(readFileSync(join(fixtures, name)));
const pdfjsFonts = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts');
const work = mkdtempSync(join(tmpdir(), 'engine-test-'));
const black = { r: 0, g: 0, b: 0 };

/** qpdf's verdict on bytes: exit 0 means no errors and no warnings. */
function qpdfCheck(bytes: Uint8Array): { status: number | null; output: string } {
  const file = join(work, `check-${Math.random().toString(36).slice(2)}.pdf`);
  writeFileSync(file, bytes);
  const r = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  return { status: r.status, output: r.stdout + r.stderr };
}

/** A picture of a fixture page from poppler, as a real PNG or JPEG file. */
function picture(format: 'png' | 'jpeg'): Uint8Array {
  const base = join(work, `pic-${format}`);
  execFileSync('pdftoppm', [`-${format}`, '-r', '18', '-f', '1', '-l', '1', '-singlefile', join(fixtures, 'fonts.pdf'), base]);
  return new Uint8Array(readFileSync(`${base}.${format === 'png' ? 'png' : 'jpg'}`));
}

describe('openForEditing', () => {
  it.each([
    ['encrypted.pdf', 'needs a password to read'],
    ['encrypted-owner.pdf', 'opens without a password'],
  ])('refuses %s (%s) as encrypted, told apart from other failures', async (name) => {
    const failure = await openForEditing(fixture(name)).catch((e: unknown) => e);
    expect(isEncryptedError(failure)).toBe(true);
    expect((failure as Error).message).toBe('This PDF is encrypted and cannot be edited.');
  });

  it('refuses bytes that are not a PDF with a message', async () => {
    const failure = await openForEditing(new TextEncoder().encode('hello, not a PDF')).catch((e: unknown) => e);
    expect((failure as Error).message).toMatch(/\S/);
    expect(isEncryptedError(failure)).toBe(false);
  });

  it('keeps the document information as it was through an edit and a save', async () => {
    const doc = await openForEditing(fixture('fonts.pdf'));
    const page = editablePage(doc, 0);
    drawText(page, 'Signed', 10, 10, 12, await embedStandardFont(doc, 'Helvetica'), black, 0);
    const saved = await saveBytes(doc);
    const before = await PDFDocument.load(fixture('fonts.pdf'), { updateMetadata: false });
    const after = await PDFDocument.load(saved, { updateMetadata: false });
    for (const d of [before, after]) expect(d.getProducer()).toBe('make-fixtures');
    expect(after.getTitle()).toBe(before.getTitle());
    expect(after.getCreator()).toBe(before.getCreator());
    expect(after.getModificationDate()?.toISOString()).toBe('2024-03-01T12:00:00.000Z');
    expect(qpdfCheck(saved).status).toBe(0);
  });
});

describe('page boxes and rotation', () => {
  it.each([
    ['rotations.pdf', 0, { x: 0, y: 0, width: 300, height: 200 }, 0],
    ['rotations.pdf', 1, { x: 0, y: 0, width: 300, height: 200 }, 90],
    ['rotations.pdf', 2, { x: 0, y: 0, width: 300, height: 200 }, 180],
    ['rotations.pdf', 3, { x: 0, y: 0, width: 300, height: 200 }, 270],
    // The crop box, where it lies inside the media box.
    ['cropbox.pdf', 0, { x: 50, y: 60, width: 200, height: 300 }, 0],
    // Clipped to the media box, as the reading side shows it.
    ['cropbox.pdf', 1, { x: 300, y: 400, width: 100, height: 100 }, 0],
    ['cropbox.pdf', 2, { x: 150, y: 120, width: 300, height: 260 }, 90],
  ])('%s page %i: box %o, rotation %i', async (name, i, box, degrees) => {
    const page = editablePage(await openForEditing(fixture(name)), i);
    expect(cropBox(page)).toEqual(box);
    expect(rotation(page)).toBe(degrees);
  });

  it('refuses a page index outside the document', async () => {
    const doc = await openForEditing(fixture('rotations.pdf'));
    expect(() => editablePage(doc, 4)).toThrow(/page 5/);
    expect(() => editablePage(doc, -1)).toThrow();
  });
});

describe('drawing text', () => {
  it('draws Latin-1 and Windows-1252 letters in a standard font, and refuses "Ł"', async () => {
    const doc = await createDocument();
    const page = addPage(doc, 200, 100);
    const font = await embedStandardFont(doc, 'Times-Roman');
    expect(() => drawText(page, 'Café – 5 €', 10, 50, 12, font, black, 0)).not.toThrow();
    expect(() => drawText(page, 'Łódź', 10, 30, 12, font, black, 0)).toThrow();
  });

  it('refuses a name that is not one of the twelve standard fonts', async () => {
    const doc = await createDocument();
    // The type forbids it; a value from stored data could still carry one.
    await expect(embedStandardFont(doc, 'Symbol' as 'Courier')).rejects.toThrow(/standard/);
  });

  it('embeds a font file whole, and draws letters it lacks without failing', async () => {
    const ttf = new Uint8Array(readFileSync(join(pdfjsFonts, 'LiberationSans-Regular.ttf')));
    const doc = await createDocument();
    const page = addPage(doc, 300, 100);
    const font = await embedFontFile(doc, ttf);
    drawText(page, 'Łódź', 10, 50, 12, font, black, 0);
    // CJK is not in this face: it is drawn as the missing-glyph shape.
    expect(() => drawText(page, '漢字', 10, 20, 12, font, black, 0)).not.toThrow();
    const saved = await saveBytes(doc);
    expect(qpdfCheck(saved).status).toBe(0);

    const reread = await PDFDocument.load(saved);
    const files = reread.context
      .enumerateIndirectObjects()
      .map(([, obj]) => obj)
      .filter((obj): obj is PDFDict => obj instanceof PDFDict && obj.get(PDFName.of('Type')) === PDFName.of('FontDescriptor'))
      .map((desc) => reread.context.lookup(desc.get(PDFName.of('FontFile2'))))
      .filter((s): s is PDFRawStream => s instanceof PDFRawStream);
    expect(files).toHaveLength(1);
    const embedded = decodePDFRawStream(files[0]!).decode();
    expect(embedded.length).toBe(ttf.length);
    expect(Buffer.from(embedded).equals(Buffer.from(ttf))).toBe(true);
  });
});

describe('a made document', () => {
  it('holds pages, pictures and text, and saves into a file qpdf accepts', async () => {
    const doc = await createDocument();
    const jpeg = await embedJpeg(doc, picture('jpeg'));
    const png = await embedPng(doc, picture('png'));
    expect(jpeg.width).toBeGreaterThan(0);
    expect(png.height).toBeGreaterThan(0);
    const page = addPage(doc, 400, 300);
    expect(page.index).toBe(0);
    expect(addPage(doc, 300, 400).index).toBe(1);
    expect(doc.pageCount).toBe(2);
    drawImage(page, jpeg, 0, 0, 400, 300, 0);
    drawImage(page, png, 100, 100, 50, 40, 90);
    drawText(page, 'Turned', 200, 150, 14, await embedStandardFont(doc, 'Courier-Bold'), { r: 1, g: 0, b: 0.5 }, 270);
    const saved = await saveBytes(doc);
    const check = qpdfCheck(saved);
    expect(check.output).toContain('No syntax or stream encoding errors');
    expect(check.status).toBe(0);
    expect(new TextDecoder().decode(saved.slice(0, 5))).toBe('%PDF-');
  });

  it('refuses a PNG that is not one', async () => {
    const doc = await createDocument();
    await expect(embedPng(doc, picture('jpeg'))).rejects.toThrow();
  });
});
