// A save records what it drew, and opening the result offers exactly that back, over the very
// bytes it was appended to; anything that touched the file since (another update, a signature,
// a rewrite) makes the offer go away. Checked on real saves, with qpdf and poppler reading them.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import fontkit from '@pdf-lib/fontkit';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { PDFDocument, PDFName, PDFString } from 'pdf-lib';
import { pdfFile, qpdfCheck, readBytes, words } from '../../../tests/readback';
import { makeSigner } from '../../../tests/signed';
import { prepareSignature } from '../engine/signature';
import { readCrossReferences } from '../engine/crossReferences';
import { compositeSubset, LINE } from '../../../tests/subsetFonts';
import { typedLayout, TYPED_SIZE } from '../signatures/typed';
import { buildSignedPdf, type BuildServices, type PageImages } from '../saving/buildSignedPdf';
import type { FontSpec, ImageItem, OverlayItem, ResolvedFont } from '../types';
import { dataUrl, encodePng } from './png';
import { findResumeOffer, resumeQuestion, unreadableNote } from './offer';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

const fixtures = resolve(__dirname, '../../../tests/fixtures');
const faces = resolve(__dirname, '../../assets/fonts');
const liberation = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts/LiberationSans-Regular.ttf');
const noPages: PageImages = { pageCount: 0, render: () => Promise.reject(new Error('page images were not expected')) };

const services: BuildServices = {
  warn: () => undefined,
  confirm: async () => true,
  fonts: {
    async resolveFont(spec: FontSpec): Promise<ResolvedFont> {
      const base = { key: spec.family, css: 'x', weight: 400, style: 'normal' as const };
      if (spec.family === 'Liberation Sans') return { ...base, label: 'Liberation Sans', path: liberation, ascentRatio: 0.905, lineRatio: 1.149 };
      return { ...base, label: spec.std, ascentRatio: 0.718, lineRatio: 1.2 };
    },
    fontBytes: async (path) => new Uint8Array(readFileSync(path)),
    handwritingBytes: async () => new Uint8Array(readFileSync(join(faces, 'DancingScript-Regular.otf'))),
  },
};

const font = (family: string, embedded?: string): FontSpec => ({
  family,
  bold: false,
  italic: false,
  std: 'Helvetica',
  ...(embedded ? { embedded: { ref: embedded, family, bold: false, italic: false } } : {}),
});

/** A 3 × 2 picture whose pixels run from opaque to fully transparent. */
async function seeThrough(): Promise<string> {
  const rgba = new Uint8Array([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255, 40, 50, 60, 64, 70, 80, 90, 200]);
  return dataUrl('image/png', await encodePng(3, 2, rgba));
}

function typedName(page: number): ImageItem {
  const face = fontkit.create(readFileSync(join(faces, 'DancingScript-Regular.otf')));
  const run = face.layout('Ada Lovelace');
  const k = TYPED_SIZE / face.unitsPerEm;
  const name = typedLayout('Ada Lovelace', 'dancing-script', '#00c000', { left: -run.bbox.minX * k, right: run.bbox.maxX * k, ascent: run.bbox.maxY * k, descent: -run.bbox.minY * k })!;
  return { id: `typed${page}`, page, kind: 'image', src: 'data:image/png;base64,', w: name.w / 2, h: name.h / 2, x: 40, y: 120, typed: name };
}

/** Every kind of item, on page `page`. */
async function everyKind(page: number): Promise<OverlayItem[]> {
  return [
    { id: `face${page}`, page, kind: 'text', x: 20, y: 40, text: 'Installed\nface', font: font('Liberation Sans'), size: 11, color: '#0000ff' },
    { id: `std${page}`, page, kind: 'text', x: 20, y: 80, text: 'Standard', font: font(''), size: 9, color: '#102030' },
    { id: `pic${page}`, page, kind: 'image', src: await seeThrough(), w: 30, h: 20, x: 100, y: 100 },
    { id: `ink${page}`, page, kind: 'image', src: 'data:image/png;base64,', w: 60, h: 10, x: 100, y: 50, ink: { w: 120, h: 20, color: '#0000ff', strokes: [[10, 10, 4, 110, 10, 4]] } },
    typedName(page),
    { id: `mark${page}`, page, kind: 'mark', mark: 'check', x: 20, y: 20, w: 12, h: 12, color: '#ff0000' },
  ];
}

