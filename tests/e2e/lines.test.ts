// A click at the height of a line takes that line, in the real app: on a form whose
// short label line ("Name:") sits between two long lines, a click far right of the
// label, on its blank rule, gives text in the label's font, size and baseline,
// though the long lines' boxes are nearer to the click.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { AppSession, waitFor } from './app';

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root && root.quiverlyTool;`;

interface State {
  items: Array<{ x: number; y: number; size: number; font: { family: string; bold: boolean } }>;
  scale: number;
  left: number;
  top: number;
  runs: Array<{ x: number; y: number; w: number; size: number; font: { family: string } }>;
}

function state(app: AppSession): Promise<State> {
  return app.execute<State>(`${TOOL}
    const s = tool.state;
    const box = root.querySelector('.page[data-page="0"]').getBoundingClientRect();
    return { items: s.items, scale: s.zoom * 96 / 72, left: box.left, top: box.top, runs: s.runsByPage.get(0) || [] };`);
}

let app: AppSession;

beforeAll(async () => {
  // Baselines 100, 114 and 128 points below the top of a US Letter page.
  const doc = await PDFDocument.create();
  const page = doc.addPage([612, 792]);
  const body = await doc.embedFont(StandardFonts.TimesRoman);
  const label = await doc.embedFont(StandardFonts.HelveticaBold);
  page.drawText('The undersigned agrees to the terms set out in the schedule below and', { x: 72, y: 692, size: 10, font: body });
  page.drawText('Name:', { x: 72, y: 678, size: 12, font: label });
  page.drawText('confirms that the particulars given on this form are true and complete.', { x: 72, y: 664, size: 10, font: body });
  const pdf = join(mkdtempSync(join(tmpdir(), 'quiverly-lines-')), 'form.pdf');
  writeFileSync(pdf, await doc.save());
  app = await AppSession.launch({ args: [pdf] });
  await waitFor(async () => (await state(app).catch(() => null))?.runs.length === 3 || undefined, "the page's text runs");
});

afterAll(async () => {
  await app?.close();
});

it('gives text clicked on the blank rule after a short label the label’s font, size and baseline', async () => {
  const s = await state(app);
  const name = s.runs.find((r) => r.font.family === 'Helvetica')!;
  expect(name.y).toBeCloseTo(114, 3);
  // 250 points right of "Name:", 3 points above its baseline: the long lines' boxes
  // are about 5 points away, the label's end 250.
  const x = name.x + name.w + 250;
  await app.mouse([{ move: [s.left + x * s.scale, s.top + (name.y - 3) * s.scale] }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
  const after = await waitFor(async () => {
    const t = await state(app);
    return t.items.length === 1 ? t : undefined;
  }, 'the new item');
  const item = after.items[0]!;
  expect(item).toMatchObject({ size: 12, font: { family: 'Helvetica', bold: false } });
  expect(item.y).toBeCloseTo(name.y, 6);
  expect(Math.abs(item.x - x)).toBeLessThan(1);
});
