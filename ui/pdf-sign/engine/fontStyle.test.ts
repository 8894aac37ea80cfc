import { describe, expect, it } from 'vitest';
import { PDFDocument, PDFName, PDFNumber, type PDFDict, type PDFObject, type PDFRef } from 'pdf-lib';
import { combineStyle, descriptorStyle, PageFonts, stripSubset } from './fontStyle';
import { RawPdf } from './rawPdf';

describe('descriptorStyle', () => {
  it.each([
    // flags, weight, italic angle → bold, italic
    ['nothing', 32, undefined, 0, false, false],
    ['FontWeight 700', 32, 700, 0, true, false],
    ['FontWeight 600', 32, 600, 0, true, false],
    ['FontWeight 500', 32, 500, 0, false, false],
    ['ForceBold flag', 32 | (1 << 18), undefined, 0, true, false],
    ['Italic flag', 32 | 64, undefined, 0, false, true],
    ['ItalicAngle -12', 32, undefined, -12, false, true],
    ['ItalicAngle 11.5', 32, 400, 11.5, false, true],
    ['everything', 64 | (1 << 18), 900, -10, true, true],
    ['absent flags', undefined, undefined, undefined, false, false],
  ])('%s', (_, flags, weight, angle, bold, italic) => {
    expect(descriptorStyle(flags, weight, angle)).toEqual({ bold, italic });
  });
});

describe('combineStyle', () => {
  const no = { bold: false, italic: false };
  it.each([
    ['the name guess counts without a descriptor', { bold: true, italic: true }, {}, undefined, { bold: true, italic: true }],
    ['a descriptor overrules the name guess', { bold: true, italic: true }, {}, no, no],
    ['the descriptor alone', no, {}, { bold: true, italic: false }, { bold: true, italic: false }],
    ['the program alone', no, { bold: true, italic: true }, no, { bold: true, italic: true }],
    ['the program beside a name guess', { bold: false, italic: true }, { bold: true }, undefined, { bold: true, italic: true }],
    ['a program saying regular adds nothing', no, { bold: false, italic: false }, undefined, no],
  ])('%s', (_, guess, program, descriptor, want) => {
    expect(combineStyle(guess, program, descriptor)).toEqual(want);
  });
});

it('stripSubset takes off six capitals and "+" only', () => {
  expect(stripSubset('ABCDEF+F2')).toBe('F2');
  expect(stripSubset('abcdef+F2')).toBe('abcdef+F2');
  expect(stripSubset('F2')).toBe('F2');
});

interface FontPlan {
  /** BaseFont; the descriptor's FontName is the same. */
  name: string;
  flags?: number;
  weight?: number;
  italicAngle?: number;
  /** A Type 0 font whose descendant holds the descriptor. */
  type0?: boolean;
  /** A clear-text Type 1 program as the FontFile. */
  type1?: string;
  /** No descriptor at all, as a standard font. */
  bare?: boolean;
}

function fontDict(doc: PDFDocument, plan: FontPlan): PDFRef {
  const ctx = doc.context;
  let descriptor: PDFRef | undefined;
  if (!plan.bare) {
    const d: Record<string, PDFObject | string | number | number[]> = {
      Type: 'FontDescriptor',
      FontName: plan.name,
      Flags: plan.flags ?? 32,
      ItalicAngle: plan.italicAngle ?? 0,
      FontBBox: [0, -200, 1000, 900],
      Ascent: 900,
      Descent: -200,
      CapHeight: 700,
      StemV: 80,
    };
    if (plan.weight !== undefined) d.FontWeight = plan.weight;
    if (plan.type1 !== undefined) {
      const bytes = new TextEncoder().encode(plan.type1);
      d.FontFile = ctx.register(ctx.flateStream(bytes, { Length1: bytes.length, Length2: 0, Length3: 0 }));
    }
    descriptor = ctx.register(ctx.obj(d));
  }
  if (plan.type0) {
    const kid = ctx.register(
      ctx.obj({ Type: 'Font', Subtype: 'CIDFontType2', BaseFont: plan.name, FontDescriptor: descriptor ?? null }),
    );
    return ctx.register(
      ctx.obj({ Type: 'Font', Subtype: 'Type0', BaseFont: `${plan.name}-Identity-H`, Encoding: 'Identity-H', DescendantFonts: [kid] }),
    );
  }
  const font: Record<string, PDFObject | string> = { Type: 'Font', Subtype: plan.type1 ? 'Type1' : 'TrueType', BaseFont: plan.name };
  if (descriptor) font.FontDescriptor = descriptor;
  return ctx.register(ctx.obj(font));
}

