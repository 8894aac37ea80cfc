// Which characters a document's embedded fonts can show again, and with which codes: read from
// fonts as three kinds of producer write them (a composite subset, a simple TrueType subset,
// a whole Type 1 program), and from ToUnicode maps written by hand.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { PDFDocument, PDFName, StandardFonts } from 'pdf-lib';
import { fonts as fontRows, pdfFile } from '../../../tests/readback';
import { compositeSubset, simpleSubset } from '../../../tests/subsetFonts';
import { documentFontCodes, encodeWith, hasEveryCharacter, parseToUnicode, trueTypeGlyphs, type DocumentFontCodes } from './documentFont';
import { RawPdf } from './rawPdf';

const standardFonts = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts');

/** A whole Type 1 program with WinAnsiEncoding and no ToUnicode, as older producers wrote them. */
async function type1Whole(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([400, 300]);
  const pfb = readFileSync(join(standardFonts, 'FoxitSerif.pfb'));
  const program = doc.context.flateStream(pfb);
  const descriptor = doc.context.obj({
    Type: 'FontDescriptor', FontName: 'FoxitSerif', Flags: 34, FontBBox: [0, -200, 1000, 900], ItalicAngle: 0,
    Ascent: 900, Descent: -200, CapHeight: 700, StemV: 80, FontFile: doc.context.register(program),
  });
  const widths = Array.from({ length: 224 }, () => 500);
  const font = doc.context.register(doc.context.obj({
    Type: 'Font', Subtype: 'Type1', BaseFont: 'FoxitSerif', FirstChar: 32, LastChar: 255, Widths: widths,
    Encoding: 'WinAnsiEncoding', FontDescriptor: doc.context.register(descriptor),
  }));
  page.node.newFontDictionary('T1', font);
  return doc.save();
}

async function codesOf(bytes: Uint8Array): Promise<DocumentFontCodes | undefined> {
  const file = pdfFile(bytes, 'font');
  const row = fontRows(file)[0]!;
  const raw = await RawPdf.open(bytes);
  return documentFontCodes(raw!, `${row.object} 0`);
}

describe('the characters an embedded font can show again', () => {
  let composite: Uint8Array;
  let simple: Uint8Array;
  beforeAll(async () => {
    composite = await compositeSubset();
    simple = await simpleSubset();
  });

  it.each([
    ['a composite subset', () => composite, 2],
    ['a simple TrueType subset', () => simple, 1],
  ])('%s has the letters it was written with and no others', async (_, bytes, bytesPerCode) => {
    const codes = await codesOf(bytes());
    expect(codes?.bytesPerCode).toBe(bytesPerCode);
    expect(hasEveryCharacter(codes!, 'Jane Doe\nDean')).toBe(true);
    expect(hasEveryCharacter(codes!, 'Jake')).toBe(false);
    expect(hasEveryCharacter(codes!, 'Łukasz')).toBe(false);
    expect(encodeWith(codes!, 'Jx')).toBeUndefined();
  });

  it("encodes a line with the codes the document's own text uses", async () => {
    // The subset numbers its glyphs itself; the text already on the page is in those codes.
    const codes = (await codesOf(composite))!;
    const hex = encodeWith(codes, 'Doe')!;
    expect(hex).not.toBe('0044006f0065');
    const content = execFileSync('qpdf', ['--qdf', '--object-streams=disable', pdfFile(composite, 'qdf'), '-'], { encoding: 'latin1' });
    const shown = [...content.matchAll(/<([0-9a-fA-F]{4,})>/g)].map((m) => m[1]!.toLowerCase()).join('');
    expect(shown).toContain(hex);
  });

  it('reads a whole Type 1 program in WinAnsiEncoding without a ToUnicode map', async () => {
    const codes = (await codesOf(await type1Whole()))!;
    expect(codes.bytesPerCode).toBe(1);
    expect(hasEveryCharacter(codes, 'Zoë Müller – 5 €')).toBe(true);
    expect(encodeWith(codes, 'é€')).toBe('e980');
  });

  it('gives nothing for fonts new text must not reuse', async () => {
    const doc = await PDFDocument.create();
    const helvetica = await doc.embedFont(StandardFonts.Helvetica);
    doc.addPage([200, 200]).drawText('Plain', { font: helvetica });
    expect(await codesOf(await doc.save())).toBeUndefined();

    // A composite font with a CMap other than Identity-H.
    const other = await PDFDocument.load(composite);
    for (const [, obj] of other.context.enumerateIndirectObjects()) {
      if ('get' in obj && (obj as { get(k: PDFName): unknown }).get(PDFName.of('Subtype')) === PDFName.of('Type0')) {
        (obj as unknown as { set(k: PDFName, v: PDFName): void }).set(PDFName.of('Encoding'), PDFName.of('Identity-V'));
      }
    }
    expect(await codesOf(await other.save())).toBeUndefined();
  });
});

