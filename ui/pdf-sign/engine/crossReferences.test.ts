// The one reader of a file's cross-reference data: the chains it follows, the defects it
// repairs, the chains it refuses, and the bounds that keep a hostile file from costing more.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import * as lib from '@cantoo/pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { readCrossReferences, type CrossReferences } from './crossReferences';
import { Name, RawPdf } from './rawPdf';
import { openForAppending } from './write';

const work = mkdtempSync(join(tmpdir(), 'xref-'));
const text = (bytes: Uint8Array) => Buffer.from(bytes).toString('latin1');
const bytesOf = (s: string) => new Uint8Array(Buffer.from(s, 'latin1'));
const lastStartxref = (s: string) => Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(s)![1]);

function sound(s: string): CrossReferences {
  const reading = readCrossReferences(bytesOf(s));
  if (!reading.sound) throw new Error(`refused: ${reading.reason}`);
  return reading;
}

/**
 * A file written by hand: `objects[i]` is object i + 1 (object 1 the catalog), then a classic
 * table; `entry` may rewrite a table line, `trailer` adds to the trailer.
 */
function handWritten(objects: string[], options: { entry?: (num: number, line: string) => string; trailer?: string } = {}): string {
  let s = '%PDF-1.7\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(s.length);
    s += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = s.length;
  s += `xref\n0 ${objects.length + 1}\n`;
  s += options.entry?.(0, '0000000000 65535 f \n') ?? '0000000000 65535 f \n';
  offsets.forEach((o, i) => {
    const line = `${String(o).padStart(10, '0')} 00000 n \n`;
    s += options.entry?.(i + 1, line) ?? line;
  });
  s += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R ${options.trailer ?? ''}>>\nstartxref\n${xref}\n%%EOF\n`;
  return s;
}

const PAGE_OBJECTS = [
  '<< /Type /Catalog /Pages 2 0 R >>',
  '<< /Type /Pages /Count 1 /Kids [3 0 R] >>',
  '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>',
];

/** The same file with a cross-reference stream of its own dictionary entries and rows. */
function withStream(dict: string, rows: Uint8Array): string {
  const base = handWritten(PAGE_OBJECTS);
  const body = base.slice(0, base.indexOf('xref\n'));
  const data = Buffer.from(rows).toString('latin1');
  return `${body}4 0 obj\n<< /Type /XRef /Size 5 /Root 1 0 R /Length ${rows.length} ${dict} >>\nstream\n${data}\nendstream\nendobj\nstartxref\n${body.length}\n%%EOF\n`;
}

/** 64 MB of zeros in some 64 KB, made once. */
let bombBytes: Uint8Array | undefined;
const bomb = (): Uint8Array => (bombBytes ??= new Uint8Array(deflateSync(Buffer.alloc(64 * 1024 * 1024))));

let table = '';
let stream = '';
let predicted = '';
let updated = '';

beforeAll(async () => {
  const doc = await lib.PDFDocument.create();
  for (let i = 0; i < 3; i++) doc.addPage([200, 200]);
  table = text(await doc.save({ useObjectStreams: false }));
  stream = text(await doc.save({ useObjectStreams: true }));
  // qpdf writes its cross-reference streams with PNG predictors.
  writeFileSync(join(work, 'in.pdf'), bytesOf(table));
  execFileSync('qpdf', ['--object-streams=generate', join(work, 'in.pdf'), join(work, 'qpdf.pdf')]);
  predicted = text(new Uint8Array(readFileSync(join(work, 'qpdf.pdf'))));
  // A file that already carries an update of its own.
  const again = await lib.PDFDocument.load(bytesOf(table), { forIncrementalUpdate: true });
  again.addPage([100, 100]);
  updated = text(await again.save({ useObjectStreams: false }));
});

describe('readCrossReferences', () => {
  it.each([
    ['a classic table', () => table, 'table'],
    ['a cross-reference stream', () => stream, 'stream'],
    ['a stream with PNG predictors (qpdf)', () => predicted, 'stream'],
    ['a table whose file carries an earlier update', () => updated, 'table'],
  ])('follows %s', (_what, file, kind) => {
    const s = file();
    expect(readCrossReferences(bytesOf(s))).toMatchObject({ sound: true, kind, startxref: lastStartxref(s), repairs: [] });
  });

  it('gives each revision its own objects, trailer and end', () => {
    const xref = sound(updated);
    expect(xref.revisions).toHaveLength(2);
    const [newest, first] = xref.revisions;
    // The first revision ends where the original file ended; the newest where the file does.
    expect(updated.slice(first!.eof!, first!.eof! + 5)).toBe('%%EOF');
    expect(first!.eof! + 5).toBe(table.length);
    expect(newest!.end).toBe(updated.length);
    expect(newest!.trailer.get('Prev')).toBe(lastStartxref(table));
    // The update rewrote the page tree: the newest revision places it, the first placed it too,
    // and the located view takes the newest.
    const pagesNum = [...newest!.objects.keys()].find((n) => first!.objects.has(n) && n !== 0)!;
    const where = xref.located.get(pagesNum)!;
    expect(where).toEqual(expect.objectContaining({ offset: expect.any(Number) }));
    expect('offset' in where && where.offset).toBeGreaterThanOrEqual(table.length);
  });

  it('takes object 0 as the head of the free list even when its entry says it is in use', () => {
    // macOS's PDF writer puts `0000000000 00000 n` there.
    const xref = sound(handWritten(PAGE_OBJECTS, { entry: (n, line) => (n === 0 ? '0000000000 00000 n \n' : line) }));
    expect(xref.located.has(0)).toBe(false);
    expect(xref.located.size).toBe(3);
  });

  it('repairs an offset a few bytes off its object, and says so', () => {
    const good = handWritten(PAGE_OBJECTS);
    const at = good.indexOf('2 0 obj');
    const xref = sound(handWritten(PAGE_OBJECTS, { entry: (n, line) => (n === 2 ? `${String(at + 2).padStart(10, '0')} 00000 n \n` : line) }));
    expect(xref.repairs).toEqual([{ num: 2, stated: at + 2, found: at }]);
    expect(xref.located.get(2)).toEqual({ offset: at, gen: 0 });
  });

  it('follows an update appended right after %%EOF, without a line end between', () => {
    // pdf-lib ends its files with "%%EOF" alone and poppler appends its update at once: "%%EOF2 0 obj".
    const base = handWritten(PAGE_OBJECTS).trimEnd();
    const object = base.length;
    let s = `${base}3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>\nendobj\n`;
    const xref = s.length;
    s += `xref\n3 1\n${String(object).padStart(10, '0')} 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev ${lastStartxref(base)} >>\nstartxref\n${xref}\n%%EOF\n`;
    const read = sound(s);
    expect(read.repairs).toEqual([]);
    expect(read.located.get(3)).toEqual({ offset: object, gen: 0 });
    expect(read.revisions[1]!.end).toBe(base.length);
  });

  it('finds the last section behind kilobytes of junk after %%EOF', () => {
    const junk = Buffer.alloc(4096, 'x').toString('latin1');
    const xref = sound(`${table}${junk}`);
    expect(xref.startxref).toBe(lastStartxref(table));
  });

  it.each([
    ['startxref into the middle of an object', (s: string) => s.replace(/startxref\s+\d+/, `startxref ${s.indexOf(' obj') + 2}`), /neither a table nor an object/],
    // Exactly the case an update must not be built on: the entry lands on a real header, but another object's.
    ['an entry at another object’s header', (s: string) => s.replace(/\n(\d{10}) 00000 n \n(\d{10}) 00000 n /, '\n$2 00000 n \n$2 00000 n '), /not where.*object \d+ is there/],
    ['an entry far from any header of its own', (s: string) => s.replace(/(\n0000000)(\d{3}) 00000 n/, (_m, a: string, d: string) => `${a}${String(Number(d) + 200).padStart(3, '0')} 00000 n`), /not where/],
    ['a /Prev that points back at its own section', (s: string) => s.replace('trailer\n<<', `trailer\n<<\n/Prev ${lastStartxref(s)}`), /loops/],
    ['a /Prev past the end of the file', (s: string) => s.replace('trailer\n<<', `trailer\n<<\n/Prev ${s.length * 2}`), /beyond the end/],
    ['no startxref', (s: string) => s.replace(/startxref[\s\S]*$/, ''), /no startxref/],
    ['a table longer than the file', (s: string) => s.replace(/xref\n0 (\d+)/, 'xref\n0 99999999'), /longer than the file/],
  ])('refuses a table with %s', (_what, damage, reason) => {
    const result = readCrossReferences(bytesOf(damage(table)));
    expect(result.sound).toBe(false);
    expect(result.sound === false && result.reason).toMatch(reason);
  });

  it('refuses a cross-reference stream whose offsets are off', () => {
    expect(readCrossReferences(bytesOf(stream.replace('\n', '\n%shifted\n')))).toMatchObject({ sound: false });
  });

  // Rows of a W [1 2 1] stream for objects 0-3 of PAGE_OBJECTS' file.
  const rows = (): Uint8Array => {
    const base = handWritten(PAGE_OBJECTS);
    const out: number[] = [0, 0, 0, 255];
    for (let n = 1; n <= 3; n++) {
      const at = base.indexOf(`${n} 0 obj`);
      out.push(1, at >> 8, at & 255, 0);
    }
    return new Uint8Array(out);
  };

  it('reads a hand-made stream section, and its 2 GiB /Length is taken as the data up to endstream', () => {
    const s = withStream('/W [1 2 1] /Index [0 4]', rows()).replace(/\/Length \d+/, '/Length 2147483648');
    expect(sound(s).located.size).toBe(3);
  });

  it.each([
    // The writer library's full parse loops some 4·10⁹ times over this one.
    ['a field width of 2³²', () => withStream('/W [1 4294967296 1]', rows()), /bad field widths/],
    ['no field widths at all', () => withStream('/W [0 0 0]', rows()), /bad field widths/],
    ['an index longer than its rows', () => withStream('/W [1 2 1] /Index [0 1000000000]', rows()), /shorter than its index/],
    [
      'a flate bomb',
      () => withStream('/W [1 2 1] /Filter /FlateDecode', bomb()),
      /can not be decoded/,
    ],
    ['a dictionary nested past any reason', () => withStream(`/X ${'['.repeat(200)}${']'.repeat(200)} /W [1 2 1]`, rows()), /malformed/],
  ])('refuses a stream section with %s, at once', { timeout: 30_000 }, (_what, file, reason) => {
    const started = performance.now();
    const result = readCrossReferences(bytesOf(file()));
    expect(result.sound === false && result.reason).toMatch(reason);
    // Not a timing test: a loop over the stated sizes would take minutes, not seconds.
    expect(performance.now() - started).toBeLessThan(10_000);
  });

  it('refuses a chain of more sections than any file has', () => {
    // Each section is an empty table pointing at the one before it.
    let s = '%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n';
    let prev: number | undefined;
    for (let i = 0; i < 5000; i++) {
      const at = s.length;
      s += `xref\n0 0\ntrailer\n<< /Root 1 0 R${prev === undefined ? '' : ` /Prev ${prev}`} >>\n`;
      prev = at;
    }
    s += `startxref\n${prev}\n%%EOF\n`;
    expect(readCrossReferences(bytesOf(s))).toMatchObject({ sound: false, reason: expect.stringMatching(/too long/) });
  });
});

describe('a hybrid-reference file', () => {
  // Objects 1-4 plain, object 5 (a font) inside object stream 4; the table lists 1-4 and leaves
  // 5 free, as hybrid files do for older readers, and its /XRefStm places 5 in the stream.
  function hybrid(): string {
    const font = '<< /Type /Font /Subtype /Type1 /BaseFont /Hybrid-Roman >>';
    const head = '5 0 ';
    const objStm = `<< /Type /ObjStm /N 1 /First ${head.length} /Length ${head.length + font.length} >>\nstream\n${head}${font}\nendstream`;
    const objects = [
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Count 1 /Kids [3 0 R] >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >> >>',
      objStm,
    ];
    const plain = handWritten(objects);
    const body = plain.slice(0, plain.indexOf('xref\n'));
    const rowsOf = new Uint8Array([2, 0, 4, 0]);
    const xrefStmAt = body.length;
    const stm = `6 0 obj\n<< /Type /XRef /Size 7 /W [1 2 1] /Index [5 1] /Length ${rowsOf.length} >>\nstream\n${Buffer.from(rowsOf).toString('latin1')}\nendstream\nendobj\n`;
    const withStm = body + stm;
    const tableAt = withStm.length;
    let t = 'xref\n0 6\n0000000000 65535 f \n';
    for (let n = 1; n <= 4; n++) t += `${String(withStm.indexOf(`\n${n} 0 obj`) + 1).padStart(10, '0')} 00000 n \n`;
    t += '0000000000 00001 f \n';
    return `${withStm}${t}trailer\n<< /Size 7 /Root 1 0 R /XRefStm ${xrefStmAt} >>\nstartxref\n${tableAt}\n%%EOF\n`;
  }

  it('is read the same by the font reader and the appending writer', async () => {
    const bytes = bytesOf(hybrid());
    const xref = sound(hybrid());
    expect(xref.kind).toBe('table');
    expect(xref.located.get(5)).toEqual({ stream: 4, index: 0 });
    const raw = (await RawPdf.open(bytes))!;
    const rawFont = await raw.dict(new (await import('./pdfSyntax')).Ref(5, 0));
    expect(rawFont?.get('BaseFont')).toEqual(new Name('Hybrid-Roman'));
    const { doc } = await openForAppending(bytes);
    const font = doc.context.lookup(lib.PDFRef.of(5, 0), lib.PDFDict);
    expect(font.get(lib.PDFName.of('BaseFont'))).toBe(lib.PDFName.of('Hybrid-Roman'));
    // Checked by another program too.
    writeFileSync(join(work, 'hybrid.pdf'), bytes);
    expect(spawnSync('qpdf', ['--show-xref', join(work, 'hybrid.pdf')], { encoding: 'utf8' }).stdout).toMatch(/5\/0: compressed; stream = 4, index = 0/);
  });
});

describe('objects read on demand', () => {
  it('are read at the generation the cross-reference data gives, and a reference at another names nothing', async () => {
    // Object 4 is in use at generation 0; a reference "4 1 R" names an object the file lacks.
    const font = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
    const bytes = bytesOf(handWritten([...PAGE_OBJECTS, font]));
    const { doc } = await openForAppending(bytes);
    expect(doc.context.lookup(lib.PDFRef.of(4, 0))).toBeInstanceOf(lib.PDFDict);
    expect(doc.context.lookup(lib.PDFRef.of(4, 1))).toBeUndefined();
    const raw = (await RawPdf.open(bytes))!;
    const { Ref } = await import('./pdfSyntax');
    expect(await raw.dict(new Ref(4, 0))).toBeDefined();
    expect(await raw.dict(new Ref(4, 1))).toBeUndefined();
  });
});
