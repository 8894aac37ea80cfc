// The signature field the writer appends, checked the way other readers will: signed here by
// the openssl command over the ranges the placeholders leave, then verified by poppler's pdfsig.
// The host's own signing is tested on the host; this checks the file structure the page writes.

import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { rmSync } from 'node:fs';
import { PDFDocument } from 'pdf-lib';
import { BYTE_RANGE_PLACEHOLDER, SIGNATURE_HOLE_BYTES, looksEncrypted, pdfDate, prepareSignature, type SignatureFieldSpec } from './signature';

const work = mkdtempSync(join(tmpdir(), 'signature-test-'));
const nss = join(work, 'nss');
const fixtures = resolve(__dirname, '../../../tests/fixtures/pdf');

beforeAll(() => {
  // A throw-away identity, made for this run only, and an NSS database that trusts it.
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=Page Test Signer',
    '-days', '2', '-keyout', join(work, 'key.pem'), '-out', join(work, 'cert.pem')], { stdio: 'ignore' });
  mkdirSync(nss);
  execFileSync('certutil', ['-N', '-d', `sql:${nss}`, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', `sql:${nss}`, '-n', 'page-test', '-t', 'CT,C,C', '-i', join(work, 'cert.pem')]);
});
afterAll(() => rmSync(work, { recursive: true, force: true }));

/** Signs a prepared file as the host does: ranges around the hole, CMS over them, hex in the hole. */
function signLikeTheHost(prepared: Uint8Array): Uint8Array {
  const pdf = Buffer.from(prepared);
  const text = pdf.toString('latin1');
  const at = text.lastIndexOf(`/ByteRange ${BYTE_RANGE_PLACEHOLDER}`);
  expect(at).toBeGreaterThan(0);
  const open = text.indexOf('/Contents <', at) + '/Contents '.length;
  const close = text.indexOf('>', open) + 1;
  expect(close - open).toBe(SIGNATURE_HOLE_BYTES * 2 + 2);
  const ranges = `[0 ${open} ${close} ${pdf.length - close}]`.padEnd(BYTE_RANGE_PLACEHOLDER.length, ' ');
  pdf.write(ranges, at + '/ByteRange '.length, 'latin1');
  writeFileSync(join(work, 'content.bin'), Buffer.concat([pdf.subarray(0, open), pdf.subarray(close)]));
  execFileSync('openssl', ['cms', '-sign', '-binary', '-cades', '-nosmimecap', '-md', 'sha256', '-outform', 'DER', '-signer', join(work, 'cert.pem'),
    '-inkey', join(work, 'key.pem'), '-in', join(work, 'content.bin'), '-out', join(work, 'sig.der')]);
  const hex = readFileSync(join(work, 'sig.der')).toString('hex');
  pdf.write(hex, open + 1, 'latin1');
  return new Uint8Array(pdf);
}

function pdfsig(bytes: Uint8Array): string {
  const file = join(work, `signed-${Math.random().toString(36).slice(2)}.pdf`);
  writeFileSync(file, bytes);
  const r = spawnSync('pdfsig', ['-nssdir', `sql:${nss}`, file], { encoding: 'utf8' });
  return r.stdout + r.stderr;
}

const spec = (over: Partial<SignatureFieldSpec> = {}): SignatureFieldSpec => ({
  page: 0,
  rectFor: ({ box }) => [box[0] + 36, box[3] - 36 - 54, box[0] + 36 + 180, box[3] - 36],
  width: 180,
  height: 54,
  lines: ['Digitally signed by Page Test Signer', 'Date: 2026-12-13 21:00:00 +01:00'],
  signer: 'Page Test Signer',
  date: new Date(2026, 11, 13, 21, 0, 0),
  ...over,
});

async function objectStreamPdf(pages: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) doc.addPage([400, 300]).drawText(`page ${i + 1}`, { x: 20, y: 250 });
  return doc.save({ useObjectStreams: true });
}

