// The signature library in the real app: adding a scanned picture through the dialog and a
// PDF by a drop, refusals, removal, two tabs adding at once, the library kept across a
// restart in the web view's local storage, and signatures placed on rotated pages by a click
// and by a drag.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, chooseInOpenDialog, repoRoot, waitFor } from './app';
import { answerQuestion, askedQuestion } from './questions';
import { blankPicture, pdfSignature, scannedSignature } from './pictures';

const work = mkdtempSync(join(tmpdir(), 'quiverly-signatures-'));
const scanPath = join(work, 'scanned signature.png');
writeFileSync(scanPath, scannedSignature());
const encryptedBytes = [...readFileSync(join(repoRoot, 'tests/fixtures/pdf/encrypted.pdf'))];
// Four 300 × 200-point pages stored with rotations 0, 90, 180 and 270.
const rotationsBytes = [...readFileSync(join(repoRoot, 'tests/fixtures/pdf/rotations.pdf'))];
// One data folder for every launch here, so a restart finds what the run before stored.
const dataHome = join(work, 'data');

/** Script prefix: the tool in the shown tab. */
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

interface Library {
  /** The tiles' pictures, in order, with "armed" marks. */
  tiles: Array<{ src: string; armed: boolean }>;
  stored: Array<{ id: string; src: string; w: number; h: number }>;
  toast: string | null;
  toastError: boolean;
  busy: string | null;
}

function library(app: AppSession): Promise<Library> {
  return app.execute<Library>(`${TOOL}
    const toast = tool.querySelector('.toast');
    return {
      tiles: [...tool.querySelectorAll('.sigs .siggrid .sig')].map((t) => ({ src: t.querySelector('img').getAttribute('src'), armed: t.classList.contains('armed') })),
      stored: JSON.parse(localStorage.getItem('quiverly.signatures.v1') || 'null'),
      toast: toast ? toast.querySelector('.msg').textContent : null,
      toastError: !!toast && toast.classList.contains('error'),
      busy: tool.querySelector('.busy') ? tool.querySelector('.busy').textContent : null,
    };`);
}

/** Waits until the shown tool is done cleaning up and has a toast; returns the library then. */
function afterAdding(app: AppSession, what: string): Promise<Library> {
  return waitFor(async () => {
    const l = await library(app);
    return l.busy === null && l.toast !== null ? l : undefined;
  }, what);
}

/** Drops a file built from bytes on an element of a tool (the shown one unless `pane` says which), as a drag from the desktop would. */
function dropFile(app: AppSession, selector: string, name: string, bytes: number[], pane = '.pane:not([hidden])'): Promise<void> {
  return app.execute(
    `const [pane, selector, name, bytes] = arguments;
     const target = document.querySelector(pane + ' .pdfsign ' + selector);
     const data = new DataTransfer();
     data.items.add(new File([new Uint8Array(bytes)], name));
     const rect = target.getBoundingClientRect();
     const at = { bubbles: true, cancelable: true, dataTransfer: data, clientX: rect.left + 10, clientY: rect.top + 10 };
     target.dispatchEvent(new DragEvent('dragover', at));
     target.dispatchEvent(new DragEvent('drop', at));`,
    [pane, selector, name, bytes],
  );
}

async function openEmptyToolTab(app: AppSession): Promise<void> {
  const before = await app.execute<number>(`return document.querySelectorAll('.pane .pdfsign').length`);
  await app.execute(`document.querySelector('.tabbar .tab.home').click()`);
  await waitFor(() => app.execute<boolean>(`return !!document.querySelector('.pane:not([hidden]) .home .tile')`), 'the home page');
  await app.execute(`document.querySelector('.pane:not([hidden]) .home .tile:not(.soon)').click()`);
  await waitFor(async () => (await app.execute<number>(`return document.querySelectorAll('.pane .pdfsign').length`)) === before + 1, 'a new tool tab');
}