describe('ToUnicode maps', () => {
  const cmap = (body: string) => new TextEncoder().encode(`/CIDInit /ProcSet findresource begin\n${body}\nendcmap`);

  it.each([
    ['single codes', '2 beginbfchar\n<0003> <0041>\n<0004> <00E9>\nendbfchar', 2, [[3, 0x41], [4, 0xe9]]],
    ['a range counting up', '1 beginbfrange\n<41> <43> <0061>\nendbfrange', 1, [[0x41, 0x61], [0x42, 0x62], [0x43, 0x63]]],
    ['a range of listed targets', '1 beginbfrange\n<0010> <0011> [<0058> <0059>]\nendbfrange', 2, [[0x10, 0x58], [0x11, 0x59]]],
    ['a character outside the BMP', '1 beginbfchar\n<0005> <D83DDE00>\nendbfchar', 2, [[5, 0x1f600]]],
    ['ligatures and control characters left out', '3 beginbfchar\n<01> <00660069>\n<02> <0009>\n<03> <0020>\nendbfchar', 1, [[3, 0x20]]],
    ['codes of the wrong length left out', '2 beginbfchar\n<41> <0041>\n<0042> <0042>\nendbfchar', 2, [[0x42, 0x42]]],
    ['the first mapping of a code kept', '2 beginbfchar\n<0007> <0041>\n<0007> <0042>\nendbfchar', 2, [[7, 0x41]]],
  ] as const)('%s', (_, body, bytes, expected) => {
    expect([...parseToUnicode(cmap(body), bytes)]).toEqual(expected);
  });

  it.each([
    // Each of these made the old patterns rescan the rest of the map from every start: minutes in WebKit.
    ['blocks that never end', 'beginbfchar <0001> '.repeat(20_000)],
    ['hex strings that never close', '1 beginbfchar\n<0003> <0041>\nendbfchar\n' + '<'.repeat(200_000)],
    ['ranges with arrays that never close', 'beginbfrange <00> <01> ['.repeat(10_000)],
  ])('reads a hostile map with %s in one pass', (_, body) => {
    const started = performance.now();
    const map = parseToUnicode(cmap(body), 2);
    expect(map.size).toBeLessThanOrEqual(65536);
    // Not a timing test: the old patterns took minutes over these, one pass takes milliseconds.
    expect(performance.now() - started).toBeLessThan(10_000);
  });

  it('keeps a map read before junk, and skips strings and names on the way', () => {
    const map = parseToUnicode(cmap('/CMapName /Adobe-Identity-UCS def (a (nested) string <0009>) 1 beginbfchar <0003> <0041> endbfchar <'), 2);
    expect([...map]).toEqual([[3, 0x41]]);
  });

  it('bounds a range that claims every code', () => {
    const map = parseToUnicode(cmap('1 beginbfrange\n<0000> <FFFF> <0041>\nendbfrange'), 2);
    expect(map.size).toBeLessThanOrEqual(256);
  });
});

