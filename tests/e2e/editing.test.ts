// Day-to-day editing in the real app, where it used to surprise: a press beside an item is a
// press on the page, a press on an item takes the keys from a panel field, a new item can be
// styled before anything is typed, redo, and text being typed counts as unsaved work.
//
// The document is tests/fixtures/pdf/tool/items.pdf (US Letter, two lines of text). The
// tool's state is read through its root element under WebDriver.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, waitFor } from './app';

const work = mkdtempSync(join(tmpdir(), 'quiverly-editing-'));
const pdf = join(work, 'letter.pdf');
copyFileSync(join(repoRoot, 'tests/fixtures/pdf/tool/items.pdf'), pdf);

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root && root.quiverlyTool;`;
const ARROW_RIGHT = '\uE014';
const ARROW_UP = '\uE013';

interface Item {
  id: string;
  kind: 'text' | 'image';
  x: number;
  y: number;
  text?: string;
  size?: number;
  color?: string;
  font?: { bold: boolean };
}

interface State {
  items: Item[];
  selection: string | null;
  editing: string | null;
  undo: number;
  redo: number;
  dirty: boolean;
  scale: number;
  left: number;
  top: number;
}

function state(app: AppSession): Promise<State> {
  return app.execute<State>(`${TOOL}
    const s = tool.state;
    const box = root.querySelector('.page[data-page="0"]').getBoundingClientRect();
    return { items: s.items, selection: s.selection, editing: s.editing, undo: s.undoStack.length, redo: s.redoStack.length,
             dirty: s.dirty, scale: s.zoom * 96 / 72, left: box.left, top: box.top };`);
}

/** A page point in window pixels. */
function at(s: State, x: number, y: number): [number, number] {
  return [s.left + x * s.scale, s.top + y * s.scale];
}

/** An item's box on the page, in points. */
async function itemBox(app: AppSession, id: string): Promise<{ left: number; right: number; middle: number }> {
  const s = await state(app);
  const r = await app.execute<{ left: number; right: number; top: number; bottom: number }>(
    `${TOOL} const r = root.querySelector('.item[data-id="' + arguments[0] + '"]').getBoundingClientRect();
     return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };`,
    [id],
  );
  return { left: (r.left - s.left) / s.scale, right: (r.right - s.left) / s.scale, middle: ((r.top + r.bottom) / 2 - s.top) / s.scale };
}

async function click(app: AppSession, point: [number, number]): Promise<void> {
  await app.mouse([{ move: point }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
}

const editorFocused = (app: AppSession) =>
  app.execute<boolean>(`return !!document.activeElement && document.activeElement.matches('.item.editing .content')`);

/** A new text item typed at a page point and committed with Enter; its id. */
async function typeItem(app: AppSession, x: number, y: number, text: string): Promise<string> {
  await app.execute(`${TOOL} tool.setMode({ kind: 'text' });`);
  await click(app, at(await state(app), x, y));
  await waitFor(() => editorFocused(app), 'the editor');
  const id = (await state(app)).editing!;
  await app.typeText(text);
  await app.keys([Key.Enter]);
  await waitFor(async () => (await state(app)).editing === null || undefined, 'the commit');
  return id;
}

describe('editing without surprises in the real app', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.launch({ args: [pdf] });
    await waitFor(async () => (await state(app).catch(() => null))?.scale, 'the document');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('takes a click 12 points beside an item as a click on the page, while its handles stay in reach on hover', async () => {
    const id = await typeItem(app, 200, 200, 'Beside');
    const box = await itemBox(app, id);
    for (const x of [box.left - 12, box.right + 12]) {
      // The pointer comes from a blank part of the page, as a user's does.
      await app.mouse([{ move: at(await state(app), 450, 330) }]);
      await click(app, at(await state(app), x, box.middle));
      const s = await state(app);
      expect(s.items.find((i) => i.id === id)).toMatchObject({ text: 'Beside' });
      // A new item is being typed where the click was, and the one beside it is untouched.
      expect(s.items).toHaveLength(2);
      expect(s.editing).not.toBe(id);
      expect(s.items.find((i) => i.id === s.editing)!.x).toBeCloseTo(x, 0);
      await waitFor(() => editorFocused(app), 'the new editor');
      await app.keys([Key.Escape]);
      expect((await state(app)).items.map((i) => i.id)).toEqual([id]);
    }

    // Hovering the item shows its delete button, and the pointer can travel on to it.
    const s = await state(app);
    await app.mouse([{ move: at(s, (box.left + box.right) / 2, box.middle) }]);
    const x = await app.execute<[number, number]>(
      `${TOOL} const r = root.querySelector('.item[data-id="' + arguments[0] + '"] > .x').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`,
      [id],
    );
    await click(app, x);
    expect((await state(app)).items).toEqual([]);
    await app.execute(`if (document.activeElement instanceof HTMLElement) document.activeElement.blur();`);
    await app.keys([Key.Control, 'z']);
    expect((await state(app)).items.map((i) => i.id)).toEqual([id]);
  });

  it('starts new text with a click 15 px right of a just-typed item, the pointer moved straight there from where it was typed', async () => {
    await app.execute(`${TOOL} tool.setMode({ kind: 'text' });`);
    const start = at(await state(app), 120, 420);
    await click(app, start);
    await waitFor(() => editorFocused(app), 'the editor');
    const id = (await state(app)).editing!;
    await app.typeText('Just typed');
    await app.keys([Key.Enter]);
    await waitFor(async () => (await state(app)).editing === null || undefined, 'the commit');
    // The pointer still rests where the text was placed: no grip or × shows beside it.
    const handles = await app.execute<string[]>(
      `${TOOL} return [...root.querySelectorAll('.item[data-id="' + arguments[0] + '"] > .grip, .item[data-id="' + arguments[0] + '"] > .x')].map((h) => getComputedStyle(h).display)`,
      [id],
    );
    expect(handles).toEqual(['none', 'none']);

    const r = await app.execute<{ right: number; middle: number }>(
      `${TOOL} const r = root.querySelector('.item[data-id="' + arguments[0] + '"]').getBoundingClientRect(); return { right: r.right, middle: (r.top + r.bottom) / 2 };`,
      [id],
    );
    // Straight along the line to 15 px past its end, then the click.
    await app.mouse([{ move: [r.right - 4, r.middle] }, { move: [r.right + 15, r.middle], duration: 150 }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
    await waitFor(() => editorFocused(app), 'the new editor');
    const s = await state(app);
    expect(s.items.find((i) => i.id === id)).toMatchObject({ text: 'Just typed' });
    expect(s.editing).not.toBe(id);
    expect(s.items.find((i) => i.id === s.editing)!.x).toBeCloseTo((r.right + 15 - s.left) / s.scale, 0);
    await app.keys([Key.Escape]);
    await app.execute(`${TOOL} tool.deleteItem(arguments[0]);`, [id]);
  });

  it('moves the focus off a panel field when another item is pressed, so the arrows and Delete act on that item', async () => {
    const [first] = (await state(app)).items;
    const second = await typeItem(app, 200, 260, 'Second');
    await app.execute(`${TOOL} tool.setMode({ kind: 'select' }); tool.select(arguments[0]);`, [first!.id]);
    const firstSize = first!.size;
    await app.click(await app.find('.pane:not([hidden]) .textpanel input'));
    expect(await app.execute<boolean>(`return document.activeElement.matches('.textpanel input')`)).toBe(true);

    const box = await itemBox(app, second);
    await click(app, at(await state(app), (box.left + box.right) / 2, box.middle));
    let s = await state(app);
    expect(s.selection).toBe(second);
    const before = s.items.find((i) => i.id === second)!;
    // In the size field ArrowUp would have made the first item bigger.
    await app.keys([ARROW_UP]);
    s = await state(app);
    expect(s.items.find((i) => i.id === second)!.y).toBe(before.y - 1);
    expect(s.items.find((i) => i.id === first!.id)!.size).toBe(firstSize);
    await app.keys([Key.Delete]);
    expect((await state(app)).items.map((i) => i.id)).toEqual([first!.id]);
  });

  it('styles a new item before anything is typed, keeps it, and types on in the chosen style', async () => {
    const steps = (await state(app)).undo;
    await app.execute(`${TOOL} tool.setMode({ kind: 'text' });`);
    await click(app, at(await state(app), 150, 320));
    await waitFor(() => editorFocused(app), 'the editor');
    const id = (await state(app)).editing!;

    await app.click(await app.find('.pane:not([hidden]) .textpanel .toggle.bold'));
    await app.click(await app.find('.pane:not([hidden]) .textpanel .swatch[title="Dark blue"]'));
    let s = await state(app);
    expect(s.items.find((i) => i.id === id)).toMatchObject({ text: '', color: '#1a3d8f', font: { bold: true } });
    expect([s.editing, s.undo]).toEqual([id, steps]);
    expect(await editorFocused(app)).toBe(true);

    const field = await app.find('.pane:not([hidden]) .textpanel input');
    await app.click(field);
    await app.keys([Key.Control, 'a']);
    await app.typeText('20');
    await app.keys([Key.Enter]);
    await waitFor(() => editorFocused(app), 'the editor to have the focus back');
    await app.typeText('Styled');
    await app.keys([Key.Enter]);
    s = await state(app);
    expect(s.items.find((i) => i.id === id)).toMatchObject({ text: 'Styled', size: 20, color: '#1a3d8f', font: { bold: true } });
    expect([s.editing, s.undo]).toEqual([null, steps + 1]);
    // The whole item, styled and typed, is one step.
    await app.execute(`if (document.activeElement instanceof HTMLElement) document.activeElement.blur();`);
    await app.keys([Key.Control, 'z']);
    expect((await state(app)).items.find((i) => i.id === id)).toBeUndefined();
  });

  it('redoes with Ctrl+Shift+Z, Ctrl+Y and the Redo button; a new change ends what could be redone', async () => {
    // Ctrl+Z just took away the styled item: bring it back.
    let s = await state(app);
    expect(s.redo).toBe(1);
    const count = s.items.length;
    await app.keys([Key.Control, Key.Shift, 'z']);
    s = await state(app);
    expect([s.items.length, s.redo, s.dirty]).toEqual([count + 1, 0, true]);
    const moved = s.items[s.items.length - 1]!;

    await app.execute(`${TOOL} tool.setMode({ kind: 'select' }); tool.select(arguments[0]);`, [moved.id]);
    await app.keys([ARROW_RIGHT]);
    await app.keys([Key.Control, 'z']);
    await app.keys([Key.Control, 'z']);
    expect((await state(app)).redo).toBe(2);
    await app.keys([Key.Control, 'y']);
    expect((await state(app)).items.find((i) => i.id === moved.id)!.x).toBe(moved.x);
    const redoButton = await app.find('.pane:not([hidden]) .topbar button[title="Redo (Ctrl+Shift+Z)"]');
    await app.click(redoButton);
    s = await state(app);
    expect(s.items.find((i) => i.id === moved.id)!.x).toBe(moved.x + 1);
    expect(s.redo).toBe(0);
    expect(await app.execute<boolean>(`${TOOL} return root.querySelector('.topbar button[title="Redo (Ctrl+Shift+Z)"]').disabled`)).toBe(true);

    await app.execute(`if (document.activeElement instanceof HTMLElement) document.activeElement.blur();`);
    await app.keys([Key.Control, 'z']);
    expect((await state(app)).redo).toBe(1);
    await app.keys([ARROW_RIGHT]);
    s = await state(app);
    expect(s.redo).toBe(0);
    await app.keys([Key.Control, Key.Shift, 'z']);
    expect((await state(app)).items.find((i) => i.id === moved.id)!.x).toBe(moved.x + 1);
  });
});

describe('text being typed in the real app', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.launch({ args: [pdf] });
    await waitFor(async () => (await state(app).catch(() => null))?.scale, 'the document');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('is unsaved work: Ctrl+W asks before the tab and its text go', async () => {
    await app.execute(`${TOOL} tool.setMode({ kind: 'text' });`);
    await click(app, at(await state(app), 300, 300));
    await waitFor(() => editorFocused(app), 'the editor');
    await app.typeText('Draft');
    const s = await state(app);
    // Nothing is committed yet, but the tab shows and counts it as unsaved.
    expect([s.dirty, s.undo, s.items[0]!.text]).toEqual([false, 0, '']);
    await waitFor(() => app.execute<boolean>(`return !!document.querySelector('.tabbar .tab.active .dot')`), 'the unsaved mark');

    await app.keys([Key.Control, 'w']);
    const title = await waitFor(() => app.execute<string | null>(`const q = document.querySelector('.question.closeask h2'); return q && q.textContent`), 'the question');
    expect(title).toBe('Save changes to letter.pdf before closing?');
    await app.keys([Key.Escape]);
    await waitFor(async () => !(await app.execute<boolean>(`return !!document.querySelector('.question')`)), 'the question to go');
    expect(await app.execute<number>(`return document.querySelectorAll('.tabbar .tab[data-tab]').length`)).toBe(1);
    // The text is kept: the question took the focus, which committed it.
    await waitFor(async () => (await state(app)).items[0]?.text === 'Draft', 'the text kept');
  });
});