/** A PDF whose page 2 uses `plans`, the last one from inside a form XObject. */
async function fixture(plans: FontPlan[], useObjectStreams: boolean): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.addPage([200, 200]);
  const page = doc.addPage([200, 200]);
  const fonts = plans.map((p) => fontDict(doc, p));
  const pageFonts = doc.context.obj({});
  fonts.slice(0, -1).forEach((f, i) => pageFonts.set(PDFName.of(`F${i + 1}`), f));
  const formFonts = doc.context.obj({ FX: fonts[fonts.length - 1]! });
  const form = doc.context.register(
    doc.context.stream('BT /FX 12 Tf (x) Tj ET', {
      Type: 'XObject',
      Subtype: 'Form',
      BBox: [0, 0, 200, 200],
      Resources: { Font: formFonts },
    }),
  );
  page.node.set(PDFName.of('Resources'), doc.context.obj({ Font: pageFonts, XObject: { X1: form } }));
  return doc.save({ useObjectStreams });
}

const PLANS: FontPlan[] = [
  { name: 'ABCDEF+F2', flags: 32 | 64 },
  { name: 'F3', weight: 700 },
  { name: 'CIDFont+F4', flags: 32 | (1 << 18), type0: true },
  { name: 'F5', italicAngle: -11 },
  { name: 'F6', type1: '%!PS-AdobeFont-1.0: F6\n/FontInfo 3 dict dup begin /Weight (Black) readonly def end readonly def\n' },
  { name: 'Helvetica', bare: true },
  { name: 'F7', weight: 400 },
  { name: 'F8', flags: 64, weight: 800 }, // in the form
];

const WANT: Array<[string, { bold: boolean; italic: boolean } | undefined]> = [
  ['ABCDEF+F2', { bold: false, italic: true }],
  ['F3', { bold: true, italic: false }],
  ['CIDFont+F4', { bold: true, italic: false }],
  ['F5', { bold: false, italic: true }],
  ['F6', { bold: true, italic: false }],
  ['Helvetica', undefined],
  ['F7', { bold: false, italic: false }],
  ['F8', { bold: true, italic: true }],
  // pdf.js may report a subset font under its name without the tag.
  ['F2', { bold: false, italic: true }],
  ['no-such-font', undefined],
];