describe('TrueType character maps', () => {
  /** A TrueType program of two glyphs (0 and 1, 'A'), with the cmap encoding records given. */
  function trueType(records: Array<{ platform: number; encoding: number; subtable: number[] }>): Uint8Array {
    const u16 = (v: number) => [(v >> 8) & 255, v & 255];
    const u32 = (v: number) => [(v >>> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255];
    const head = new Array(54).fill(0);
    head.splice(50, 2, ...u16(0)); // short loca offsets
    const maxp = [...u32(0x5000), ...u16(2)];
    const loca = [...u16(0), ...u16(0), ...u16(2)]; // glyph 1 has an outline of 4 bytes
    const glyf = [0, 0, 0, 0];
    const cmapHeader = [...u16(0), ...u16(records.length)];
    let at = 4 + records.length * 8;
    const entries: number[] = [];
    const bodies: number[] = [];
    // Records handed the same subtable share it, as fonts do.
    const placed = new Map<number[], number>();
    for (const r of records) {
      let where = placed.get(r.subtable);
      if (where === undefined) {
        where = at;
        placed.set(r.subtable, at);
        for (const v of r.subtable) bodies.push(v);
        at += r.subtable.length;
      }
      entries.push(...u16(r.platform), ...u16(r.encoding), ...u32(where));
    }
    const cmap = [cmapHeader, entries, bodies].flat();
    const tables: Array<[string, number[]]> = [['cmap', cmap], ['glyf', glyf], ['head', head], ['loca', loca], ['maxp', maxp]];
    let offset = 12 + tables.length * 16;
    const dir: number[] = [];
    const data: number[] = [];
    for (const [tag, body] of tables) {
      dir.push(...Array.from(tag, (c) => c.charCodeAt(0)), ...u32(0), ...u32(offset), ...u32(body.length));
      for (const v of body) data.push(v);
      offset += body.length;
    }
    return new Uint8Array([u32(0x10000), u16(tables.length), [0, 0, 0, 0, 0, 0], dir, data].flat());
  }

  /** A format 4 subtable of `segments` one-code segments (codes 0x100, 0x101, …, to no glyph) then 'A' → glyph 1. */
  function format4(segments: number): number[] {
    const u16 = (v: number) => [(v >> 8) & 255, v & 255];
    const codes = [...Array.from({ length: segments }, (_, i) => 0x100 + i), 0x41, 0xffff];
    const deltas = codes.map((c) => (c === 0x41 ? (1 - c) & 0xffff : c === 0xffff ? 1 : (0x10000 - c) & 0xffff));
    const body = [
      u16(0), // language
      u16(codes.length * 2),
      [0, 0, 0, 0, 0, 0], // search fields, unused by readers that walk the segments
      codes.flatMap(u16),
      [0, 0],
      codes.flatMap(u16),
      deltas.flatMap(u16),
      codes.flatMap(() => u16(0)),
    ].flat();
    return [u16(4), u16((body.length + 4) & 0xffff), body].flat();
  }

  it('finds a glyph through the Windows Unicode map, skipping the records readers do not use', () => {
    const big = format4(5000);
    const unused = Array.from({ length: 62 }, (_, i) => ({ platform: 0, encoding: i % 5, subtable: big }));
    const tt = trueTypeGlyphs(trueType([...unused, { platform: 3, encoding: 1, subtable: format4(3) }]));
    expect(tt?.simpleGid(0x41, 0x41)).toBe(1);
  });

  it('draws on one budget for all the fonts of a file, and reads no map once it is spent', () => {
    const font = trueType([{ platform: 3, encoding: 1, subtable: format4(1000) }]);
    const file = { steps: 2500 };
    expect(trueTypeGlyphs(font, file)?.simpleGid(0x41, 0x41)).toBe(1);
    expect(file.steps).toBeLessThan(2500);
    expect(trueTypeGlyphs(font, file)?.simpleGid(0x41, 0x41)).toBe(0);
  });

  it('gives up on a map with more segments than any font has', () => {
    const tt = trueTypeGlyphs(trueType([{ platform: 3, encoding: 1, subtable: format4(20_000) }]));
    expect(tt?.simpleGid(0x41, 0x41)).toBe(0);
  });
});
