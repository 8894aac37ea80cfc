// Field values written into the application form (tests/fixtures/pdf/form.pdf) and the
// landscape one (rotated-form.pdf) by the real writing engine under Node, read back by other
// programs: pypdf for the fields' values, states and appearance streams, mutool and poppler for
// the text a reader draws from those appearances, and where and which way it runs.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { PDFDocument, PDFHexString, PDFName, PDFNumber, PDFString } from '@cantoo/pdf-lib';
import { describe, expect, it, vi } from 'vitest';
import { appearanceFrame, openForEditing, quarterTurn, saveBytes, type QuarterTurn } from '../engine/engine';
import type { FieldValue } from '../engine/engine';
import { buildSignedPdf, type PageImages } from '../saving/buildSignedPdf';
import { pdfFile, words } from '../../../tests/readback';
import type { FontSpec, ResolvedFont } from '../types';
import { daStandardFont, fallbackFamilies, fillFields, isUnshowableField } from './fillFields';

vi.setConfig({ testTimeout: 60_000 });

const root = resolve(__dirname, '../../..');
const form = new Uint8Array(readFileSync(join(root, 'tests/fixtures/pdf/form.pdf')));
const rotatedForm = new Uint8Array(readFileSync(join(root, 'tests/fixtures/pdf/rotated-form.pdf')));
const liberation = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts/LiberationSans-Regular.ttf');