/** The items as they come back: drawn and typed signatures' pictures are made again from their strokes. */
const comparable = (items: readonly OverlayItem[]) => items.map((item) => (item.kind === 'image' && (item.ink || item.typed) ? { ...item, src: 'made again' } : item));

const rotations = () => new Uint8Array(readFileSync(join(fixtures, 'pdf', 'rotations.pdf')));
const offerServices = { signaturePicture: async () => 'made again' };

describe('a save offered back', () => {
  it.each([
    ['an upright page', 0],
    ['a page turned by 90°', 1],
  ])('gives back every kind of item on %s, over the bytes it appended to', async (_, page) => {
    const input = rotations();
    const items = await everyKind(page);
    const { bytes } = await buildSignedPdf(input, items, noPages, services);
    expect(qpdfCheck(pdfFile(bytes, 'every-kind')).status).toBe(0);
    const offer = await findResumeOffer(bytes, offerServices);
    expect(offer).not.toBeNull();
    expect(offer!.length).toBe(input.length);
    expect(Buffer.from(bytes.subarray(0, offer!.length)).equals(Buffer.from(input))).toBe(true);
    expect(offer!.unreadable).toBe(0);
    expect(comparable(offer!.items)).toEqual(comparable(items));
    // The see-through picture comes back pixel for pixel, alpha included.
    expect((offer!.items.find((item) => item.id === `pic${page}`) as ImageItem).src).toBe(await seeThrough());
    expect(offer!.unreadable).toBe(0);
  });

  it('keeps the document font an item carried, and the form values the save wrote', async () => {
    const input = await compositeSubset();
    const doc = await PDFDocument.load(input);
    const fontRef = [...doc.context.enumerateIndirectObjects()].find(([, o]) => String(o).includes('/Type /Font'))![0];
    const item: OverlayItem = { id: 'own', page: 0, kind: 'text', x: 20, y: 150, text: 'Jane', font: font('Liberation Sans', `${fontRef.objectNumber} 0`), size: 14, color: '#000000' };
    const { bytes } = await buildSignedPdf(input, [item], noPages, services, new Map([['name', 'Ann']]));
    const offer = await findResumeOffer(bytes);
    expect(offer?.items).toEqual([item]);
    expect(offer?.forms).toEqual({ name: 'Ann' });
    expect(words(pdfFile(bytes, 'own')).flatMap((p) => p.words.map((w) => w.text))).toEqual(expect.arrayContaining(LINE.split(' ').concat('Jane')));
  });

  it('grows the file by a few KB at most beyond what it draws', async () => {
    const input = rotations();
    const items = await everyKind(0);
    const withRecord = (await buildSignedPdf(input, items, noPages, services)).bytes;
    // The same save without a record: a certificate signature makes a save final, so it keeps none.
    const without = (await buildSignedPdf(input, items, noPages, services, new Map(), true)).bytes;
    expect(await findResumeOffer(without)).toBeNull();
    const growth = withRecord.length - without.length;
    expect(growth).toBeGreaterThan(0);
    expect(growth).toBeLessThan(4096);
  });

  it('says what it offers', () => {
    const saved = Date.UTC(2026, 11, 14, 12);
    expect(resumeQuestion(1, saved, 'en-GB')).toBe('This file has 1 item added by Quiverly on 14 Dec 2026. Edit them again?');
    expect(resumeQuestion(3, saved, 'en-GB')).toBe('This file has 3 items added by Quiverly on 14 Dec 2026. Edit them again?');
    expect(unreadableNote(1)).toBe("1 item couldn't be read back and stays part of the page");
  });
});

