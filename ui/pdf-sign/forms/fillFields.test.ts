// Field values written into the application form (tests/fixtures/pdf/form.pdf) by the real
// writing engine under Node, read back by other programs: pypdf for the fields' values, states
// and appearance streams, mutool for the text a reader draws from those appearances.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { openForEditing, saveBytes } from '../engine/engine';
import type { FieldValue } from '../engine/engine';
import { buildSignedPdf, type PageImages } from '../saving/buildSignedPdf';
import { pdfFile } from '../../../tests/readback';
import type { FontSpec, ResolvedFont } from '../types';
import { daStandardFont, fallbackFamilies, fillFields, isUnshowableField } from './fillFields';

vi.setConfig({ testTimeout: 60_000 });

const root = resolve(__dirname, '../../..');
const form = new Uint8Array(readFileSync(join(root, 'tests/fixtures/pdf/form.pdf')));
const liberation = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts/LiberationSans-Regular.ttf');

interface WidgetRead {
  page: number;
  as: string | null;
  da: string | null;
  ap: Record<string, string>;
  fonts: string[];
}
interface FieldRead {
  type: string;
  value: string | string[] | null;
  flags: number;
  da: string | null;
  widgets: WidgetRead[];
}

function readFields(file: string): { fields: Record<string, FieldRead>; count: number } {
  return JSON.parse(execFileSync('/usr/bin/python3', [join(root, 'tests/formfields.py'), file], { encoding: 'utf8' }));
}

