// New text in the document's own embedded font: saved with that very font object when it has
// every letter (the file gains no font), else in the installed face. Read back with poppler.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { fonts as fontRows, pdfFile, qpdfCheck, words } from '../../../tests/readback';
import { compositeSubset, simpleSubset } from '../../../tests/subsetFonts';
import type { FontSpec, ResolvedFont, TextItem } from '../types';
import { buildSignedPdf, type BuildServices, type PageImages } from './buildSignedPdf';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 120_000 });

const liberation = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts/LiberationSans-Regular.ttf');
const noPages: PageImages = { pageCount: 0, render: () => Promise.reject(new Error('page images were not expected')) };

const services: BuildServices = {
  warn: () => undefined,
  confirm: async () => true,
  fonts: {
    async resolveFont(spec: FontSpec): Promise<ResolvedFont> {
      return { key: spec.family, css: 'x', weight: 400, style: 'normal', label: 'Liberation Sans', path: liberation, ascentRatio: 0.905, lineRatio: 1.149 };
    },
    fontBytes: async (path) => new Uint8Array(readFileSync(path)),
  },
};

function item(text: string, ref: string, style: Partial<FontSpec> = {}): TextItem {
  const embedded = { ref, family: 'Liberation Sans', bold: false, italic: false };
  return { id: 't', page: 0, kind: 'text', x: 20, y: 120, text, font: { family: 'Liberation Sans', bold: false, italic: false, std: 'Helvetica', embedded, ...style }, size: 14, color: '#000000' };
}

describe.each([
  ['a composite subset', compositeSubset],
  ['a simple TrueType subset', simpleSubset],
])('new text in %s', (_, make) => {
  let input: Uint8Array;
  let ref: string;
  let before: ReturnType<typeof fontRows>;
  beforeAll(async () => {
    input = await make();
    before = fontRows(pdfFile(input, 'input'));
    ref = `${before[0]!.object} 0`;
  });

  it('uses the font object itself when it has every letter', async () => {
    const { bytes } = await buildSignedPdf(input, [item('Dean\nJoe', ref)], noPages, services);
    const out = pdfFile(bytes, 'own-font');
    expect(fontRows(out)).toEqual(before);
    expect(qpdfCheck(out).status).toBe(0);
    const found = words(out)[0]!.words;
    const dean = found.find((w) => w.text === 'Dean');
    const joe = found.find((w) => w.text === 'Joe');
    // Baseline at 120 from the top, 14 pt text: the word's box ends a little below it.
    expect(dean?.xMin).toBeCloseTo(20, 0);
    expect(dean!.yMax).toBeGreaterThan(120);
    expect(dean!.yMax).toBeLessThan(125);
    expect(joe!.yMin).toBeGreaterThan(dean!.yMax - 1);
  });

  it.each([
    ['a letter the subset lacks', item('Deanx', '0 0')],
    ['a style the font does not have', item('Dean', '0 0', { bold: true })],
  ])('embeds the installed face for %s', async (_, template) => {
    const { bytes } = await buildSignedPdf(input, [{ ...template, font: { ...template.font, embedded: { ...template.font.embedded!, ref } } }], noPages, services);
    const out = pdfFile(bytes, 'fallback');
    const after = fontRows(out);
    expect(after.length).toBe(before.length + 1);
    expect(after.some((row) => row.name.includes('LiberationSans') && row.object !== before[0]!.object)).toBe(true);
    expect(words(out)[0]!.words.map((w) => w.text)).toContain(template.text);
  });
});
