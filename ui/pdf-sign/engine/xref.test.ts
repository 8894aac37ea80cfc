// The writing side's check of a file's cross-reference chain, which decides between appending
// an update and rewriting the file whole.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as lib from '@cantoo/pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { readCrossReferences } from './xref';

const work = mkdtempSync(join(tmpdir(), 'xref-'));
const text = (bytes: Uint8Array) => Buffer.from(bytes).toString('latin1');
const bytesOf = (s: string) => new Uint8Array(Buffer.from(s, 'latin1'));
const lastStartxref = (s: string) => Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(s)![1]);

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
  ])('finds %s sound', (_what, file, kind) => {
    const s = file();
    expect(readCrossReferences(lib, bytesOf(s))).toMatchObject({ sound: true, kind, startxref: lastStartxref(s) });
  });

  it.each([
    ['startxref into the middle of an object', (s: string) => s.replace(/startxref\s+\d+/, `startxref ${s.indexOf(' obj') + 2}`), /neither a table nor an object/],
    ['an entry one byte off', (s: string) => s.replace(/(\n0000000)(\d{3}) 00000 n/, (_m, a: string, d: string) => `${a}${String(Number(d) + 1).padStart(3, '0')} 00000 n`), /not where/],
    ['a /Prev that points back at its own section', (s: string) => s.replace('trailer\n<<', `trailer\n<<\n/Prev ${lastStartxref(s)}`), /loops/],
    ['no startxref', (s: string) => s.replace(/startxref[\s\S]*$/, ''), /no startxref/],
  ])('finds a table with %s broken', (_what, damage, reason) => {
    const result = readCrossReferences(lib, bytesOf(damage(table)));
    expect(result.sound).toBe(false);
    expect(result.sound === false && result.reason).toMatch(reason);
  });

  it('finds a cross-reference stream whose offsets are off broken', () => {
    const result = readCrossReferences(lib, bytesOf(stream.replace('\n', '\n%shifted\n')));
    expect(result).toMatchObject({ sound: false });
  });
});