/** Answers the modal question shown (or about to be), returns its text once it is gone. */
async function answer(app: AppSession, yes: boolean): Promise<string> {
  const text = await askedQuestion(app, 'removeask');
  await answerQuestion(app, 'removeask', yes);
  return text;
}

function launch(): Promise<AppSession> {
  return AppSession.launch({ env: { XDG_DATA_HOME: dataHome } });
}

describe('the signature library', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await launch();
    await openEmptyToolTab(app);
  });
  afterAll(async () => {
    await app?.close();
  });

  it('adds a scanned signature chosen in the dialog: paper transparent, ink cut out, armed', async () => {
    expect((await library(app)).tiles).toEqual([]);
    // Notes what the clean-up workers answer, to see the work done off the page's thread.
    await app.execute(`
      const Real = window.Worker;
      window.__cleanerReplies = [];
      window.Worker = class extends Real {
        constructor(url, options) {
          super(url, options);
          if (String(url).includes('cleaner')) this.addEventListener('message', (e) => window.__cleanerReplies.push(e.data.kind));
        }
      };`);
    await app.execute(`${TOOL} tool.querySelector('.sigs .addsig').click()`);
    await chooseInOpenDialog(scanPath);
    const added = await afterAdding(app, 'the scanned signature');
    expect(added.toast).toBe('Signature added. Click the page or drag it there.');
    expect(added.toastError).toBe(false);
    expect(added.stored).toHaveLength(1);
    const entry = added.stored[0]!;
    expect(added.tiles).toEqual([{ src: entry.src, armed: true }]);
    expect(await app.execute('return window.__cleanerReplies')).toEqual(['ready', 'done']);
    // A 600-pixel stroke swinging over 109 rows, with 4 pixels all round.
    expect(entry.w).toBe(608);
    expect(entry.h).toBeGreaterThanOrEqual(115);
    expect(entry.h).toBeLessThanOrEqual(118);
    // The most opaque pixel of each of the 5 outer rows and columns on every side: the
    // outer 4 transparent, the fifth touching the ink.
    const edges = await app.run<number[][]>(
      `const img = new Image(); img.src = arguments[0]; await img.decode();
       const w = img.naturalWidth, h = img.naturalHeight;
       const c = document.createElement('canvas'); c.width = w; c.height = h;
       const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0);
       const d = ctx.getImageData(0, 0, w, h).data;
       const at = (x, y) => d[(y * w + x) * 4 + 3];
       const row = (y) => Math.max(...Array.from({ length: w }, (_, x) => at(x, y)));
       const col = (x) => Math.max(...Array.from({ length: h }, (_, y) => at(x, y)));
       const five = [0, 1, 2, 3, 4];
       return [five.map((i) => row(i)), five.map((i) => row(h - 1 - i)), five.map((i) => col(i)), five.map((i) => col(w - 1 - i))];`,
      [entry.src],
    );
    for (const side of edges) {
      expect(side.slice(0, 4)).toEqual([0, 0, 0, 0]);
      expect(side[4]).toBeGreaterThan(128);
    }
    expect(await app.execute(`${TOOL} return getComputedStyle(tool.querySelector('.sigs .siggrid')).gridTemplateColumns.split(' ').length`)).toBe(2);
  });

  it('takes a one-page PDF dropped on the section, rendered at 6 pixels per point', async () => {
    await dropFile(app, '.sigs', 'signature.pdf', [...(await pdfSignature())]);
    const added = await waitFor(async () => {
      const l = await library(app);
      return l.stored?.length === 2 && l.busy === null ? l : undefined;
    }, 'the PDF signature');
    expect(added.toast).toBe('Signature added. Click the page or drag it there.');
    expect(added.stored.map((e) => [e.w, e.h])[1]).toEqual([608, 188]);
    expect(added.tiles.map((t) => t.armed)).toEqual([false, true]);
  });

  it('refuses a blank picture and a protected PDF with their messages, adding nothing', async () => {
    await app.execute(`${TOOL} tool.querySelector('.toast .close').click()`);
    await dropFile(app, '.dropzone', 'blank.png', [...blankPicture()]);
    const blank = await afterAdding(app, 'the blank picture refused');
    expect(blank.toast).toBe('That image looks empty (nothing darker than the paper).');
    expect(blank.toastError).toBe(true);
    await app.execute(`${TOOL} tool.querySelector('.toast .close').click()`);
    await dropFile(app, '.sigs', 'locked.pdf', encryptedBytes);
    const locked = await afterAdding(app, 'the protected PDF refused');
    expect(locked.toast).toBe('This PDF is protected by a password.');
    expect(locked.stored).toHaveLength(2);
    expect(locked.tiles).toHaveLength(2);
  });

  it('arms a tile on a click and removes one from its "×" after asking', async () => {
    await app.execute(`${TOOL} tool.querySelectorAll('.sigs .sig')[0].click()`);
    expect((await library(app)).tiles.map((t) => t.armed)).toEqual([true, false]);
    const stored = (await library(app)).stored;
    const clickRemove = () => app.execute(`${TOOL} tool.querySelectorAll('.sigs .sig')[1].querySelector('.x').click()`);
    await clickRemove();
    expect(await answer(app, false)).toBe('Remove this signature from the library?');
    expect((await library(app)).stored).toEqual(stored);
    await clickRemove();
    await answer(app, true);
    const after = await waitFor(async () => {
      const l = await library(app);
      return l.stored.length === 1 ? l : undefined;
    }, 'the removal');
    expect(after.stored).toEqual([stored[0]]);
    expect(after.tiles).toEqual([{ src: stored[0]!.src, armed: true }]);
  });

  it('keeps what two tabs add at the same moment, in both tabs', async () => {
    await openEmptyToolTab(app);
    const [first, second] = ['.pane[hidden]', '.pane:not([hidden])'];
    const pdf = [...(await pdfSignature())];
    await Promise.all([dropFile(app, '.sigs', 'one.pdf', pdf, first), dropFile(app, '.sigs', 'two.png', [...scannedSignature()], second)]);
    const both = await waitFor(async () => {
      const counts = await app.execute<number[]>(
        `return [...document.querySelectorAll('.pane .pdfsign')].map((tool) => tool.querySelectorAll('.sigs .sig').length)`,
      );
      const l = await library(app);
      return counts.every((n) => n === 3) && l.stored.length === 3 ? l : undefined;
    }, 'both additions in both tabs');
    expect(both.tiles.map((t) => t.src)).toEqual(both.stored.map((e) => e.src));
  });
});