describe('save, edit again, save', () => {
  it('gives the earlier revision plus exactly one update, with the moved text where it was moved', async () => {
    const input = rotations();
    const text: OverlayItem = { id: 'say', page: 0, kind: 'text', x: 20, y: 40, text: 'Oldword', font: font('Liberation Sans'), size: 12, color: '#000000' };
    const tick: OverlayItem = { id: 'tick', page: 0, kind: 'mark', mark: 'check', x: 20, y: 60, w: 12, h: 12, color: '#000000' };
    const first = (await buildSignedPdf(input, [text, tick], noPages, services)).bytes;
    const offer = await findResumeOffer(first);
    expect(offer?.items).toEqual([text, tick]);
    const earlier = first.slice(0, offer!.length);
    const moved = offer!.items.map((item) => (item.id === 'say' ? { ...item, x: 120, y: 140, text: 'Newword' } : item));
    const second = (await buildSignedPdf(earlier, moved, noPages, services)).bytes;

    // The original's bytes, then one update: nothing of the first save is underneath.
    expect(Buffer.from(second.subarray(0, input.length)).equals(Buffer.from(input))).toBe(true);
    const before = readCrossReferences(input);
    const after = readCrossReferences(second);
    expect(after.sound && before.sound && after.revisions.length - before.revisions.length).toBe(1);
    const file = pdfFile(second, 'edited-again');
    expect(qpdfCheck(file).status).toBe(0);
    const found = words(file)[0]!.words;
    expect(found.some((w) => w.text === 'Oldword')).toBe(false);
    const now = found.find((w) => w.text === 'Newword');
    expect(now?.xMin).toBeCloseTo(120, 0);
    expect(now!.yMax).toBeGreaterThan(140);
    expect(now!.yMax).toBeLessThan(145);
    // And it is offered again, as the new save left it.
    expect((await findResumeOffer(second))?.items).toEqual(moved);
  });
});

describe('no offer once the save is not the last word', () => {
  let saved: Uint8Array;
  let file: string;
  beforeAll(async () => {
    saved = (await buildSignedPdf(rotations(), await everyKind(0), noPages, services)).bytes;
    file = pdfFile(saved, 'saved');
  });

  it('is offered as saved', async () => {
    expect(await findResumeOffer(saved)).not.toBeNull();
  });

  it('after a rewrite by qpdf', async () => {
    const out = `${file}.qpdf.pdf`;
    execFileSync('qpdf', [file, out]);
    expect(await findResumeOffer(readBytes(out))).toBeNull();
  });

  it('after another program updates the page on top', async () => {
    // Its update carries the page again, piece data and all: the record is no longer the last word.
    const updated = await appendPageUpdate(saved);
    // A sound update that carries the page, piece data and all.
    const xref = readCrossReferences(updated);
    expect(xref.sound && xref.revisions.length).toBe(3);
    expect(Buffer.from(updated).lastIndexOf('/Quiverly')).toBeGreaterThan(saved.length);
    expect(await findResumeOffer(updated)).toBeNull();
  });

  it('after a certificate signature by Quiverly on top', async () => {
    const signed = await prepareSignature(saved, {
      page: 0,
      rectFor: () => [36, 36, 216, 90],
      width: 180,
      height: 54,
      lines: ['Signed'],
      signer: 'Test Signer',
      date: new Date(),
    });
    expect(await findResumeOffer(signed)).toBeNull();
  });

  it('when the revision it appended to was changed (hash)', async () => {
    const tampered = saved.slice();
    // A byte of the first page's text, inside the earlier revision.
    const at = Buffer.from(tampered).indexOf('Page');
    tampered[at] = tampered[at]! ^ 1;
    expect(await findResumeOffer(tampered)).toBeNull();
  });

  it('after a signature by pdfsig on top', async () => {
    expect(await findResumeOffer(makeSigner().sign(saved))).toBeNull();
  });
});

/**
 * `saved` plus an update (a classic table) that writes page 1's object again as it stands with
 * /Lang added: another program's small change on top of the save.
 */
async function appendPageUpdate(saved: Uint8Array): Promise<Uint8Array> {
  const text = Buffer.from(saved).toString('latin1');
  const doc = await PDFDocument.load(saved);
  const page = doc.getPage(0);
  page.node.set(PDFName.of('Lang'), PDFString.of('en'));
  const body = `${page.ref.objectNumber} ${page.ref.generationNumber} obj\n${page.node.toString()}\nendobj\n`;
  const prev = Number(text.slice(text.lastIndexOf('startxref') + 9).trim().split(/\s+/)[0]);
  const xrefAt = saved.length + body.length;
  const tail =
    `xref\n0 1\n0000000000 65535 f \n${page.ref.objectNumber} 1\n${String(saved.length).padStart(10, '0')} 00000 n \n` +
    `trailer\n<< /Size ${doc.context.largestObjectNumber + 1} /Root ${doc.context.trailerInfo.Root!.toString()} /Prev ${prev} >>\nstartxref\n${xrefAt}\n%%EOF\n`;
  return new Uint8Array(Buffer.concat([Buffer.from(saved), Buffer.from(body + tail, 'latin1')]));
}
