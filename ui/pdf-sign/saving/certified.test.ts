// Through the real save path: what a certification or a field lock allows is saved without a
// question and without touching page content; what it doesn't allow asks, and a no writes
// nothing; a signed file that can only be rewritten asks before its signature ends.
import { execFileSync } from 'node:child_process';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { PDFDocument } from 'pdf-lib';
import { pdfFile, qpdfCheck } from '../../../tests/readback';
import { certifiedForm, sharedPages } from '../../../tests/pageTrees';
import { makeSigner, type Signer } from '../../../tests/signed';
import { prepareSignature } from '../engine/engine';
import type { FontSpec, OverlayItem, ResolvedFont } from '../types';
import { buildSignedPdf, isSaveDeclined, signingQuestion, type BuildServices, type PageImages } from './buildSignedPdf';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

function services(answer: boolean): BuildServices & { questions: string[] } {
  const questions: string[] = [];
  return {
    questions,
    warn: () => {},
    confirm: async (question) => {
      questions.push(question);
      return answer;
    },
    fonts: {
      resolveFont: async (spec: FontSpec): Promise<ResolvedFont> => ({ key: spec.family, css: 'x', weight: 400, style: 'normal', label: 'Helvetica (built-in)', ascentRatio: 0.718, lineRatio: 1.2 }),
      fontBytes: () => Promise.reject(new Error('no installed faces here')),
    },
  };
}

const noPages: PageImages = { pageCount: 0, render: () => Promise.reject(new Error('page images were not expected')) };
const typed: OverlayItem = { id: 't', page: 0, kind: 'text', x: 20, y: 100, text: 'Typed', font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 12, color: '#000000' };
const filled = new Map([['Name', 'Grace']]);
const CERTIFIED = (allows: string) => `Saving will show the certification by Grace Hopper, which ${allows} as broken. Save anyway?`;
const LOCKED = 'Saving will show the signature by Grace Hopper, which locks the field "Name" as broken. Save anyway?';

/** Object numbers the update appended after `input` writes. */
function updated(input: Uint8Array, out: Uint8Array): number[] {
  const tail = Buffer.from(out.subarray(input.length)).toString('latin1');
  return [...tail.matchAll(/(?:^|\n)(\d+) 0 obj/g)].map((m) => Number(m[1]));
}

function fieldValue(file: string): string {
  return execFileSync('/usr/bin/python3', ['-c', 'import sys,pypdf; print(pypdf.PdfReader(sys.argv[1]).get_fields()["Name"].get("/V"))', file], { encoding: 'utf8' }).trim();
}

describe('what a certification and a lock allow', () => {
  it.each([
    ['/P 1, typing on the page', certifiedForm(1), [typed], new Map(), [CERTIFIED('allows no changes')]],
    ['/P 1, filling a field', certifiedForm(1), [], filled, [CERTIFIED('allows no changes')]],
    ['/P 2, typing on the page', certifiedForm(2), [typed], new Map(), [CERTIFIED('allows only form filling and signing')]],
    ['/P 3, typing on the page', certifiedForm(3), [typed], new Map(), [CERTIFIED('allows only form filling, signing and comments')]],
    ['a lock on every field, filling one', certifiedForm(undefined, ['All']), [], filled, [LOCKED]],
    ['a lock on "Name", filling it', certifiedForm(undefined, ['Name']), [], filled, [LOCKED]],
  ] as const)('%s asks, and a no writes nothing', async (_name, input, items, fields, asked) => {
    const no = services(false);
    const failure = await buildSignedPdf(input, items, noPages, no, fields).catch((e: unknown) => e);
    expect(isSaveDeclined(failure)).toBe(true);
    expect(no.questions).toEqual(asked);
    // A yes saves, appended.
    const yes = services(true);
    const result = await buildSignedPdf(input, items, noPages, yes, fields);
    expect(yes.questions).toEqual(asked);
    expect(Buffer.from(result.bytes.subarray(0, input.length)).equals(Buffer.from(input))).toBe(true);
  });

  it.each([
    ['/P 2', certifiedForm(2)],
    ['/P 3', certifiedForm(3)],
    ['a lock on another field', certifiedForm(undefined, ['Date'])],
  ])('%s: filling a field asks nothing and leaves the page\'s content as it was', async (_name, input) => {
    const s = services(true);
    const result = await buildSignedPdf(input, [], noPages, s, filled);
    expect(s.questions).toEqual([]);
    const out = pdfFile(result.bytes, 'filled');
    expect(qpdfCheck(out).status).toBe(0);
    expect(fieldValue(out)).toBe('Grace');
    // The page object (101) and its content (201) are not in the update.
    expect(updated(input, result.bytes)).not.toEqual(expect.arrayContaining([101]));
    expect(updated(input, result.bytes)).not.toContain(201);
  });
});

describe('signing a certified file', () => {
  const spec = { page: 0, rectFor: () => [20, 20, 120, 60] as const, width: 100, height: 40, lines: ['Signed'], signer: 'Test', date: new Date(0) };

  it.each([
    [1, CERTIFIED('allows no changes')],
    [2, null],
    [3, null],
  ] as const)('/P %i asks %j before signing as opened', async (p, question) => {
    expect(await signingQuestion(certifiedForm(p))).toBe(question);
  });

  it('adds the signature widget without touching the page\'s content under /P 2', async () => {
    const input = certifiedForm(2);
    const out = await prepareSignature(input, spec);
    const page = (await PDFDocument.load(out, { updateMetadata: false })).getPage(0);
    expect(page.node.toString()).toContain('/Contents 201 0 R');
    expect(page.node.toString()).toMatch(/\/Annots \[ 20 0 R 21 0 R \d+ 0 R \]/);
  });
});

describe('a signed file that can only be rewritten', () => {
  let signer: Signer;
  let signed: Uint8Array;
  beforeAll(() => {
    signer = makeSigner();
    signed = signer.sign(sharedPages('resources'));
  });

  it('asks first, naming the signer; a no writes nothing, a yes rewrites', async () => {
    // Every startxref past the end: nothing an update could point back at.
    const broken = new Uint8Array(Buffer.from(Buffer.from(signed).toString('latin1').replace(/startxref\s+\d+/g, 'startxref 99999999'), 'latin1'));
    const question = 'Saving will rewrite this file and the signature by Quiverly Test Signer will no longer be valid. Save anyway?';
    const no = services(false);
    expect(isSaveDeclined(await buildSignedPdf(broken, [typed], noPages, no).catch((e: unknown) => e))).toBe(true);
    expect(no.questions).toEqual([question]);
    const yes = services(true);
    const result = await buildSignedPdf(broken, [typed], noPages, yes);
    expect(yes.questions).toEqual([question]);
    expect(result.rewritten).toBe(true);
  });

  it('asks nothing when the update can be appended, and the signature stays valid', async () => {
    const s = services(true);
    const result = await buildSignedPdf(signed, [typed], noPages, s);
    expect(s.questions).toEqual([]);
    expect(signer.validations(result.bytes)).toEqual(['Signature is Valid.']);
  });
});
