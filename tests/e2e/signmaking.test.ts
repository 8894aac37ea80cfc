// Signing without a scanner, in the real app: a signature drawn on the pad with the mouse and
// one typed in a handwriting face go into the library, are placed on a page with a check mark,
// and saved; poppler finds ink where each was placed, no picture for them, and a restart
// keeps both entries.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, saveWithCtrlS, waitFor } from './app';
import { fonts, images, raster, type Raster } from '../readback';

const work = mkdtempSync(join(tmpdir(), 'quiverly-signmaking-'));
const dataHome = join(work, 'data');
const folder = join(work, 'forms');
const form = join(folder, 'Form.pdf');
const signed = join(folder, 'Form-signed.pdf');

/** Script prefix: the tool in the shown tab. */
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

interface Stored {
  id: string;
  w: number;
  h: number;
  kind?: string;
  ink?: { strokes: number[][] };
  typed?: { text: string; face: string };
}

interface Placed {
  kind: string;
  x: number;
  y: number;
  w: number;
  h: number;
  mark?: string;
}

function stored(app: AppSession): Promise<Stored[]> {
  return app.execute<Stored[]>(`return JSON.parse(localStorage.getItem('quiverly.signatures.v1') || '[]')`);
}

function tiles(app: AppSession): Promise<number> {
  return app.execute<number>(`${TOOL} return tool.querySelectorAll('.sigs .siggrid .sig').length`);
}

/** Window pixels of a point in page 1's coordinates (a 300 × 200-point page, unturned). */
async function pagePoint(app: AppSession, x: number, y: number): Promise<[number, number]> {
  const box = await app.execute<{ left: number; top: number; scale: number }>(
    `${TOOL} const el = tool.querySelector('.page[data-page="0"]');
     el.scrollIntoView({ block: 'center' });
     const r = el.getBoundingClientRect();
     return { left: r.left, top: r.top, scale: r.width / 300 };`,
  );
  return [box.left + x * box.scale, box.top + y * box.scale];
}