/** The text a reader draws for a page, appearances of the widgets included. */
function drawnText(file: string, page: number): string {
  return execFileSync('mutool', ['draw', '-q', '-F', 'txt', '-o', '-', file, String(page)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}

/** Strings shown by Tj in an appearance stream, hex strings decoded as single bytes. */
function shownStrings(stream: string): string[] {
  return [...stream.matchAll(/<([0-9A-Fa-f]*)>\s*Tj|\(((?:\\.|[^\\)])*)\)\s*Tj/g)].map((m) =>
    m[1] !== undefined ? Buffer.from(m[1], 'hex').toString('latin1') : (m[2] ?? ''),
  );
}

/** The Tm origins (x, y) of the text in an appearance stream, in order. */
function origins(stream: string): Array<[number, number]> {
  return [...stream.matchAll(/1 0 0 1 ([\d.-]+) ([\d.-]+) Tm/g)].map((m) => [Number(m[1]), Number(m[2])]);
}

/** Installed faces as the host would find them: only Liberation Sans (Latin, Greek, Cyrillic; no CJK). */
const fonts = {
  async resolveFont(spec: FontSpec): Promise<ResolvedFont> {
    const key = `${spec.family}|${spec.std}`;
    if (spec.family === 'Liberation Sans') return { key, css: '"qv"', weight: 400, style: 'normal', label: 'Liberation Sans', path: liberation, ascentRatio: 0.905, lineRatio: 1.149 };
    return { key, css: 'sans-serif', weight: 400, style: 'normal', label: `${spec.std} (built-in)`, ascentRatio: 0.9, lineRatio: 1.15 };
  },
  fontBytes: async (path: string) => new Uint8Array(readFileSync(path)),
};

async function filled(values: Record<string, FieldValue>): Promise<string> {
  const doc = await openForEditing(form);
  await fillFields(doc, new Map(Object.entries(values)), fonts);
  return pdfFile(await saveBytes(doc), 'form');
}

describe('filling the form', () => {
  it('writes values, button states and appearances; the fields stay fields and the read-only one is untouched', async () => {
    const before = readFields(pdfFile(form));
    const file = await filled({
      'Full name': 'Jan Kowalski',
      Address: 'Long Street 12\nFlat 3',
      Postcode: '12345',
      Country: 'Germany',
      Languages: ['Polish', 'German'],
      Agree: 'Yes',
      Contact: 'by_mail',
    });
    const { fields, count } = readFields(file);
    expect(count).toBe(before.count);
    expect(fields['Full name']?.value).toBe('Jan Kowalski');
    expect(fields.Address?.value).toBe('Long Street 12\nFlat 3');
    expect(fields.Country?.value).toBe('Germany');
    expect(fields.Languages?.value).toEqual(['Polish', 'German']);
    expect(fields.Agree?.value).toBe('/Yes');
    expect(fields.Agree?.widgets[0]?.as).toBe('/Yes');
    expect(fields.Contact?.value).toBe('/by_mail');
    expect(fields.Contact?.widgets.map((w) => w.as)).toEqual(['/Off', '/by_mail']);
    // The buttons keep their own on and off appearances.
    expect(fields.Agree?.widgets[0]?.ap).toEqual(before.fields.Agree?.widgets[0]?.ap);
    expect(fields.Contact?.widgets.map((w) => w.ap)).toEqual(before.fields.Contact?.widgets.map((w) => w.ap));
    // Untouched fields are as they were, the read-only case number among them.
    expect(fields['Case number']).toEqual(before.fields['Case number']);
    expect(fields.Place).toEqual(before.fields.Place);
    // Still fields a reader can edit: the flags are as they were.
    for (const [name, f] of Object.entries(before.fields)) expect(fields[name]?.flags, name).toBe(f.flags);
    // A reader that draws the appearances shows the values.
    const drawn = drawnText(file, 1);
    for (const text of ['Jan Kowalski', 'Long Street 12', 'Flat 3', 'Germany']) expect(drawn).toContain(text);
    expect(shownStrings(fields['Full name']!.widgets[0]!.ap[''] ?? '')).toEqual(['Jan Kowalski']);
  });

  it('clears a check box and a radio group back to Off', async () => {
    const doc = await openForEditing(form);
    await fillFields(doc, new Map([['Agree', 'Yes'], ['Contact', 'by_phone']]), fonts);
    const once = await saveBytes(doc);
    const again = await openForEditing(once);
    await fillFields(again, new Map([['Agree', 'Off'], ['Contact', 'Off']]), fonts);
    const { fields } = readFields(pdfFile(await saveBytes(again)));
    expect(fields.Agree?.widgets[0]?.as).toBe('/Off');
    expect(fields.Contact?.widgets.map((w) => w.as)).toEqual(['/Off', '/Off']);
    expect(fields.Agree?.value).toBe('/Off');
  });

  describe('appearances', () => {
    it('aligns right, in comb cells, wraps lines and keeps an automatic size automatic', async () => {
      const long = 'This address is long enough that it has to wrap inside its box';
      const file = await filled({ Amount: '42.00', Postcode: '12345', Address: long, 'Full name': 'A' });
      const { fields } = readFields(file);
      const ap = (name: string) => fields[name]!.widgets[0]!.ap[''] ?? '';

      // Right-aligned in a 120-point box: the text ends near the right edge.
      const [[ax]] = origins(ap('Amount')) as [[number, number]];
      expect(ax).toBeGreaterThan(60);
      // Left-aligned: starts at the padding.
      expect(origins(ap('Full name'))[0]?.[0]).toBeLessThan(5);

      // Five cells in a 100-point box (inside its border): one character per cell, each a
      // fifth of the box on from the last.
      const comb = origins(ap('Postcode'));
      expect(shownStrings(ap('Postcode'))).toEqual(['1', '2', '3', '4', '5']);
      const steps = comb.slice(1).map(([x], i) => x - comb[i]![0]);
      for (const step of steps) {
        expect(step).toBeCloseTo(steps[0]!, 3);
        expect(Math.abs(step - 20)).toBeLessThan(0.5);
      }

      // Wrapped: several lines, top to bottom, that together hold the whole text.
      const lines = shownStrings(ap('Address'));
      expect(lines.length).toBeGreaterThan(1);
      expect(lines.join(' ')).toBe(long);
      const ys = origins(ap('Address')).map(([, y]) => y);
      expect([...ys].sort((a, b) => b - a)).toEqual(ys);

      // The automatic size stays 0 in /DA; the drawing uses a size that fits the 20-point box.
      const da = fields.Amount!.widgets[0]!.da ?? fields.Amount!.da ?? '';
      expect(da).toMatch(/ 0 Tf/);
      const size = Number(/([\d.]+) Tf/.exec(ap('Amount').replace(/\/\S+ /g, ''))?.[1]);
      expect(size).toBeGreaterThan(4);
      expect(size).toBeLessThanOrEqual(20);
    });
  });

  describe('values outside the field font', () => {
    it('draws them in an installed face that has them, embedded', async () => {
      const file = await filled({ 'Full name': 'Łukasz Żółć' });
      const { fields } = readFields(file);
      expect(fields['Full name']?.value).toBe('Łukasz Żółć');
      expect(fields['Full name']?.widgets[0]?.fonts.some((f) => f.includes('LiberationSans'))).toBe(true);
      expect(drawnText(file, 1)).toContain('Łukasz Żółć');
    });

    it('fails naming the field and the characters when no face has them, and nothing is written', async () => {
      const reading: PageImages = { pageCount: 1, render: () => Promise.reject(new Error('page images were not expected')) };
      const warn = vi.fn();
      const build = buildSignedPdf(form, [], reading, { fonts, warn, confirm: async () => true }, new Map([['Full name', '漢字 ok']]));
      await expect(build).rejects.toSatisfy(isUnshowableField);
      await expect(build).rejects.toThrow('The field "Full name" has letters no installed font can show: 漢 字');
      expect(warn).not.toHaveBeenCalled();
    });
  });
});

describe('the /DA font', () => {
  it.each([
    ['Helv', 'Helvetica'],
    ['TiRo', 'Times-Roman'],
    ['Cour', 'Courier'],
    ['Helvetica-Bold', 'Helvetica-Bold'],
    ['TimesNewRomanPS-ItalicMT', 'Times-Italic'],
    ['ABCDEF+CourierNewPSMT', 'Courier'],
    ['ArialMT', 'Helvetica'],
    ['', 'Helvetica'],
  ])('%s stands for %s', (name, std) => {
    expect(daStandardFont(name)).toBe(std);
  });

  it('looks for the field font\'s own family first, never for a resource name', () => {
    expect(fallbackFamilies('ArialMT')[0]).toBe('Arial');
    expect(fallbackFamilies('Helv')).not.toContain('Helv');
    expect(new Set(fallbackFamilies('ArialMT')).size).toBe(fallbackFamilies('ArialMT').length);
  });
});