describe('prepareSignature', () => {
  it('appends a field other readers verify, leaving the file before it untouched', async () => {
    const cases: Array<[string, () => Promise<Uint8Array>]> = [
      ['a file with object streams', () => objectStreamPdf(2)],
      ['a file with a classic table', async () => new Uint8Array(readFileSync(join(fixtures, 'fonts.pdf')))],
    ];
    for (const [what, make] of cases) {
      const original = await make();
      const prepared = await prepareSignature(original, spec({ page: 0 }));
      expect(Buffer.from(prepared.subarray(0, original.length)).equals(Buffer.from(original)), what).toBe(true);
      const report = pdfsig(signLikeTheHost(prepared));
      expect(report, what).toContain('Signer Certificate Common Name: Page Test Signer');
      expect(report, what).toContain('Signature Validation: Signature is Valid.');
      expect(report, what).toContain('Total document signed');
      expect(report, what).toContain('Signature Type: ETSI.CAdES.detached');
    }
    // Two documents signed and verified by outside programs: slow on a loaded machine.
  }, 60_000);

  it('puts the widget on its page in the form, with its appearance, /M and /Name', async () => {
    const picture = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGNgYGD4D8IABgMB/8+HxnAAAAAASUVORK5CYII=', 'base64');
    const prepared = await prepareSignature(await objectStreamPdf(3), spec({ page: 1, picture: new Uint8Array(picture), signer: 'Zoë Ünïcode' }));
    const doc = await PDFDocument.load(prepared);
    const fields = doc.getForm().getFields();
    expect(fields.map((f) => f.getName())).toEqual(['Signature1']);
    const widget = fields[0]!.acroField.getWidgets()[0]!;
    expect(widget.P()).toBe(doc.getPage(1).ref);
    expect(doc.getPage(1).node.Annots()?.size()).toBe(1);
    expect(widget.getRectangle()).toEqual({ x: 36, y: 300 - 36 - 54, width: 180, height: 54 });
    const text = Buffer.from(prepared).toString('latin1');
    expect(text).toContain(`/M (${pdfDate(spec().date)})`);
    expect(text).toContain('/Filter /Adobe.PPKLite');
    expect(text).toContain('/SigFlags 3');
    // The appearance holds the lines (and the picture); pdftotext reads them back.
    const file = join(work, 'appearance.pdf');
    writeFileSync(file, prepared);
    const shown = execFileSync('pdftotext', ['-f', '2', '-l', '2', file, '-'], { encoding: 'utf8' });
    expect(shown).toContain('Digitally signed by Page Test Signer');
    expect(shown).toContain('Date: 2026-12-13 21:00:00 +01:00');
  }, 60_000);

  /**
   * One page whose object 3 was replaced by an update that reuses its number at generation 1
   * (with other content); `dead` adds an object no section names: a cross-reference stream with
   * a field width of 2³², which a full parse of the file would try to read.
   */
  function reusedPage(dead = false): Uint8Array {
    const page = (contents: string) => `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents ${contents} /Resources << /Font << /F1 5 0 R >> >> >>`;
    const content = (words: string) => {
      const ops = `BT /F1 24 Tf 20 100 Td (${words}) Tj ET`;
      return `<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`;
    };
    let t = '%PDF-1.7\n';
    const at: Record<string, number> = {};
    const add = (key: string, body: string) => {
      at[key] = t.length;
      t += `${key} obj\n${body}\nendobj\n`;
    };
    add('1 0', '<< /Type /Catalog /Pages 2 0 R >>');
    add('2 0', '<< /Type /Pages /Count 1 /Kids [3 0 R] >>');
    add('3 0', page('4 0 R'));
    add('4 0', content('Old words'));
    add('5 0', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
    if (dead) add('9 0', '<< /Type /XRef /W [1 4294967296 1] /Size 10 /Length 6 >>\nstream\n\x01\x00\x00\x00\x00\x00\nendstream');
    const entry = (key: string, gen = 0) => `${String(at[key]).padStart(10, '0')} ${String(gen).padStart(5, '0')} n \n`;
    const first = t.length;
    t += `xref\n0 6\n0000000000 65535 f \n${entry('1 0')}${entry('2 0')}${entry('3 0')}${entry('4 0')}${entry('5 0')}`;
    t += `trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n${first}\n%%EOF\n`;
    add('2 0', '<< /Type /Pages /Count 1 /Kids [3 1 R] >>');
    add('3 1', page('6 0 R'));
    add('6 0', content('New words'));
    const second = t.length;
    t += `xref\n0 1\n0000000000 65535 f \n2 2\n${entry('2 0')}${entry('3 1', 1)}6 1\n${entry('6 0')}`;
    t += `trailer\n<< /Size 7 /Root 1 0 R /Prev ${first} >>\nstartxref\n${second}\n%%EOF\n`;
    return new Uint8Array(Buffer.from(t, 'latin1'));
  }

  it('writes a reused object number once, at its newest generation, so every reader shows the same page', async () => {
    const prepared = await prepareSignature(reusedPage(), spec({ page: 0 }));
    const signed = signLikeTheHost(prepared);
    expect(pdfsig(signed)).toContain('Signature Validation: Signature is Valid.');
    // The update's own section: object 3 (the page, which gains the widget) once, at generation 1.
    const text = Buffer.from(signed).toString('latin1');
    const section = text.slice(text.lastIndexOf('\nxref\n'), text.lastIndexOf('trailer'));
    expect([...section.matchAll(/^\d{10} (\d{5}) n/gm)].length).toBe(new Set(section.match(/^\d{10} \d{5} n/gm)).size);
    expect(text.slice(reusedPage().length)).not.toMatch(/\n3 0 obj/);
    expect(text.slice(reusedPage().length)).toMatch(/\n3 1 obj/);
    const file = join(work, 'reused.pdf');
    writeFileSync(file, signed);
    const poppler = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' });
    const mupdf = execFileSync('mutool', ['draw', '-F', 'txt', '-o', '-', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    for (const shown of [poppler, mupdf]) {
      expect(shown).toContain('New words');
      expect(shown).not.toContain('Old words');
      expect(shown).toContain('Digitally signed by Page Test Signer');
    }
  }, 60_000);

  it('signs a file holding a dead cross-reference stream without parsing it', async () => {
    // The writer library's full parse loops some 4·10⁹ times over that stream.
    const prepared = await prepareSignature(reusedPage(true), spec({ page: 0 }));
    expect(pdfsig(signLikeTheHost(prepared))).toContain('Signature Validation: Signature is Valid.');
  }, 60_000);

  it('refuses, in words, a file whose cross-reference chain is refused', async () => {
    const t = Buffer.from(reusedPage()).toString('latin1');
    const broken = new Uint8Array(Buffer.from(t.replace(/startxref\s+(\d+)\s+%%EOF\s*$/, 'startxref\n99999999\n%%EOF\n'), 'latin1'));
    await expect(prepareSignature(broken, spec({ page: 0 }))).rejects.toThrow(/^The saved file can't take a signature: .*beyond the end/);
  });

  it('names a page that is not there', async () => {
    await expect(prepareSignature(await objectStreamPdf(1), spec({ page: 3 }))).rejects.toThrow('There is no page 4 to sign on.');
  });

  it('tells encrypted files, which are saved through the editing path before signing', async () => {
    for (const [name, encrypted] of [['encrypted.pdf', true], ['encrypted-owner.pdf', true], ['fonts.pdf', false]] as const) {
      expect(looksEncrypted(new Uint8Array(readFileSync(join(fixtures, name)))), name).toBe(encrypted);
    }
    expect(looksEncrypted(await objectStreamPdf(1))).toBe(false);
  });

  it('writes /M with the local offset', () => {
    const date = new Date(2026, 0, 2, 3, 4, 5);
    const offset = -date.getTimezoneOffset();
    const hh = String(Math.trunc(Math.abs(offset) / 60)).padStart(2, '0');
    const mm = String(Math.abs(offset) % 60).padStart(2, '0');
    expect(pdfDate(date)).toBe(`D:20260102030405${offset >= 0 ? '+' : '-'}${hh}'${mm}'`);
  });
});
