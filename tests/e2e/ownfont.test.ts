// New text in the document's own font, in the real window: a click on a line set in an
// embedded subset, text typed with letters the subset holds, saved with that very font object
// (the saved file lists the same fonts as the opened one), the text where it was typed. Text
// with a letter the subset lacks says so in the text panel and is saved in the installed face.
// mupdf names the font of every glyph saved: the typed word's must be its line's.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fonts, words } from '../readback';
import { compositeSubset } from '../subsetFonts';
import { AppSession, Key, saveWithCtrlS, waitFor } from './app';

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root && root.quiverlyTool;`;
const folder = mkdtempSync(join(tmpdir(), 'quiverly-ownfont-'));
const opened = join(folder, 'Letter.pdf');
const saved = join(folder, 'Letter-signed.pdf');

interface State {
  items: Array<{ id: string; x: number; y: number; text: string; font: { family: string; bold: boolean; italic: boolean; embedded?: { ref: string } } }>;
  runs: Array<{ x: number; y: number; w: number; size: number; font: { family: string; embedded?: { ref: string } } }>;
  scale: number;
  left: number;
  top: number;
  /** The chosen font's whole name (the list shows long names shortened). */
  fontLabel: string | null;
  dirty: boolean;
  /** Each item's CSS font family as shown, and whether its first family is a face the view has loaded. */
  shown: Array<{ family: string; loaded: boolean }>;
}

function state(app: AppSession): Promise<State> {
  return app.execute<State>(`${TOOL}
    const s = tool.state;
    const box = root.querySelector('.page[data-page="0"]').getBoundingClientRect();
    const select = root.querySelector('.textpanel select');
    return { items: s.items, runs: s.runsByPage.get(0) || [], scale: s.zoom * 96 / 72, left: box.left, top: box.top,
             fontLabel: select && select.selectedOptions[0] ? select.selectedOptions[0].title : null, dirty: s.dirty,
             shown: s.items.map((item) => {
               const family = getComputedStyle(root.querySelector('.item.text[data-id="' + item.id + '"] .content')).fontFamily;
               const first = family.split(',')[0].trim().replace(/^"|"$/g, '');
               return { family, loaded: [...document.fonts].some((f) => f.family.replace(/^"|"$/g, '') === first && f.status === 'loaded') };
             }) };`);
}

let app: AppSession;

/** The font mupdf names for each glyph of `word` on page 1 of `file` (its first occurrence). */
function glyphFonts(file: string, word: string): string[] {
  const xml = execFileSync('mutool', ['draw', '-F', 'stext', '-o', '-', file, '1'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const glyphs: Array<{ c: string; font: string }> = [];
  let font = '';
  for (const m of xml.matchAll(/<font name="([^"]*)"|<char [^>]*c="([^"]*)"/g)) {
    if (m[1] !== undefined) font = m[1];
    else glyphs.push({ c: m[2]!, font });
  }
  const at = glyphs.map((g) => g.c).join('').indexOf(word);
  return at < 0 ? [] : glyphs.slice(at, at + word.length).map((g) => g.font);
}

beforeAll(async () => {
  // "Name: Jane Doe" in a subset of Liberation Sans, its baseline 50 points below the top.
  writeFileSync(opened, await compositeSubset('Name: Jane Doe'));
  app = await AppSession.launch({ args: [opened] });
  await waitFor(async () => (await state(app).catch(() => null))?.runs.length === 1 || undefined, "the page's text run");
});

afterAll(async () => {
  await app?.close();
  rmSync(folder, { recursive: true, force: true });
});

/** Clicks at (x, y) of page 1 in points, types `text` and ends the edit; the new item's state. */
async function typeAt(x: number, y: number, text: string): Promise<State> {
  const s = await state(app);
  const count = s.items.length;
  await app.mouse([{ move: [s.left + x * s.scale, s.top + y * s.scale] }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
  await waitFor(async () => (await state(app)).items.length === count + 1 || undefined, 'the new item');
  await app.typeText(text);
  await app.keys([Key.Escape]);
  return waitFor(async () => {
    const t = await state(app);
    return t.items[count]?.text === text && t.fontLabel !== null ? t : undefined;
  }, 'the typed text and its panel');
}

it("saves text with the subset's letters in the subset itself, and text with other letters in the installed face", async () => {
  const line = (await state(app)).runs[0]!;
  expect(line.font.embedded?.ref).toMatch(/^\d+ 0$/);
  const family = line.font.family;

  // Far right of the line at its height: the line's font, size and baseline.
  let s = await typeAt(line.x + line.w + 60, line.y - 4, 'Dean');
  const own = s.items[0]!;
  expect(own.y).toBeCloseTo(line.y, 6);
  expect(own.font.embedded?.ref).toBe(line.font.embedded?.ref);
  expect(s.fontLabel).toBe(`${family} (from this document)`);
  // Shown in the document's font as the page draws it, not in a stand-in.
  await waitFor(async () => (await state(app)).shown[0]?.family.replace(/"/g, '').startsWith('g_') || undefined, 'the document font on screen');
  const shown = (await state(app)).shown[0]!;
  expect(shown.loaded).toBe(true);
  // The face draws its letters itself (as Liberation Sans), rather than a fallback drawing them.
  const widths = await app.execute<number[]>(`
    const c = document.createElement('canvas').getContext('2d');
    return ['"' + arguments[0] + '"', '"Liberation Sans"', 'monospace'].map((f) => { c.font = '100px ' + f; return c.measureText('Jane').width; });`, [
    shown.family.split(',')[0]!.trim().replace(/"/g, ''),
  ]);
  expect(Math.abs(widths[0]! - widths[1]!)).toBeLessThan(1);
  expect(Math.abs(widths[0]! - widths[2]!)).toBeGreaterThan(5);

  // Italic is not this font's: the text leaves it, and the entry stays in the list to go back to.
  await app.click(await app.find('.pane:not([hidden]) .textpanel .toggle.italic'));
  await waitFor(async () => !(await state(app)).fontLabel?.includes('(from this document)') || undefined, 'the italic face');
  await app.click(await app.find('.pane:not([hidden]) .textpanel option[value="doc:"]'));
  s = await waitFor(async () => {
    const t = await state(app);
    return t.fontLabel === `${family} (from this document)` ? t : undefined;
  }, 'the document font chosen again');
  expect(s.items[0]!.font).toMatchObject({ family, bold: false, italic: false });

  // Below the line: "x" and "K" are not in the subset.
  s = await typeAt(line.x, line.y + 40, 'Kix');
  expect(s.fontLabel).not.toContain('(from this document)');
  expect(s.shown[1]!.family.replace(/"/g, '').startsWith('g_')).toBe(false);

  const before = fonts(opened);
  await saveWithCtrlS(app);
  await waitFor(async () => existsSync(saved) && !(await state(app)).dirty, 'the save to be written');
  const after = fonts(saved);
  // The subset is used again as it is; only the face for "Kix" is added.
  expect(after.filter((row) => row.object === before[0]!.object)).toEqual(before);
  expect(after).toHaveLength(before.length + 1);
  const page = words(saved)[0]!.words;
  const dean = page.find((w) => w.text === 'Dean')!;
  expect(dean.xMin).toBeCloseTo(own.x, 0);
  expect(Math.abs(dean.yMax - own.y)).toBeLessThan(5);
  expect(page.map((w) => w.text)).toContain('Kix');
  // Drawn with the line's very font object: mupdf names one font for the line and the word.
  const lineFont = glyphFonts(saved, 'Jane');
  expect(lineFont).toHaveLength(4);
  expect(new Set(lineFont).size).toBe(1);
  expect(glyphFonts(saved, 'Dean')).toEqual(Array(4).fill(lineFont[0]));
  expect(glyphFonts(saved, 'Kix')).toHaveLength(3);
  expect(glyphFonts(saved, 'Kix')).not.toContain(lineFont[0]);
});
