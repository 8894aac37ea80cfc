// Saving appends to the opened file instead of rewriting it: the file's bytes stay untouched at
// the front, one update with only what changed follows, and signatures already on the file keep
// verifying. Checked on real outputs with poppler (pdfsig, pdftotext), mupdf and qpdf.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { PDFDict, PDFDocument, PDFName, PDFNumber, PDFRef, StandardFonts } from 'pdf-lib';
import { fonts as fontRows, images, pdfFile, qpdfCheck, solidPngDataUrl, words } from '../../../tests/readback';
import { makeSigner, type Signer } from '../../../tests/signed';
import type { FontSpec, OverlayItem, ResolvedFont } from '../types';
import { buildSignedPdf, type BuildServices, type PageImages } from './buildSignedPdf';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

// A real installed face, so that readers map its glyphs back to letters.
const liberation = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts/LiberationSans-Regular.ttf');
const work = mkdtempSync(join(tmpdir(), 'appended-'));
const latin1 = (bytes: Uint8Array) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('latin1');

function services(answer = true): BuildServices & { questions: string[]; warnings: unknown[][] } {
  const questions: string[] = [];
  const warnings: unknown[][] = [];
  return {
    questions,
    warnings,
    warn: (...args) => warnings.push(args),
    confirm: async (question) => {
      questions.push(question);
      return answer;
    },
    fonts: {
      async resolveFont(spec: FontSpec): Promise<ResolvedFont> {
        const base = { key: spec.family, css: 'x', weight: 400, style: 'normal' as const };
        if (spec.family === 'Liberation Sans') return { ...base, label: 'Liberation Sans', path: liberation, ascentRatio: 0.905, lineRatio: 1.149 };
        return { ...base, label: `${spec.std} (built-in)`, ascentRatio: 0.718, lineRatio: 1.2 };
      },
      fontBytes: async (path) => new Uint8Array(readFileSync(path)),
    },
  };
}

const noPages: PageImages = { pageCount: 0, render: () => Promise.reject(new Error('page images were not expected')) };
const font = (family: string): FontSpec => ({ family, bold: false, italic: false, std: 'Helvetica' });
const red = solidPngDataUrl(8, 4, [255, 0, 0]);
/** Items on pages 1 and 2 of three; page 3 is left alone. */
const items: OverlayItem[] = [
  { id: 'a', page: 0, kind: 'text', x: 20, y: 40, text: 'Mk', font: font('Liberation Sans'), size: 10, color: '#0000ff' },
  { id: 'b', page: 1, kind: 'text', x: 30, y: 60, text: 'Hx', font: font(''), size: 10, color: '#0000ff' },
  { id: 'c', page: 0, kind: 'image', src: red, w: 20, h: 10, x: 100, y: 100 },
  { id: 'd', page: 1, kind: 'image', src: red, w: 20, h: 10, x: 100, y: 100 },
];

/** Three pages of text, written by pdf-lib, then by qpdf with the cross-reference kind asked for. */
async function threePages(kind: 'table' | 'stream'): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const helvetica = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= 3; n++) doc.addPage([300, 200]).drawText(`Page ${n} of the agreement`, { x: 20, y: 150, size: 12, font: helvetica });
  const plain = join(work, `plain-${kind}.pdf`);
  writeFileSync(plain, await doc.save({ useObjectStreams: false }));
  const out = join(work, `${kind}.pdf`);
  execFileSync('qpdf', [`--object-streams=${kind === 'table' ? 'disable' : 'generate'}`, plain, out]);
  return new Uint8Array(readFileSync(out));
}

/** The cross-reference section an update ends with, read from its own text. */
function lastSection(bytes: Uint8Array): { kind: 'table' | 'stream'; prev: number | undefined; objects: number[] } {
  const text = latin1(bytes);
  const startxref = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(text)![1]);
  const section = text.slice(startxref);
  const objects: number[] = [];
  if (section.startsWith('xref')) {
    const table = section.slice(4, section.indexOf('trailer'));
    const lines = table.trim().split(/\r?\n/);
    for (let i = 0; i < lines.length; ) {
      const [first, count] = lines[i]!.trim().split(/\s+/).map(Number);
      for (let k = 0; k < count!; k++) if (lines[i + 1 + k]!.trim().endsWith('n')) objects.push(first! + k);
      i += 1 + count!;
    }
    const prev = /\/Prev (\d+)/.exec(section.slice(section.indexOf('trailer')));
    return { kind: 'table', prev: prev ? Number(prev[1]) : undefined, objects };
  }
  const dict = section.slice(0, section.indexOf('stream'));
  const index = /\/Index \[([\d\s]+)\]/.exec(dict)![1]!.trim().split(/\s+/).map(Number);
  for (let i = 0; i < index.length; i += 2) for (let k = 0; k < index[i + 1]!; k++) objects.push(index[i]! + k);
  const prev = /\/Prev (\d+)/.exec(dict);
  return { kind: 'stream', prev: prev ? Number(prev[1]) : undefined, objects };
}