describe('PageFonts', () => {
  it.each([
    ['a cross-reference table', false],
    ['a cross-reference stream and object streams', true],
  ])('reads each font descriptor of a page through %s', async (_, objectStreams) => {
    const raw = await RawPdf.open(await fixture(PLANS, objectStreams));
    expect(raw).toBeDefined();
    const fonts = new PageFonts(raw!);
    for (const [name, want] of WANT) expect([name, await fonts.styleOf(1, name)]).toEqual([name, want]);
    // Page 1 has no fonts; a page past the end has none either.
    expect(await fonts.styleOf(0, 'F3')).toBeUndefined();
    expect(await fonts.styleOf(7, 'F3')).toBeUndefined();
  });

  it('reads the newest copy of an object after an appended update', async () => {
    const base = await fixture([{ name: 'F3', weight: 400 }, { name: 'F9' }], false);
    // Find F3's descriptor and append a new version of it that says bold.
    const doc = await PDFDocument.load(base);
    let descriptorRef: PDFRef | undefined;
    for (const [ref, obj] of doc.context.enumerateIndirectObjects()) {
      const d = obj as PDFDict;
      if (d.get?.(PDFName.of('FontName'))?.toString() === '/F3') descriptorRef = ref;
    }
    const old = doc.context.lookup(descriptorRef!) as PDFDict;
    old.set(PDFName.of('FontWeight'), PDFNumber.of(700));
    const text = new TextDecoder('latin1').decode(base);
    const prev = Number(/startxref\s+(\d+)/.exec(text.slice(text.lastIndexOf('startxref')))![1]);
    const size = doc.context.largestObjectNumber + 1;
    const body = `\n${descriptorRef!.objectNumber} 0 obj\n${old.toString()}\nendobj\n`;
    const xrefAt = base.length + body.length;
    const entry = `${String(base.length + 1).padStart(10, '0')} 00000 n \n`;
    const root = /\/Root\s+(\d+ \d+ R)/.exec(text)![1];
    const tail = `xref\n${descriptorRef!.objectNumber} 1\n${entry}trailer\n<< /Size ${size} /Root ${root} /Prev ${prev} >>\nstartxref\n${xrefAt}\n%%EOF\n`;
    const updated = new Uint8Array([...base, ...new TextEncoder().encode(body + tail)]);
    const fonts = new PageFonts((await RawPdf.open(updated))!);
    expect(await fonts.styleOf(1, 'F3')).toEqual({ bold: true, italic: false });
  });

  it("reads nothing of a file whose cross-reference chain is refused: pdf.js's facts stand alone", async () => {
    const bytes = await fixture(PLANS, false);
    const text = new TextDecoder('latin1').decode(bytes);
    const broken = new TextEncoder().encode(text.replace(/startxref\s+\d+/, 'startxref\n999999999'));
    expect(await RawPdf.open(broken)).toBeUndefined();
  });

  /** A PDF written by hand: object i + 1 is objects[i], object 1 the catalog. */
  function handWritten(objects: string[]): Uint8Array {
    let text = '%PDF-1.7\n';
    const offsets: number[] = [];
    objects.forEach((body, i) => {
      offsets.push(text.length);
      text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    });
    const xref = text.length;
    text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
    for (const o of offsets) text += `${String(o).padStart(10, '0')} 00000 n \n`;
    text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    return new TextEncoder().encode(text);
  }

  // One page whose font F1 is object 4; each case below breaks one step of the look-up.
  const FONT = '<< /Type /Font /Subtype /TrueType /BaseFont /Gauge-Bold /FontDescriptor << /Type /FontDescriptor /FontName /Gauge-Bold /Flags 262178 /FontWeight 700 /ItalicAngle -12 >> >>';
  const onePage = (pages: string, page: string, font = FONT) =>
    handWritten(['<< /Type /Catalog /Pages 2 0 R >>', pages, page, font]);
  const PAGES = '<< /Type /Pages /Count 1 /Kids [3 0 R] >>';
  const PAGE = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 4 0 R >> >> >>';

  it('reads the font of the sound file the cases below break', async () => {
    const fonts = new PageFonts((await RawPdf.open(onePage(PAGES, PAGE)))!);
    expect(await fonts.styleOf(0, 'Gauge-Bold')).toEqual({ bold: true, italic: true });
  });

  it.each([
    ['a page tree root that is not there', handWritten(['<< /Type /Catalog /Pages 9 0 R >>', PAGES, PAGE, FONT])],
    ['a page whose fonts are not a dictionary', onePage(PAGES, PAGE.replace('<< /F1 4 0 R >>', '42'))],
    ['a font reference to an object the file lacks', onePage(PAGES, PAGE.replace('4 0 R', '7 0 R'))],
    ['a font reference whose generation is not the object’s', onePage(PAGES, PAGE.replace('4 0 R', '4 1 R'))],
    ['a font object that is not a dictionary', onePage(PAGES, PAGE, '[/Gauge-Bold]')],
    ['a page tree whose kids are not pages', onePage('<< /Type /Pages /Count 1 /Kids 5 >>', PAGE)],
  ])('gives nothing for %s', async (_, bytes) => {
    const raw = await RawPdf.open(bytes);
    expect(raw).toBeDefined();
    expect(await new PageFonts(raw!).styleOf(0, 'Gauge-Bold')).toBeUndefined();
  });

  it.each([
    ['garbage', new TextEncoder().encode('not a pdf at all')],
    ['empty', new Uint8Array(0)],
    ['a truncated header', new TextEncoder().encode('%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R')],
    ['an xref table that never reaches its trailer', new TextEncoder().encode('%PDF-1.7\nxref\n0 1\n0000000000 65535 f \n[(x)]\nstartxref\n9\n%%EOF')],
    ['an xref section pointing at itself', new TextEncoder().encode('%PDF-1.7\nxref\n0 0\ntrailer\n<< /Prev 9 >>\nstartxref\n9\n%%EOF')],
  ])('opens no reader for %s', async (_, bytes) => {
    expect(await RawPdf.open(bytes)).toBeUndefined();
  });

  // Seven pages in a nested tree: [A: pages 1-3] page 4 [B: pages 5-7], each page
  // of A and page 4 with a font of its own, B's pages inheriting theirs from B.
  function nestedTree(countOfA: number): Uint8Array {
    const font = (n: string, weight: number) => `<< /Type /Font /Subtype /TrueType /BaseFont /${n} /FontDescriptor << /Type /FontDescriptor /FontName /${n} /Flags 32 /FontWeight ${weight} /ItalicAngle 0 >> >>`;
    const page = (parent: number, fontObj?: number) =>
      `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 100 100]${fontObj ? ` /Resources << /Font << /F1 ${fontObj} 0 R >> >>` : ''} >>`;
    return handWritten([
      '<< /Type /Catalog /Pages 2 0 R >>', // 1
      '<< /Type /Pages /Count 7 /Kids [3 0 R 7 0 R 8 0 R] >>', // 2 root
      `<< /Type /Pages /Parent 2 0 R /Count ${countOfA} /Kids [4 0 R 5 0 R 6 0 R] >>`, // 3 A
      page(3, 12), // 4 page 1
      page(3, 13), // 5 page 2
      page(3, 14), // 6 page 3
      page(2, 15), // 7 page 4
      '<< /Type /Pages /Parent 2 0 R /Count 3 /Resources << /Font << /F1 16 0 R >> >> /Kids [9 0 R 10 0 R 11 0 R] >>', // 8 B
      page(8), // 9 page 5
      page(8), // 10 page 6
      page(8), // 11 page 7
      font('P0', 400), // 12
      font('P1', 700), // 13
      font('P2', 400), // 14
      font('P3', 700), // 15
      font('P5', 700), // 16
    ]);
  }

  it.each([
    ['counts that add up', 3],
    ['a node whose count lies', 5],
  ])('finds pages in a nested tree with %s', async (_, countOfA) => {
    const fonts = new PageFonts((await RawPdf.open(nestedTree(countOfA)))!);
    const want = ['P0', 'P1', 'P2', 'P3', 'P5', 'P5', 'P5'];
    for (const [i, name] of want.entries()) {
      expect([i, await fonts.styleOf(i, name)]).toEqual([i, { bold: name !== 'P0' && name !== 'P2', italic: false }]);
    }
    expect(await fonts.styleOf(1, 'P0')).toBeUndefined();
    expect(await fonts.styleOf(7, 'P5')).toBeUndefined();
  });

  it('survives a page tree that loops back on itself', async () => {
    const doc = await PDFDocument.create();
    doc.addPage([100, 100]);
    const pages = doc.catalog.get(PDFName.of('Pages')) as PDFRef;
    const tree = doc.context.lookup(pages) as PDFDict;
    tree.set(PDFName.of('Kids'), doc.context.obj([pages, pages]));
    const raw = await RawPdf.open(await doc.save({ useObjectStreams: false }));
    expect(await new PageFonts(raw!).styleOf(0, 'F1')).toBeUndefined();
  });
});