interface WidgetRead {
  page: number;
  as: string | null;
  da: string | null;
  ap: Record<string, string>;
  fonts: string[];
  rect: [number, number, number, number];
  r: number;
  bbox: number[] | null;
  matrix: number[] | null;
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

interface DrawnLine {
  text: string;
  /** The way the line runs on the page as shown: [1, 0] reads left to right. */
  dir: [number, number];
  /** [x0, y0, x1, y1] on the page as shown, y down. */
  bbox: [number, number, number, number];
}

/** The lines of text mutool draws on a page (rotation applied), with the way each runs. */
function drawnLines(file: string, page: number): DrawnLine[] {
  const xml = execFileSync('mutool', ['draw', '-q', '-F', 'stext', '-o', '-', file, String(page)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return [...xml.matchAll(/<line bbox="([^"]+)"[^>]* dir="([^"]+)">([\s\S]*?)<\/line>/g)].map((m) => ({
    bbox: m[1]!.split(' ').map(Number) as DrawnLine['bbox'],
    dir: m[2]!.split(' ').map((v) => Math.round(Number(v))) as DrawnLine['dir'],
    text: [...m[3]!.matchAll(/ c="([^"]*)"/g)].map((c) => c[1]!.replace(/&amp;/g, '&').replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>')).join(''),
  }));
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

async function filled(values: Record<string, FieldValue>, bytes = form): Promise<string> {
  const doc = await openForEditing(bytes);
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
    it('counts every option a list box shows, chosen or not', async () => {
      const withCity = await PDFDocument.load(form);
      withCity.getForm().getOptionList('Languages').acroField.setOptions([
        { value: PDFString.of('en'), display: PDFString.of('English') },
        { value: PDFString.of('ldz'), display: PDFHexString.fromText('Łódź') },
      ]);
      const file = await filled({ Languages: ['en'] }, await withCity.save());
      const { fields } = readFields(file);
      expect(fields.Languages?.value).toBe('en');
      expect(fields.Languages?.widgets[0]?.fonts.some((f) => f.includes('LiberationSans'))).toBe(true);
      expect(drawnText(file, 1)).toContain('Łódź');
    });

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

describe('a landscape page: /Rotate 90 with the widgets turned with it (/MK /R 90)', () => {
  // Each field's box on the page as shown (left, top, right, bottom; y down), as make-form lays it out.
  const shownBox: Record<string, [number, number, number, number]> = {
    Name: [160, 100, 410, 120],
    Notes: [160, 140, 410, 200],
    Code: [160, 220, 260, 240],
    'Country code': [160, 260, 280, 280],
    Spoken: [160, 300, 280, 350],
    Reference: [160, 400, 410, 420],
  };
  const inside = (box: readonly number[], [l, t, r, b]: readonly [number, number, number, number]) =>
    box[0]! >= l - 1 && box[1]! >= t - 1 && box[2]! <= r + 1 && box[3]! <= b + 1;

  it('draws each value upright in its box as the page is shown, choices by their labels', async () => {
    const file = await filled(
      { Name: 'Jan Kowalski', Notes: 'Long Street 12\nFlat 3', Code: '12345', 'Country code': 'DE', Spoken: ['pl', 'de'], Reference: 'Ref 7' },
      rotatedForm,
    );
    const { fields } = readFields(file);
    // The codes are stored; the labels are what shows.
    expect(fields['Country code']?.value).toBe('DE');
    expect(fields.Spoken?.value).toEqual(['pl', 'de']);
    expect(shownStrings(fields['Country code']!.widgets[0]!.ap[''] ?? '')).toEqual(['Germany']);
    // The name fits its box across the 20 points it has as shown, not the 250 it runs along,
    // and keeps asking for a fitted size.
    const nameSize = Number(/([\d.]+) Tf/.exec((fields.Name!.widgets[0]!.ap[''] ?? '').replace(/\/\S+ /g, ''))?.[1]);
    expect(nameSize).toBeGreaterThan(4);
    expect(nameSize).toBeLessThanOrEqual(20);
    expect(fields.Name!.widgets[0]!.da ?? fields.Name!.da).toMatch(/ 0 Tf/);

    // mutool: every line of a turned field runs left to right and sits in its field's box.
    const lines = drawnLines(file, 1);
    const expected: Array<[string, string]> = [
      ['Name', 'Jan Kowalski'],
      ['Notes', 'Long Street 12'],
      ['Notes', 'Flat 3'],
      ['Country code', 'Germany'],
      ['Spoken', 'Polish'],
      ['Spoken', 'German'],
    ];
    for (const [field, text] of expected) {
      const line = lines.find((l) => l.text === text);
      expect(line, text).toBeDefined();
      expect(line!.dir, text).toEqual([1, 0]);
      expect(inside(line!.bbox, shownBox[field]!), `${text} in ${field}: ${line!.bbox.join(' ')}`).toBe(true);
    }
    const noteLines = lines.filter((l) => l.text === 'Long Street 12' || l.text === 'Flat 3');
    expect(noteLines[0]!.bbox[1]).toBeLessThan(noteLines[1]!.bbox[1]);

    // poppler (boxes on the page as shown): the words are wider than high, the comb's digits
    // one per cell from left to right.
    const page = words(file)[0]!;
    const word = (text: string) => page.words.find((w) => w.text === text);
    for (const text of ['Kowalski', 'Street', 'Germany']) {
      const w = word(text)!;
      expect(w.xMax - w.xMin, text).toBeGreaterThan(w.yMax - w.yMin);
    }
    const digits = page.words.filter((w) => inside([w.xMin, w.yMin, w.xMax, w.yMax], shownBox.Code!)).sort((a, b) => a.xMin - b.xMin);
    expect(digits.map((d) => d.text)).toEqual(['1', '2', '3', '4', '5']);
    const centres = digits.map((d) => (d.xMin + d.xMax) / 2);
    for (let i = 1; i < centres.length; i++) expect(centres[i]! - centres[i - 1]!).toBeCloseTo(20, 0);

    // A widget not turned with the page keeps its own frame: its text runs down the page as
    // shown (across the narrow side of its box), as every reader draws that widget.
    expect(lines.find((l) => l.text === 'Ref 7')?.dir).toEqual([0, 1]);
  });

  it.each([180, 270, -90])('reads upright on the page turned by %s with its widgets', async (turn) => {
    // The same form with the page and every widget turned the other ways (-90 is 270 said
    // otherwise). Turned by 180 the boxes stand tall, so the values are short enough for
    // their narrow side.
    const turned = await PDFDocument.load(rotatedForm);
    turned.getPage(0).node.set(PDFName.of('Rotate'), PDFNumber.of((turn + 360) % 360));
    for (const f of turned.getForm().getFields()) for (const w of f.acroField.getWidgets()) w.getOrCreateAppearanceCharacteristics().setRotation(turn);
    const file = await filled({ Notes: 'Flat 3', Spoken: ['pl'] }, await turned.save());
    const lines = drawnLines(file, 1);
    for (const text of ['Flat 3', 'Polish', 'German']) expect(lines.find((l) => l.text === text)?.dir, text).toEqual([1, 0]);
  });

  it('frames each turned appearance as its unturned box, turned onto the widget by /Matrix', async () => {
    const file = await filled({ Name: 'Jan', Notes: 'a\nb', Code: '12', 'Country code': 'PL', Spoken: ['en'], Reference: 'x' }, rotatedForm);
    const { fields } = readFields(file);
    for (const name of ['Name', 'Notes', 'Code', 'Country code', 'Spoken']) {
      const w = fields[name]!.widgets[0]!;
      const [x0, y0, x1, y1] = w.rect;
      const width = x1 - x0;
      const height = y1 - y0;
      expect(w.r, name).toBe(90);
      expect(w.bbox, name).toEqual([0, 0, height, width]);
      expect(w.matrix, name).toEqual([0, 1, -1, 0, width, 0]);
      // Drawn upright in that box: nothing inside turns it again.
      const turns = [...(w.ap[''] ?? '').matchAll(/(\S+) (\S+) (\S+) \S+ \S+ \S+ cm/g)].filter((m) => Number(m[2]) !== 0 || Number(m[3]) !== 0);
      expect(turns.map((m) => m[0]), name).toEqual([]);
    }
    const reference = fields.Reference!.widgets[0]!;
    expect(reference.bbox).toEqual([0, 0, reference.rect[2] - reference.rect[0], reference.rect[3] - reference.rect[1]]);
    expect(reference.matrix ?? [1, 0, 0, 1, 0, 0]).toEqual([1, 0, 0, 1, 0, 0]);
  });
});

describe('the frame of a turned appearance', () => {
  // A widget 20 wide and 250 high in user space, as a one-line field on a page turned by 90 is.
  it.each([
    [0, [0, 0, 20, 250], [1, 0, 0, 1, 0, 0]],
    [90, [0, 0, 250, 20], [0, 1, -1, 0, 20, 0]],
    [180, [0, 0, 20, 250], [-1, 0, 0, -1, 20, 250]],
    [270, [0, 0, 250, 20], [0, -1, 1, 0, 0, 250]],
  ] as const)('turned by %s: /BBox %j, /Matrix %j', (turn, bbox, matrix) => {
    const frame = appearanceFrame(turn, 20, 250);
    expect(frame).toEqual({ bbox, matrix });
    // The matrix lays the box exactly over the rectangle, and a line of text drawn along the
    // box runs counter-clockwise by the turn on the page.
    const [a, b, c, d, e, f] = frame.matrix;
    const corners = [[0, 0], [bbox[2], 0], [0, bbox[3]], [bbox[2], bbox[3]]].map(([x, y]) => [a * x! + c * y! + e, b * x! + d * y! + f]);
    expect([Math.min(...corners.map((p) => p[0]!)), Math.min(...corners.map((p) => p[1]!)), Math.max(...corners.map((p) => p[0]!)), Math.max(...corners.map((p) => p[1]!))]).toEqual([0, 0, 20, 250]);
    const rad = (turn * Math.PI) / 180;
    expect(a).toBeCloseTo(Math.cos(rad), 12);
    expect(b).toBeCloseTo(Math.sin(rad), 12);
  });

  it.each([
    [undefined, 0],
    [90, 90],
    [-90, 270],
    [450, 90],
    [-180, 180],
    [360, 0],
    [45, 0],
  ] as const)('/MK /R %s is a turn of %s', (r, turn: QuarterTurn) => {
    expect(quarterTurn(r)).toBe(turn);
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