const startxrefOf = (bytes: Uint8Array) => Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(latin1(bytes))![1]);

async function idOf(bytes: Uint8Array): Promise<string[]> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  const id = doc.context.lookup(doc.context.trailerInfo.ID);
  return id ? id.toString().slice(1, -1).trim().split(/\s+/) : [];
}

/** Each glyph mupdf reads on page n: its character, font name, size and baseline origin (y down). */
function mupdfGlyphs(file: string, n: number): Array<{ c: string; font: string; size: number; x: number; y: number }> {
  const xml = execFileSync('mutool', ['draw', '-F', 'stext', '-o', '-', file, String(n)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const glyphs: Array<{ c: string; font: string; size: number; x: number; y: number }> = [];
  let current = { font: '', size: 0 };
  for (const m of xml.matchAll(/<font name="([^"]*)" size="([\d.]+)"|<char [^>]*x="([\d.-]+)" y="([\d.-]+)"[^>]* c="([^"]*)"/g)) {
    if (m[1] !== undefined) current = { font: m[1], size: Number(m[2]) };
    else glyphs.push({ c: m[5]!, ...current, x: Number(m[3]), y: Number(m[4]) });
  }
  return glyphs;
}

function expectChecked(file: string): void {
  const check = qpdfCheck(file);
  expect(check.output).toMatch(/No syntax or stream encoding errors found/);
  expect(check.status, check.output).toBe(0);
}

describe('saving appends one update to the opened file', () => {
  let signer: Signer;
  const sources: Record<string, Uint8Array> = {};
  beforeAll(async () => {
    signer = makeSigner();
    for (const kind of ['table', 'stream'] as const) {
      sources[kind] = await threePages(kind);
      sources[`signed ${kind}`] = signer.sign(sources[kind]!);
    }
  });

  it.each([
    ['table', 'table'],
    ['stream', 'stream'],
    ['signed table', 'table'],
    ['signed stream', 'stream'],
  ] as const)('%s file: original bytes first, then only what changed, in a %s section', async (name, kind) => {
    const input = sources[name]!;
    const s = services();
    const result = await buildSignedPdf(input, items, noPages, s);
    expect(result.flattened).toBe(false);
    expect(result.rewritten).toBeUndefined();
    expect(s.questions).toEqual([]);
    const out = result.bytes;
    expect(Buffer.from(out.subarray(0, input.length)).equals(Buffer.from(input))).toBe(true);

    // One update: its section of the same kind as the file's last, pointing back at it.
    const appended = latin1(out.subarray(input.length));
    expect(appended.match(/startxref/g)).toHaveLength(1);
    const section = lastSection(out);
    expect(section.kind).toBe(kind);
    expect(section.prev).toBe(startxrefOf(input));
    expect((await idOf(out))[0]).toBe((await idOf(input))[0]);

    // The pages that gained items are in it; the untouched page is not.
    const pages = (await PDFDocument.load(input, { updateMetadata: false })).getPages().map((p) => p.ref.objectNumber);
    expect(section.objects).toEqual(expect.arrayContaining([pages[0], pages[1]]));
    expect(section.objects).not.toContain(pages[2]);
    // The update is what was added (the face's file, compressed, one picture, a few small
    // objects), not the document again.
    expect(out.length - input.length).toBeLessThan(readFileSync(liberation).length + 10_000);

    const file = pdfFile(out, name.replace(' ', '-'));
    expectChecked(file);
    if (name.startsWith('signed')) {
      expect(signer.validations(input)).toEqual(['Signature is Valid.']);
      expect(signer.validations(out)).toEqual(['Signature is Valid.']);
    }

    // Text is text where it was placed, the installed face embedded whole, the picture once.
    const mk = mupdfGlyphs(file, 1).filter((g) => g.c === 'M' || g.c === 'k');
    expect(mk.map((g) => [g.c, g.font, g.size, g.x, g.y])).toEqual([
      ['M', expect.stringContaining('LiberationSans'), 10, 20, 40],
      ['k', expect.stringContaining('LiberationSans'), 10, expect.closeTo(28.33, 2), 40],
    ]);
    const hx = mupdfGlyphs(file, 2).filter((g) => g.c === 'H' || g.c === 'x');
    expect(hx.map((g) => [g.c, g.x, g.y])).toEqual([
      ['H', 30, 60],
      ['x', expect.closeTo(37.22, 2), 60],
    ]);
    expect(words(file).map((p) => p.words.map((w) => w.text).sort())).toEqual([
      ['1', 'Mk', 'Page', 'agreement', 'of', 'the'],
      ['2', 'Hx', 'Page', 'agreement', 'of', 'the'],
      ['3', 'Page', 'agreement', 'of', 'the'],
    ]);
    const face = fontRows(file).filter((f) => f.name.includes('LiberationSans'));
    expect(face.map((f) => [f.embedded, f.subset])).toEqual([[true, false]]);
    expect(images(file)).toHaveLength(2);
    expect(new Set(images(file).map((i) => i.object)).size).toBe(1);
  });

  it('wraps the page\'s own content in q … Q and adds the items as a stream of their own', async () => {
    // A page that leaves a transform and a fill colour set must not move or tint the items.
    const doc = await PDFDocument.create();
    const page = doc.addPage([300, 200]);
    const leaky = doc.context.flateStream('2 0 0 2 50 50 cm 0 1 0 rg 0 0 10 10 re f');
    page.node.set(PDFName.of('Contents'), doc.context.register(leaky));
    const input = await doc.save({ useObjectStreams: false });
    const original = (await PDFDocument.load(input)).getPage(0).node.get(PDFName.of('Contents'))!.toString();

    const result = await buildSignedPdf(input, [items[1]!].map((i) => ({ ...i, page: 0 })), noPages, services());
    const file = pdfFile(result.bytes, 'leaky');
    expectChecked(file);
    const saved = await PDFDocument.load(result.bytes);
    const contents = saved.getPage(0).node.Contents()!.toString();
    // The page's own stream is still referenced as it was, between the wrapping streams.
    const refs = contents.match(/\d+ 0 R/g)!;
    expect(refs).toHaveLength(4);
    expect(refs[1]).toBe(original);
    const hx = mupdfGlyphs(file, 1).filter((g) => g.c === 'H');
    expect(hx.map((g) => [g.size, g.x, g.y])).toEqual([[10, 30, 60]]);
  });

  it('writes the same bytes on a second save: the original plus the current items, never an update of the first output', async () => {
    const input = sources['signed table']!;
    // The same moment for both: each save records when it was made.
    const now = () => new Date(Date.UTC(2026, 0, 2));
    const first = await buildSignedPdf(input, items, noPages, { ...services(), now });
    const second = await buildSignedPdf(input, items, noPages, { ...services(), now });
    expect(Buffer.from(second.bytes).equals(Buffer.from(first.bytes))).toBe(true);
    expect(lastSection(second.bytes).prev).toBe(startxrefOf(input));
  });
});

describe('finding the pages of a file it reads only in part', () => {
  /**
   * Five pages in a tree of branches: the root holds a branch of two, a page, a branch of one
   * and a branch whose only kid is a branch of one; the fonts come from the root's resources.
   */
  async function branched(): Promise<Uint8Array> {
    const doc = await PDFDocument.create();
    const helvetica = await doc.embedFont(StandardFonts.Helvetica);
    for (let n = 1; n <= 5; n++) doc.addPage([300, 200]).drawText(`Sheet ${n}`, { x: 20, y: 150, size: 12, font: helvetica });
    const { context } = doc;
    const root = doc.catalog.Pages();
    const rootRef = doc.catalog.get(PDFName.of('Pages')) as PDFRef;
    const leaves = doc.getPages().map((p) => p.ref);
    // The pages' resources move up to the root, which every page inherits them from.
    const fontNames = context.obj({});
    for (const p of doc.getPages()) {
      const own = p.node.lookup(PDFName.of('Resources'), PDFDict).lookup(PDFName.of('Font'), PDFDict);
      for (const [name, font] of own.entries()) fontNames.set(name, font);
      p.node.delete(PDFName.of('Resources'));
    }
    root.set(PDFName.of('Resources'), context.obj({ Font: fontNames }));
    const branch = (kids: PDFRef[], parent: PDFRef, count: number): PDFRef => {
      const ref = context.nextRef();
      context.assign(ref, context.obj({ Type: 'Pages', Kids: kids, Count: count, Parent: parent }));
      for (const kid of kids) context.lookup(kid, PDFDict).set(PDFName.of('Parent'), ref);
      return ref;
    };
    const a = branch([leaves[0]!, leaves[1]!], rootRef, 2);
    const c = branch([leaves[3]!], rootRef, 1);
    const d = branch([leaves[4]!], rootRef, 1);
    const e = branch([d], rootRef, 1);
    context.lookup(d, PDFDict).set(PDFName.of('Parent'), e);
    context.lookup(leaves[2]!, PDFDict).set(PDFName.of('Parent'), rootRef);
    root.set(PDFName.of('Kids'), context.obj([a, leaves[2]!, c, e]));
    root.set(PDFName.of('Count'), PDFNumber.of(5));
    return doc.save({ useObjectStreams: false });
  }

  it('puts each item on its own page through nested branches and inherited resources', async () => {
    const input = await branched();
    expect(words(pdfFile(input, 'branched')).map((p) => p.words.map((w) => w.text).join(' '))).toEqual(['Sheet 1', 'Sheet 2', 'Sheet 3', 'Sheet 4', 'Sheet 5']);
    const marks: OverlayItem[] = [4, 0, 2, 3, 1].map((page) => ({ ...items[1]!, id: `m${page}`, page, text: `Mark${page + 1}` }) as OverlayItem);
    const result = await buildSignedPdf(input, marks, noPages, services());
    expect(result.rewritten).toBeUndefined();
    expect(Buffer.from(result.bytes.subarray(0, input.length)).equals(Buffer.from(input))).toBe(true);
    const file = pdfFile(result.bytes, 'branched-out');
    expectChecked(file);
    expect(words(file).map((p) => p.words.map((w) => w.text).sort().join(' '))).toEqual(
      [1, 2, 3, 4, 5].map((n) => `${n} Mark${n} Sheet`),
    );
  });
});

describe('files the update cannot be appended to', () => {
  it.each([
    ['every object moved by bytes inserted after the header', (t: string) => t.replace('\n', '\n% a line no cross-reference counted\n')],
    ['startxref pointing past the end', (t: string) => t.replace(/startxref\s+\d+/, 'startxref 99999999')],
    ['no cross-reference data at all', (t: string) => t.replace(/xref[\s\S]*$/, '')],
  ])('rewrites a file with %s whole, and says so', async (_what, damage) => {
    const input = new Uint8Array(Buffer.from(damage(latin1(await threePages('table'))), 'latin1'));
    const result = await buildSignedPdf(input, items, noPages, services());
    expect(result.flattened).toBe(false);
    expect(result.rewritten).toBe(true);
    const file = pdfFile(result.bytes, 'repaired');
    expectChecked(file);
    expect(words(file)[0]!.words.map((w) => w.text)).toContain('Mk');
  });
});

describe('a signed file whose cross-reference data has small defects readers repair', () => {
  let signer: Signer;
  let signed: Uint8Array;
  let offSigned: Uint8Array;
  beforeAll(async () => {
    signer = makeSigner();
    signed = signer.sign(await threePages('table'));
    // Signed over its defect, as another program signs such a file: the signature covers it.
    offSigned = signer.sign(offsetOff(await threePages('table')));
  });

  /** The file with its first table's second in-use entry two bytes past its object. */
  const offsetOff = (bytes: Uint8Array): Uint8Array => {
    const t = latin1(bytes);
    const firstTable = t.indexOf('\nxref\n') + 1;
    const entries = [...t.slice(firstTable, t.indexOf('trailer', firstTable)).matchAll(/(\d{10}) 00000 n/g)];
    const entry = entries[1]!;
    const where = firstTable + entry.index;
    const offset = Number(entry[1]);
    expect(t.slice(offset).match(/^\d+ 0 obj/)).not.toBeNull();
    return new Uint8Array(Buffer.from(t.slice(0, where) + String(offset + 2).padStart(10, '0') + t.slice(where + 10), 'latin1'));
  };

  it.each([
    ['one offset two bytes off', () => offSigned],
    ['4 KB of junk after %%EOF', () => new Uint8Array([...signed, ...Buffer.alloc(4096, 'junk ')])],
  ])('with %s is appended to, and its signature still verifies', async (_what, source) => {
    const input = source();
    // poppler repairs it and verifies the signature before the save, as after it.
    expect(signer.validations(input)).toEqual(['Signature is Valid.']);
    const s = services();
    const result = await buildSignedPdf(input, items, noPages, s);
    expect(result.flattened).toBe(false);
    expect(result.rewritten).toBeUndefined();
    expect(s.questions).toEqual([]);
    expect(Buffer.from(result.bytes.subarray(0, input.length)).equals(Buffer.from(input))).toBe(true);
    expect(lastSection(result.bytes).prev).toBe(startxrefOf(input === offSigned ? offSigned : signed));
    expect(signer.validations(result.bytes)).toEqual(['Signature is Valid.']);
    const file = pdfFile(result.bytes, 'repaired-signed');
    expect(words(file)[0]!.words.map((w) => w.text)).toEqual(expect.arrayContaining(['Page', 'Mk']));
    expect(words(file)[1]!.words.map((w) => w.text)).toEqual(expect.arrayContaining(['Hx']));
  });

  it('without signatures, the same defect still has the file rewritten clean', async () => {
    const result = await buildSignedPdf(offsetOff(await threePages('table')), items, noPages, services());
    expect(result.rewritten).toBe(true);
    expectChecked(pdfFile(result.bytes, 'repaired-unsigned'));
  });
});