async function clickPage(app: AppSession, x: number, y: number): Promise<void> {
  const at = await pagePoint(app, x, y);
  await app.mouse([{ move: at }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
}

function items(app: AppSession): Promise<Placed[]> {
  return app.execute<Placed[]>(`${TOOL} return tool.quiverlyTool.state.items.map((i) => ({ kind: i.kind, x: i.x, y: i.y, w: i.w, h: i.h, mark: i.mark, ink: !!i.ink, typed: !!i.typed }))`);
}

/** Pixels of `after` that differ from `before` (both the same page at the same resolution), per point box. */
function changedIn(before: Raster, after: Raster, box: { x: number; y: number; w: number; h: number }, dpi: number): number {
  const s = dpi / 72;
  let n = 0;
  for (let y = Math.floor(box.y * s); y < Math.ceil((box.y + box.h) * s); y++) {
    for (let x = Math.floor(box.x * s); x < Math.ceil((box.x + box.w) * s); x++) {
      const i = (y * after.width + x) * 3;
      if (Math.abs(after.pixels[i]! - before.pixels[i]!) + Math.abs(after.pixels[i + 1]! - before.pixels[i + 1]!) + Math.abs(after.pixels[i + 2]! - before.pixels[i + 2]!) > 60) n++;
    }
  }
  return n;
}

describe('signatures drawn and typed in the app', () => {
  let app: AppSession;

  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    copyFileSync(join(repoRoot, 'tests/fixtures/pdf/rotations.pdf'), form);
    app = await AppSession.launch({ args: [form], env: { XDG_DATA_HOME: dataHome } });
    await waitFor(() => app.execute<boolean>(`${TOOL} const c = tool && tool.querySelector('.page[data-page="0"] canvas'); return !!c && c.width > 0`), 'the first page');
  });

  afterAll(async () => {
    await app?.close();
  });

  it('draws a signature with the mouse on the pad and adds it to the library, armed', async () => {
    await app.execute(`${TOOL} tool.querySelector('.sigs .drawsig').click()`);
    const pad = await waitFor(
      () => app.execute<{ left: number; top: number; width: number; height: number; empty: boolean } | null>(`${TOOL}
        const c = tool.querySelector('.sigpad canvas');
        if (!c) return null;
        const r = c.getBoundingClientRect();
        return { left: r.left, top: r.top, width: r.width, height: r.height, empty: tool.querySelector('.sigpad .sigadd').disabled };`),
      'the pad',
    );
    expect(pad.width / pad.height).toBeCloseTo(3, 1);
    expect(pad.empty).toBe(true);
    // A looping stroke and a short second one, as a hand would sign.
    const at = (fx: number, fy: number): [number, number] => [pad.left + fx * pad.width, pad.top + fy * pad.height];
    const wave = Array.from({ length: 40 }, (_, i) => ({ move: at(0.1 + (0.6 * i) / 39, 0.5 + 0.25 * Math.sin(i / 4)) }));
    await app.mouse([
      wave[0]!,
      { button: 'pointerDown' },
      ...wave.slice(1),
      { button: 'pointerUp' },
      { move: at(0.75, 0.4) },
      { button: 'pointerDown' },
      { move: at(0.9, 0.45), duration: 80 },
      { button: 'pointerUp' },
    ]);
    await waitFor(() => app.execute<boolean>(`${TOOL} return !tool.querySelector('.sigpad .sigadd').disabled`), 'Add to be enabled');
    await app.execute(`${TOOL} tool.querySelector('.sigpad .sigadd').click()`);
    await waitFor(async () => (await tiles(app)) === 1 && !(await app.execute<boolean>(`${TOOL} return !!tool.querySelector('.sigpad')`)), 'the drawn tile');
    const [entry] = await stored(app);
    expect(entry!.kind).toBe('drawn');
    expect(entry!.ink!.strokes).toHaveLength(2);
    // Every move of the mouse is a sample of the stroke.
    expect(entry!.ink!.strokes[0]!.length / 3).toBeGreaterThan(30);
    expect(await app.execute<boolean>(`${TOOL} return tool.querySelector('.sigs .sig').classList.contains('armed')`)).toBe(true);
  });

  it('places the drawn signature, types a second, places it, and marks a box', async () => {
    await clickPage(app, 150, 50);
    await app.execute(`${TOOL} tool.querySelector('.sigs .typesig').click()`);
    await waitFor(() => app.execute<boolean>(`${TOOL} return !!tool.querySelector('.sigpad .signame')`), 'the name field');
    const name = await app.find('.sigpad .signame');
    await app.type(name, 'Ada Lovelace');
    const faces = await app.execute<string[]>(`${TOOL} return [...tool.querySelectorAll('.sigpad .sigface')].map((f) => f.textContent)`);
    expect(faces.length).toBeGreaterThanOrEqual(3);
    expect(new Set(faces)).toEqual(new Set(['Ada Lovelace']));
    await app.execute(`${TOOL} tool.querySelectorAll('.sigpad .sigface')[1].click()`);
    await app.execute(`${TOOL} tool.querySelector('.sigpad .sigadd').click()`);
    await waitFor(async () => (await tiles(app)) === 2, 'the typed tile');
    const typed = (await stored(app))[1]!;
    expect(typed.kind).toBe('typed');
    expect(typed.typed).toMatchObject({ text: 'Ada Lovelace', face: 'great-vibes' });
    await clickPage(app, 150, 120);

    // K arms the check mark, as the button does.
    await app.execute(`document.activeElement && document.activeElement.blur()`);
    await app.keys(['k']);
    expect(await app.execute<boolean>(`${TOOL} return tool.querySelector('.modes .mark[data-mark="check"]').classList.contains('active')`)).toBe(true);
    await clickPage(app, 40, 170);

    const placed = await waitFor(async () => {
      const list = await items(app);
      return list.length === 3 ? list : undefined;
    }, 'three items');
    expect(placed.map((i) => i.kind)).toEqual(['image', 'image', 'mark']);
    expect(placed[2]).toMatchObject({ mark: 'check' });
    // A mark is centred on its click.
    expect(placed[2]!.x + placed[2]!.w / 2).toBeCloseTo(40, 0);
    expect(placed[2]!.y + placed[2]!.h / 2).toBeCloseTo(170, 0);
  });

  it('saves them as ink where they were placed, none as a picture', async () => {
    const placed = await items(app);
    await saveWithCtrlS(app);
    await waitFor(async () => existsSync(signed) && (await app.execute<boolean>(`${TOOL} return !!tool.querySelector('.toast') && !tool.querySelector('.busy')`)), 'the save', 60_000);
    const before = raster(form, 1, 144);
    const after = raster(signed, 1, 144);
    for (const item of placed) {
      expect(changedIn(before, after, item, 144), JSON.stringify(item)).toBeGreaterThan(20);
    }
    // Nothing was drawn anywhere else.
    const outside = changedIn(before, after, { x: 0, y: 0, w: 300, h: 200 }, 144) - placed.reduce((n, item) => n + changedIn(before, after, item, 144), 0);
    expect(outside).toBe(0);
    expect(images(signed)).toEqual([]);
    expect(fonts(signed).some((f) => /GreatVibes/i.test(f.name) && f.embedded && !f.subset)).toBe(true);
    const text = execFileSync('pdftotext', ['-f', '1', '-l', '1', signed, '-'], { encoding: 'utf8' });
    expect(text).toContain('Ada Lovelace');
  });

  it('keeps both entries across a restart', async () => {
    const before = await stored(app);
    await app.close();
    app = await AppSession.launch({ args: [form], env: { XDG_DATA_HOME: dataHome } });
    await waitFor(async () => (await app.execute<number>(`${TOOL} return tool ? tool.querySelectorAll('.sigs .siggrid .sig').length : 0`)) === 2, 'the library after the restart');
    expect(await stored(app)).toEqual(before);
  });
});