describe('after a restart', () => {
  let app: AppSession;

  afterAll(async () => {
    await app?.close();
  });

  it('finds the library as it was left', async () => {
    app = await launch();
    const stored = await app.execute<Library['stored']>(`return JSON.parse(localStorage.getItem('quiverly.signatures.v1') || 'null')`);
    expect(stored).toHaveLength(3);
    await openEmptyToolTab(app);
    const l = await waitFor(async () => {
      const shown = await library(app);
      return shown.tiles.length > 0 ? shown : undefined;
    }, 'the tiles');
    expect(l.tiles.map((t) => t.src)).toEqual(stored.map((e) => e.src));
    expect(l.stored).toEqual(stored);
  });

  it('says so when storage is full, keeps the new entry for now and what was stored as it was', async () => {
    const before = (await library(app)).stored;
    // Another key takes all the room the web view gives this origin, to within a kilobyte.
    await app.execute(`
      let fits = 0, fails = 64 * 1024 * 1024;
      while (fails - fits > 1024) {
        const n = Math.floor((fits + fails) / 2);
        try { localStorage.setItem('filler', 'x'.repeat(n)); fits = n; } catch { fails = n; }
      }
      localStorage.setItem('filler', 'x'.repeat(fits));`);
    await dropFile(app, '.sigs', 'scan.png', [...scannedSignature()]);
    const full = await afterAdding(app, 'the addition with storage full');
    expect(full.toastError).toBe(true);
    expect(full.toast).toMatch(/^Signature added, but the library couldn't be stored \(.+\), so it will be gone after a restart\./);
    expect(full.tiles).toHaveLength(before.length + 1);
    expect(full.tiles[before.length]!.armed).toBe(true);
    expect(full.stored).toEqual(before);
    // With room again, the next change stores the whole list.
    await app.execute(`localStorage.removeItem('filler')`);
    await app.execute(`${TOOL} tool.querySelectorAll('.sigs .sig')[0].querySelector('.x').click()`);
    await answer(app, true);
    const after = await waitFor(async () => {
      const l = await library(app);
      return l.stored.length === before.length ? l : undefined;
    }, 'the list stored again');
    expect(after.stored.map((e) => e.src)).toEqual(after.tiles.map((t) => t.src));
    expect(after.stored.slice(0, -1)).toEqual(before.slice(1));
  });
});

interface Placed {
  items: Array<{ page: number; kind: string; src: string; x: number; y: number; w: number; h: number }>;
  selection: string | null;
  mode: string;
  dirty: boolean;
  undo: number;
  /** Image items drawn on each page's overlay. */
  drawn: Array<{ page: number; src: string }>;
}

function placed(app: AppSession): Promise<Placed> {
  return app.execute<Placed>(`${TOOL}
    const state = tool.quiverlyTool.state;
    return {
      items: state.items.map((i) => ({ page: i.page, kind: i.kind, src: i.src, x: i.x, y: i.y, w: i.w, h: i.h })),
      selection: state.selection,
      mode: state.mode.kind,
      dirty: state.dirty,
      undo: state.undoStack.length,
      drawn: [...tool.querySelectorAll('.page')].flatMap((p) =>
        [...p.querySelectorAll('.overlay .item.image img')].map((img) => ({ page: Number(p.dataset.page), src: img.getAttribute('src') }))),
    };`);
}

/** The centre of page `index` in window pixels, scrolled into view, and its size on screen. */
function pageBox(app: AppSession, index: number): Promise<{ x: number; y: number; width: number; height: number; scale: number }> {
  return app.execute(`${TOOL}
    const page = tool.querySelector('.page[data-page="' + arguments[0] + '"]');
    page.scrollIntoView({ block: 'center' });
    const r = page.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width, height: r.height, scale: tool.quiverlyTool.state.zoom * 96 / 72 };`, [index]);
}

/**
 * Drags with the X pointer from one window point to another, so the web view runs its own
 * drag and drop (WebDriver's pointer actions don't start one).
 */
async function nativeDrag(app: AppSession, from: { x: number; y: number }, to: { x: number; y: number }): Promise<void> {
  const origin = await app.execute<{ x: number; y: number }>('return { x: window.screenX, y: window.screenY + window.outerHeight - window.innerHeight }');
  const at = (p: { x: number; y: number }) => [String(Math.round(origin.x + p.x)), String(Math.round(origin.y + p.y))];
  execFileSync('xdotool', ['mousemove', '--sync', ...at(from)]);
  execFileSync('xdotool', ['mousedown', '1']);
  const steps = 20;
  for (let i = 1; i <= steps; i++) {
    execFileSync('xdotool', ['mousemove', '--sync', ...at({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps })]);
  }
  execFileSync('xdotool', ['mouseup', '1']);
}

describe('placing signatures', () => {
  let app: AppSession;
  let entries: Library['stored'];

  beforeAll(async () => {
    app = await AppSession.launch();
    await openEmptyToolTab(app);
    await dropFile(app, '.sigs', 'scan.png', [...scannedSignature()]);
    await waitFor(async () => (await library(app)).stored?.length === 1, 'the scanned signature');
    await dropFile(app, '.sigs', 'signature.pdf', [...(await pdfSignature())]);
    await waitFor(async () => (await library(app)).stored?.length === 2, 'the PDF signature');
    entries = (await library(app)).stored;
    await dropFile(app, '.dropzone', 'rotations.pdf', rotationsBytes);
    await waitFor(async () => (await app.execute<number>(`${TOOL} return tool.querySelectorAll('.page').length`)) === 4, 'the rotated pages');
    // Fitted to the window's width these small pages run far off the bottom; a native drag
    // can't scroll, so they are shown at 150%, where the last one's middle is in view.
    await app.execute(`${TOOL} tool.quiverlyTool.setZoom(1.5)`);
    await waitFor(() => app.execute<boolean>(`${TOOL} return Math.round(tool.querySelector('.page').getBoundingClientRect().width) === 600`), 'the pages at 150%');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('places the armed entry 150 points wide, centred on a click on a page turned by 90', async () => {
    await app.execute(`${TOOL} tool.querySelectorAll('.sigs .sig')[0].click()`);
    expect(await app.execute(`${TOOL} return getComputedStyle(tool.querySelector('.page .overlay')).cursor`)).toBe('crosshair');
    const box = await pageBox(app, 1);
    // Shown 200 × 300 points; the click lands 40 points left of the centre, at (60, 150).
    expect(box.width / box.scale).toBeCloseTo(200, 1);
    await app.mouse([{ move: [box.x - 40 * box.scale, box.y] }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
    const after = await waitFor(async () => {
      const p = await placed(app);
      return p.items.length === 1 ? p : undefined;
    }, 'the placed signature');
    const item = after.items[0]!;
    const h = (150 * entries[0]!.h) / entries[0]!.w;
    expect(item).toMatchObject({ page: 1, kind: 'image', src: entries[0]!.src, w: 150 });
    expect(item.h).toBeCloseTo(h, 6);
    // Centred on the click, then kept on the page: x = clamp(60 − 75, 0, 50) = 0.
    expect(item.x).toBe(0);
    expect(item.y).toBeCloseTo(150 - h / 2, 0);
    expect(after).toMatchObject({ mode: 'select', dirty: true, undo: 1 });
    expect(after.drawn).toEqual([{ page: 1, src: entries[0]!.src }]);
  });

  it('places an entry dragged from its tile onto a page, wholly on the page at a corner', async () => {
    const box = await pageBox(app, 3);
    const tile = await app.execute<{ x: number; y: number }>(`${TOOL}
      const r = tool.querySelectorAll('.sigs .sig')[1].getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    // A real drag with the system's pointer, from the tile to the bottom-right corner of the
    // page turned by 270 (shown 200 × 300 points).
    await nativeDrag(app, tile, { x: box.x + box.width / 2 - 1, y: box.y + box.height / 2 - 1 });
    const after = await waitFor(async () => {
      const p = await placed(app);
      return p.items.length === 2 ? p : undefined;
    }, 'the dropped signature');
    const item = after.items[1]!;
    const h = (150 * entries[1]!.h) / entries[1]!.w;
    expect(item).toMatchObject({ page: 3, kind: 'image', src: entries[1]!.src, w: 150, x: 50 });
    expect(item.h).toBeCloseTo(h, 6);
    expect(item.y).toBeCloseTo(300 - h, 6);
    expect(after).toMatchObject({ mode: 'select', undo: 2 });
  });

  it('keeps the placed pictures when their entries leave the library', async () => {
    for (let left = 2; left > 0; left--) {
      await app.execute(`${TOOL} tool.querySelector('.sigs .sig .x').click()`);
      await answer(app, true);
      await waitFor(async () => (await library(app)).stored.length === left - 1, 'the removal');
    }
    const after = await placed(app);
    expect(after.items.map((i) => i.src)).toEqual([entries[0]!.src, entries[1]!.src]);
    expect(after.drawn).toEqual([
      { page: 1, src: entries[0]!.src },
      { page: 3, src: entries[1]!.src },
    ]);
  });
});
