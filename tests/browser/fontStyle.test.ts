// Bold and italic of fonts whose names say nothing, read through the real engine
// (pdf.js in Chromium): from the descriptor's flags, weight and italic angle, and
// from the embedded program's own OS/2 table. The fixture is made here.

import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import fontkit from '@pdf-lib/fontkit';
import { PDFDict, PDFDocument, PDFName, PDFNumber } from 'pdf-lib';
import { buildEnginePage, openEnginePage, type EnginePage } from './engine-page/build';

const fonts = resolve(__dirname, '../fixtures/fonts');

interface Line {
  text: string;
  name: string;
  program: 'Regular' | 'Bold';
  /** Changes to the font descriptor pdf-lib wrote. */
  flags?: number;
  weight?: number;
  italicAngle?: number;
}

// Each line names its expected style; no name carries a style word.
const LINES: Array<Line & { bold: boolean; italic: boolean }> = [
  { text: 'plain line', name: 'F1', program: 'Regular', bold: false, italic: false },
  { text: 'italic flag', name: 'ABCDEF+F2', program: 'Regular', flags: 32 | 64, bold: false, italic: true },
  { text: 'weight seven hundred', name: 'F3', program: 'Regular', weight: 700, bold: true, italic: false },
  { text: 'force bold', name: 'CIDFont+F4', program: 'Regular', flags: 32 | (1 << 18), bold: true, italic: false },
  { text: 'italic angle', name: 'F5', program: 'Regular', italicAngle: -12, bold: false, italic: true },
  { text: 'program weight', name: 'F6', program: 'Bold', bold: true, italic: false },
];

async function makeFixture(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const page = doc.addPage([400, 300]);
  for (const [i, line] of LINES.entries()) {
    const font = await doc.embedFont(readFileSync(join(fonts, `QuiverlyFixture-${line.program}.ttf`)), {
      customName: line.name,
    });
    page.drawText(line.text, { x: 20, y: 270 - i * 40, size: 14, font });
  }
  await doc.flush();
  // pdf-lib wrote plain descriptors; state the style where each line asks.
  for (const [, obj] of doc.context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFDict) || obj.get(PDFName.of('Type')) !== PDFName.of('FontDescriptor')) continue;
    const fontName = (obj.get(PDFName.of('FontName')) as PDFName).decodeText();
    const line = LINES.find((l) => fontName === l.name || fontName.endsWith(`+${l.name}`));
    if (!line) continue;
    obj.set(PDFName.of('Flags'), PDFNumber.of(line.flags ?? 32));
    obj.set(PDFName.of('ItalicAngle'), PDFNumber.of(line.italicAngle ?? 0));
    if (line.weight !== undefined) obj.set(PDFName.of('FontWeight'), PDFNumber.of(line.weight));
  }
  return doc.save();
}

let engine: EnginePage;
let page: Page;

beforeAll(async () => {
  const dir = await buildEnginePage();
  writeFileSync(join(dir, 'fixtures', 'opaque-fonts.pdf'), await makeFixture());
  engine = await openEnginePage(dir);
  page = engine.page;
});

afterAll(() => engine?.close());

it('states bold and italic from the descriptor and the program when the names say nothing', async () => {
  const got = await page.evaluate(async () => {
    const e = window.engine;
    const bytes = new Uint8Array(await (await fetch('fixtures/opaque-fonts.pdf')).arrayBuffer());
    const doc = await e.loadDocument(bytes);
    const p = await doc.pageAt(1);
    const vp = e.viewport(p, 1);
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(vp.width);
    canvas.height = Math.ceil(vp.height);
    await e.renderPage(p, canvas, vp, '#ffffff').promise;
    const text = await e.pageText(p);
    const rows = [];
    for (const it of text.items) {
      if (!it.str.trim()) continue;
      const facts = await e.styledFontFacts(p, it.fontKey);
      rows.push({ name: facts?.name, bold: facts?.bold, italic: facts?.italic, metrics: text.metrics.get(it.fontKey) });
    }
    await doc.destroy();
    return rows;
  });
  // The fixture faces draw every letter as the same box, so pdf.js's text for
  // them is not the text drawn: the lines are matched by order and font name.
  expect(got.map(({ metrics: _, ...style }) => style)).toEqual(LINES.map((l) => ({ name: l.name, bold: l.bold, italic: l.italic })));
  // The band a click at a line's height belongs to: the faces' ascent and
  // descent (800 and 200 units of 1000), as fractions of the size.
  for (const row of got) {
    expect(row.metrics?.ascent).toBeCloseTo(0.8, 2);
    expect(row.metrics?.descent).toBeCloseTo(0.2, 2);
  }
});
