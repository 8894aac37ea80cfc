// The ranged look at a file's newest section decides whether the file is read whole to look for
// a save's items: it must never turn away one of Quiverly's real saves, and it must turn away a
// file whose last update is someone else's (a signature) by reading that update only.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { buildSignedPdf, type BuildServices, type PageImages } from '../saving/buildSignedPdf';
import type { OverlayItem } from '../types';
import { findResumeOffer } from './offer';
import { newestSectionMayBeASave, TAIL_BYTES } from './offerRanges';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const concat = (a: Uint8Array, b: Uint8Array) => {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
};
const lastStartXref = (bytes: Uint8Array) => {
  const tail = new TextDecoder('latin1').decode(bytes.subarray(-TAIL_BYTES));
  return Number(/startxref\s+(\d+)/.exec(tail.slice(tail.lastIndexOf('startxref')))![1]);
};

/** `base` with one update appended: `bodies` as objects `first`…, under a classic table. */
function appendUpdate(base: Uint8Array, first: number, bodies: string[]): Uint8Array {
  let text = '\n';
  const offsets: number[] = [];
  for (const [i, body] of bodies.entries()) {
    offsets.push(base.length + text.length);
    text += `${first + i} 0 obj\n${body}\nendobj\n`;
  }
  const xref = base.length + text.length;
  text += `xref\n${first} ${bodies.length}\n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, '0')} 00000 n\r\n`;
  text += `trailer\n<< /Size ${first + bodies.length} /Root 1 0 R /Prev ${lastStartXref(base)} >>\nstartxref\n${xref}\n%%EOF\n`;
  return concat(base, latin1(text));
}

/** A small one-revision file with a classic table. */
function oneRevision(): Uint8Array {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>'];
  let text = '%PDF-1.7\n';
  const offsets: number[] = [];
  for (const [i, body] of objects.entries()) {
    offsets.push(text.length);
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
  }
  const xref = text.length;
  text += `xref\n0 4\n0000000000 65535 f\r\n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n\r\n`).join('')}`;
  text += `trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return latin1(text);
}

/** The look over `bytes`, and how many bytes it read. */
async function look(bytes: Uint8Array, fail = false): Promise<{ maybe: boolean; read: number }> {
  let read = 0;
  const maybe = await newestSectionMayBeASave(async (offset, count) => {
    if (fail) throw new Error('The file changed on disk.');
    if (offset < 0 || offset + count > bytes.length) throw new Error('past the end');
    read += count;
    return bytes.slice(offset, offset + count);
  }, bytes.length);
  return { maybe, read };
}

const services: BuildServices = {
  warn: () => undefined,
  confirm: async () => true,
  fonts: {
    resolveFont: async (spec) => ({ key: spec.family, css: 'x', weight: 400, style: 'normal', label: spec.std, ascentRatio: 0.718, lineRatio: 1.2 }),
    fontBytes: async () => new Uint8Array(),
    handwritingBytes: async () => new Uint8Array(),
  },
};
const noPages: PageImages = { pageCount: 0, render: () => Promise.reject(new Error('page images were not expected')) };
const items: OverlayItem[] = [
  { id: 't', page: 0, kind: 'text', x: 20, y: 40, text: 'Jane', font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 11, color: '#000000' },
  { id: 'm', page: 0, kind: 'mark', mark: 'check', x: 20, y: 20, w: 12, h: 12, color: '#ff0000' },
];

describe('the newest section, looked at by ranges', () => {
  let saved: Uint8Array;
  beforeAll(async () => {
    const rotations = new Uint8Array(readFileSync(resolve(__dirname, '../../../tests/fixtures/pdf/rotations.pdf')));
    saved = (await buildSignedPdf(rotations, items, noPages, services)).bytes;
  });

  it("lets a real save through, and a save offered back is always one it let through", async () => {
    expect(await findResumeOffer(saved)).not.toBeNull();
    expect((await look(saved)).maybe).toBe(true);
  });

  it('turns away an update on top of a save by reading that update and not the save', async () => {
    const before = saved.length;
    const signedOnTop = appendUpdate(saved, 900, [`<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 10 20 30] /Contents <00> >>`, '<< /FT /Sig /T (Signature1) /V 900 0 R >>']);
    const { maybe, read } = await look(signedOnTop);
    expect(maybe).toBe(false);
    expect(await findResumeOffer(signedOnTop)).toBeNull();
    expect(read).toBeLessThanOrEqual(signedOnTop.length - before + TAIL_BYTES);
  });

  // Each case: a file, and whether the whole look must still be made.
  const cases: [string, () => Uint8Array, boolean][] = [
    ['one revision only', oneRevision, false],
    ['an update naming no piece data of ours', () => appendUpdate(oneRevision(), 4, ['<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>']), false],
    ['an update naming our piece data', () => appendUpdate(oneRevision(), 4, ['<< /Type /Page /Parent 2 0 R /PieceInfo << /Quiverly << /Private 5 0 R >> >> >>']), true],
    ['an update packing its objects in a stream', () => appendUpdate(oneRevision(), 4, ['<< /Type /ObjStm /N 1 /First 4 /Length 0 >>\nstream\n\nendstream']), true],
    ['a cross-reference stream', () => concat(oneRevision(), latin1('4 0 obj\n<< /Type /XRef /Prev 9 /Size 5 /W [1 2 1] /Length 0 >>\nstream\n\nendstream\nendobj\nstartxref\n300\n%%EOF\n')), true],
    ['no startxref at its end', () => latin1('%PDF-1.7\n1 0 obj\n<< >>\nendobj\n'), true],
    ['a startxref past its end', () => concat(oneRevision(), latin1('startxref\n999999\n%%EOF\n')), true],
  ];
  it.each(cases)('%s', async (_, make, maybe) => {
    expect((await look(make())).maybe).toBe(maybe);
  });

  it('turns away a one-revision file whose table is too long to read, from its tail alone', async () => {
    const objects = 20_000;
    let body = '%PDF-1.7\n';
    const rows: string[] = [];
    for (let n = 1; n <= objects; n++) {
      rows.push(`${String(body.length).padStart(10, '0')} 00000 n\r\n`);
      body += `${n} 0 obj\n<< >>\nendobj\n`;
    }
    const table = `xref\n0 ${objects + 1}\n0000000000 65535 f\r\n${rows.join('')}`;
    const end = (trailer: string) => latin1(`${body}${table}trailer\n${trailer}\nstartxref\n${body.length}\n%%EOF\n`);
    const single = await look(end(`<< /Size ${objects + 1} /Root 1 0 R >>`));
    expect(single).toEqual({ maybe: false, read: TAIL_BYTES + 4 });
    // With an earlier section named, the whole look still decides.
    expect((await look(end(`<< /Size ${objects + 1} /Root 1 0 R /Prev 9 >>`))).maybe).toBe(true);
  });

  it('answers maybe when a read fails, so the whole look decides', async () => {
    expect((await look(oneRevision(), true)).maybe).toBe(true);
  });
});
