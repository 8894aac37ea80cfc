// Items on a page in the real app, driven by mouse and keys as a user would: text typed
// beside existing text takes its family, size and baseline; drags, resizes, deletes,
// nudges and undo; the text panel; the date stamp.
//
// The document is tests/fixtures/pdf/tool/items.pdf: a line of 11-point Liberation Serif
// with its baseline 100 points below the top of a US Letter page, and 14-point Helvetica
// 300 points lower. The tool's state is read through its root element under WebDriver.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, waitFor } from './app';

const work = mkdtempSync(join(tmpdir(), 'quiverly-items-'));
const pdf = join(work, 'form.pdf');
copyFileSync(join(repoRoot, 'tests/fixtures/pdf/tool/items.pdf'), pdf);

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root && root.quiverlyTool;`;

interface Item {
  id: string;
  page: number;
  kind: 'text' | 'image';
  x: number;
  y: number;
  text?: string;
  size?: number;
  w?: number;
  h?: number;
  color?: string;
  font?: { family: string; bold: boolean; italic: boolean; std: string };
}

interface State {
  items: Item[];
  selection: string | null;
  editing: string | null;
  mode: string;
  undo: number;
  dirty: boolean;
  scale: number;
  /** The page box's top-left corner in the window. */
  left: number;
  top: number;
  runs: Array<{ x: number; y: number; w: number; size: number; font: { family: string } }>;
}

function state(app: AppSession): Promise<State> {
  return app.execute<State>(`${TOOL}
    const s = tool.state;
    const box = root.querySelector('.page[data-page="0"]').getBoundingClientRect();
    return {
      items: s.items, selection: s.selection, editing: s.editing, mode: s.mode.kind,
      undo: s.undoStack.length, dirty: s.dirty, scale: s.zoom * 96 / 72,
      left: box.left, top: box.top, runs: s.runsByPage.get(0) || [],
    };`);
}

/** A page point in window pixels. */
function at(s: State, x: number, y: number): [number, number] {
  return [s.left + x * s.scale, s.top + y * s.scale];
}

/** The centre of an element of the shown tool, in window pixels. */
function centre(app: AppSession, selector: string): Promise<[number, number]> {
  return app.execute<[number, number]>(
    `${TOOL}
     const el = root.querySelector(arguments[0]);
     if (!el) throw new Error('no ' + arguments[0]);
     const r = el.getBoundingClientRect();
     return [r.left + r.width / 2, r.top + r.height / 2];`,
    [selector],
  );
}

async function click(app: AppSession, point: [number, number]): Promise<void> {
  await app.mouse([{ move: point }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
}

async function drag(app: AppSession, from: [number, number], dx: number, dy: number): Promise<void> {
  await app.mouse([
    { move: from },
    { button: 'pointerDown' },
    { move: [from[0] + dx / 2, from[1] + dy / 2], duration: 50 },
    { move: [from[0] + dx, from[1] + dy], duration: 50 },
    { button: 'pointerUp' },
  ]);
}

/** Presses a key with the focus on the page itself, as after a click on the page area. */
async function pageKey(app: AppSession, chord: string[]): Promise<void> {
  await app.execute(`if (document.activeElement instanceof HTMLElement) document.activeElement.blur();`);
  await app.keys(chord);
}

const activeIsEditor = (app: AppSession) =>
  app.execute<boolean>(`return !!document.activeElement && document.activeElement.matches('.item.editing .content')`);

describe('items on a page in the real app', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.launch({ args: [pdf] });
    await waitFor(async () => (await state(app).catch(() => null))?.runs.length === 2 || undefined, "the page's text runs");
  });
  afterAll(async () => {
    await app?.close();
  });

  it('types beside existing text in its family, size and baseline; Shift+Enter, Escape, undo', async () => {
    const before = await state(app);
    const serif = before.runs.find((r) => r.font.family === 'Liberation Serif')!;
    expect(serif).toMatchObject({ size: 11 });
    expect(serif.y).toBeCloseTo(100, 3);
    // 20 points right of the line's end and 3 above its baseline.
    await click(app, at(before, serif.x + serif.w + 20, serif.y - 3));
    let s = await state(app);
    expect(s.items).toHaveLength(1);
    const placed = s.items[0]!;
    expect(placed).toMatchObject({ kind: 'text', text: '', size: 11, color: '#000000', font: { family: 'Liberation Serif', bold: false, italic: false, std: 'Times-Roman' } });
    expect(placed.y).toBe(serif.y);
    expect([s.editing, s.selection, s.undo, s.dirty]).toEqual([placed.id, placed.id, 0, false]);
    expect(await waitFor(() => activeIsEditor(app), 'the editor to take the focus')).toBe(true);
    expect(
      await app.execute(`const c = document.activeElement; return [c.isContentEditable, c.getAttribute('contenteditable'), c.spellcheck];`),
    ).toEqual([true, 'plaintext-only', false]);

    await app.typeText('Jane Doe');
    await app.keys([Key.Shift, Key.Enter]);
    await app.typeText('Signer');
    await app.keys([Key.Escape]);
    s = await state(app);
    expect(s.items[0]).toMatchObject({ id: placed.id, text: 'Jane Doe\nSigner' });
    expect([s.editing, s.selection, s.undo, s.dirty, s.mode]).toEqual([null, placed.id, 1, true, 'text']);

    // Drawn in the installed face, its first baseline on the item's y, its lines one line height apart.
    const look = await waitFor(
      () =>
        app.execute<{ css: string; top: number; lineHeight: number; ascentRatio: number; lineRatio: number; lines: number } | null>(`${TOOL}
          const item = tool.state.items[0];
          const font = window.__quiverly.fonts.peekResolvedFont(item.font);
          const el = root.querySelector('.item.text[data-id="' + item.id + '"]');
          const content = el.querySelector('.content');
          const style = getComputedStyle(content);
          if (!font || !style.fontFamily.includes('qvfont')) return null;
          return { css: font.css, top: parseFloat(el.style.top), lineHeight: parseFloat(style.lineHeight),
                   ascentRatio: font.ascentRatio, lineRatio: font.lineRatio, lines: Math.round(content.getBoundingClientRect().height / parseFloat(style.lineHeight)) };`),
      'the installed face',
    );
    expect(look.top).toBeCloseTo((placed.y - look.ascentRatio * 11) * s.scale, 3);
    expect(look.lineHeight).toBeCloseTo(look.lineRatio * 11 * s.scale, 3);
    expect(look.lines).toBe(2);

    await pageKey(app, [Key.Control, 'z']);
    expect((await state(app)).items).toEqual([]);
  });

  it('leaves nothing behind when a new item is committed empty', async () => {
    const s = await state(app);
    await click(app, at(s, 300, 200));
    await waitFor(() => activeIsEditor(app), 'the editor');
    await app.keys([Key.Escape]);
    const after = await state(app);
    expect([after.items, after.undo, after.editing]).toEqual([[], s.undo, null]);
  });

  it('drags text by more than 3 pixels as one undo step; less is a click that edits in "text" mode', async () => {
    let s = await state(app);
    await click(app, at(s, 300, 300));
    await waitFor(() => activeIsEditor(app), 'the editor');
    await app.typeText('Moved');
    await app.keys([Key.Enter]);
    s = await state(app);
    const item = s.items[0]!;
    const steps = s.undo;

    await drag(app, await centre(app, `.item[data-id="${item.id}"] .content`), 40, 20);
    s = await state(app);
    expect(s.items[0]!.x).toBeCloseTo(item.x + 40 / s.scale, 0);
    expect(s.items[0]!.y).toBeCloseTo(item.y + 20 / s.scale, 0);
    expect([s.undo, s.editing]).toEqual([steps + 1, null]);

    const moved = s.items[0]!;
    await drag(app, await centre(app, `.item[data-id="${item.id}"] .content`), 2, 0);
    s = await state(app);
    expect([s.items[0]!.x, s.items[0]!.y, s.undo]).toEqual([moved.x, moved.y, steps + 1]);
    expect(s.editing).toBe(item.id);
    await waitFor(() => activeIsEditor(app), 'the editor');
    await app.keys([Key.Escape]);
    expect((await state(app)).undo).toBe(steps + 1);

    await pageKey(app, [Key.Control, 'z']);
    s = await state(app);
    expect([s.items[0]!.x, s.items[0]!.y]).toEqual([item.x, item.y]);
  });

  it('nudges the selection with the arrows, 1 point or 10 with Shift, each undoable', async () => {
    let s = await state(app);
    const item = s.items[0]!;
    await app.execute(`${TOOL} tool.setMode({ kind: 'select' }); tool.select(arguments[0]);`, [item.id]);
    await pageKey(app, ['\uE014']); // ArrowRight
    await app.keys([Key.Shift, '\uE015']); // Shift+ArrowDown
    s = await state(app);
    expect([s.items[0]!.x, s.items[0]!.y]).toEqual([item.x + 1, item.y + 10]);
    await app.keys([Key.Control, 'z']);
    await app.keys([Key.Control, 'z']);
    s = await state(app);
    expect([s.items[0]!.x, s.items[0]!.y]).toEqual([item.x, item.y]);
  });

  it('shows the handles of an item while it is hovered, and keeps them on the way to them', async () => {
    const item = (await state(app)).items[0]!;
    const handles = () =>
      app.execute<string[]>(`${TOOL} return [...root.querySelectorAll('.item[data-id="' + arguments[0] + '"] > .grip, .item[data-id="' + arguments[0] + '"] > .x')].map((h) => getComputedStyle(h).display);`, [item.id]);
    await app.execute(`${TOOL} tool.select(null);`);
    const s = await state(app);
    await app.mouse([{ move: at(s, 500, 350) }]);
    expect(await handles()).toEqual(['none', 'none']);
    // Above the text, where the grip would be, nothing shows: that is the page.
    const [cx, cy] = await centre(app, `.item[data-id="${item.id}"] .content`);
    const box = await app.execute<{ left: number; top: number }>(`${TOOL} const r = root.querySelector('.item[data-id="' + arguments[0] + '"]').getBoundingClientRect(); return { left: r.left, top: r.top };`, [item.id]);
    await app.mouse([{ move: [box.left + 10, box.top - 14] }]);
    expect(await handles()).toEqual(['none', 'none']);
    // Over the text they show, and the pointer can go up to the grip, through the gap under it.
    await app.mouse([{ move: [cx, cy] }]);
    expect(await handles()).toEqual(['flex', 'flex']);
    await app.mouse([{ move: [box.left + 10, box.top - 2] }, { move: [box.left + 10, box.top - 14] }]);
    expect(await handles()).toEqual(['flex', 'flex']);
    // A selection alone shows them no more: they would stand where clicks on the page go.
    await app.mouse([{ move: at(s, 500, 350) }]);
    await app.execute(`${TOOL} tool.select(arguments[0]);`, [item.id]);
    expect(await handles()).toEqual(['none', 'none']);
  });

  it('places a dropped library entry, resizes it by its handle, deletes it, and undoes each', async () => {
    // A 300 × 200 picture as a library entry; the library itself arrives with its own feature.
    await app.execute(`${TOOL}
      const canvas = document.createElement('canvas');
      canvas.width = 300; canvas.height = 200;
      const g = canvas.getContext('2d'); g.fillStyle = '#1a3d8f'; g.fillRect(20, 20, 260, 160);
      tool.setLibrary([{ id: 'sigtest', src: canvas.toDataURL('image/png'), w: 300, h: 200 }]);`);
    let s = await state(app);
    const steps = s.undo;
    const [dropX, dropY] = at(s, 400, 250);
    await app.execute(
      `${TOOL}
       const overlay = root.querySelector('.page[data-page="0"] .overlay');
       const data = new DataTransfer();
       data.setData('application/x-sig', 'sigtest');
       const init = { bubbles: true, cancelable: true, dataTransfer: data, clientX: arguments[0], clientY: arguments[1] };
       overlay.dispatchEvent(new DragEvent('dragover', init));
       overlay.dispatchEvent(new DragEvent('drop', init));`,
      [dropX, dropY],
    );
    s = await state(app);
    const image = s.items.find((i) => i.kind === 'image')!;
    expect(image.w).toBe(90);
    expect(image.h).toBe(60);
    // A drag event's client point is whole pixels, and a centred page may sit between pixels:
    // within a pixel of the drop, at any zoom.
    expect(Math.abs(image.x - 355)).toBeLessThanOrEqual(1 / s.scale);
    expect(Math.abs(image.y - 220)).toBeLessThanOrEqual(1 / s.scale);
    expect([s.selection, s.mode, s.undo]).toEqual([image.id, 'select', steps + 1]);

    await drag(app, await centre(app, `.item[data-id="${image.id}"] .resize`), 45, 0);
    s = await state(app);
    const resized = s.items.find((i) => i.id === image.id)!;
    expect(resized.w).toBeCloseTo(90 + 45 / s.scale, 0);
    expect(resized.h! / resized.w!).toBeCloseTo(60 / 90, 9);
    expect([resized.x, resized.y]).toEqual([image.x, image.y]);
    expect(s.undo).toBe(steps + 2);

    await pageKey(app, [Key.Delete]);
    s = await state(app);
    expect(s.items.find((i) => i.id === image.id)).toBeUndefined();
    expect(s.undo).toBe(steps + 3);
    await app.keys([Key.Control, 'z']);
    expect((await state(app)).items.find((i) => i.id === image.id)).toMatchObject({ w: resized.w });
    await app.keys([Key.Control, 'z']);
    expect((await state(app)).items.find((i) => i.id === image.id)).toMatchObject({ w: 90, h: 60 });
    await app.keys([Key.Control, 'z']);
    expect((await state(app)).items.find((i) => i.id === image.id)).toBeUndefined();
  });

  it('restyles the selected text in the panel, one undo step per change, and redraws in the new face', async () => {
    let s = await state(app);
    const item = s.items.find((i) => i.kind === 'text')!;
    await click(app, await centre(app, `.item[data-id="${item.id}"] .content`));
    s = await state(app);
    expect(s.selection).toBe(item.id);
    const steps = s.undo;
    const panel = await waitFor(
      () =>
        app.execute<{ value: string; options: string[]; size: string } | null>(`${TOOL}
          const p = root.querySelector('.sidebar .textpanel');
          if (!p) return null;
          const select = p.querySelector('select');
          return { value: select.value, options: [...select.options].map((o) => o.value), size: p.querySelector('input').value };`),
      'the text panel',
    );
    // Liberation Serif is installed here, so the PDF's family is the installed entry.
    expect(panel.value).toBe('sys:Liberation Serif');
    expect(panel.options.slice(0, 3)).toEqual(['std:Helvetica', 'std:Times', 'std:Courier']);
    expect(panel.size).toBe('11');

    await app.click(await app.find('.pane:not([hidden]) .textpanel option[value="std:Courier"]'));
    await app.click(await app.find('.pane:not([hidden]) .textpanel .toggle.italic'));
    s = await state(app);
    // The item keeps knowing the document font it came from, to be chosen again.
    expect(s.items.find((i) => i.id === item.id)!.font).toMatchObject({ family: '', bold: false, italic: true, std: 'Courier-Oblique' });
    expect(s.undo).toBe(steps + 2);
    await waitFor(
      () => app.execute<boolean>(`${TOOL} const c = getComputedStyle(root.querySelector('.item.sel .content')); return c.fontFamily.includes('Courier New') && c.fontStyle === 'italic';`),
      'the view in Courier',
    );

    await app.click(await app.find('.pane:not([hidden]) .textpanel .toggle.bold'));
    await app.click(await app.find('.pane:not([hidden]) .textpanel option[value="std:Times"]'));
    expect((await state(app)).items.find((i) => i.id === item.id)!.font!.std).toBe('Times-BoldItalic');

    await app.click(await app.find('.pane:not([hidden]) .textpanel option[value="sys:Liberation Mono"]'));
    await waitFor(
      () => app.execute<boolean>(`${TOOL} return getComputedStyle(root.querySelector('.item.sel .content')).fontFamily.includes('qvfont');`),
      'the view in the installed face',
    );

    const field = await app.find('.pane:not([hidden]) .textpanel input');
    await app.click(field);
    await app.keys([Key.Control, 'a']);
    await app.typeText('14.5');
    await app.click(await app.find('.pane:not([hidden]) .textpanel .swatch[title="Dark red"]'));
    s = await state(app);
    // "1" is no size; "14", "14." and "14.5" are, each a step of its own.
    expect(s.items.find((i) => i.id === item.id)).toMatchObject({ size: 14.5, color: '#b3261e' });
    expect(s.undo).toBe(steps + 5 + 3 + 1);
    await pageKey(app, [Key.Control, 'z']);
    expect((await state(app)).items.find((i) => i.id === item.id)!.color).toBe('#000000');
  });

  it('stamps today\'s date with one click in "date" mode and switches to "select"', async () => {
    let s = await state(app);
    const steps = s.undo;
    await pageKey(app, ['d']);
    await click(app, at(s, 200, 400));
    s = await state(app);
    const date = s.items[s.items.length - 1]!;
    const today = await app.execute<string>(`return new Date().toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' })`);
    expect(date).toMatchObject({ kind: 'text', text: today, size: 14, font: { family: 'Helvetica', std: 'Helvetica' } });
    expect(date.y).toBeCloseTo(400, 3);
    expect([s.mode, s.selection, s.editing, s.undo, s.dirty]).toEqual(['select', date.id, null, steps + 1, true]);
    await pageKey(app, [Key.Control, 'z']);
    expect((await state(app)).items.find((i) => i.id === date.id)).toBeUndefined();
  });
});
