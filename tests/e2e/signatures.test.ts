// The signature library in the real app: adding a scanned picture through the dialog and a
// PDF by a drop, refusals, removal, two tabs adding at once, and the library kept across a
// restart in the web view's local storage.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, chooseInOpenDialog, repoRoot, waitFor } from './app';
import { blankPicture, pdfSignature, scannedSignature } from './pictures';

const work = mkdtempSync(join(tmpdir(), 'quiverly-signatures-'));
const scanPath = join(work, 'scanned signature.png');
writeFileSync(scanPath, scannedSignature());
const encryptedBytes = [...readFileSync(join(repoRoot, 'tests/fixtures/pdf/encrypted.pdf'))];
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
    expect(await waitFor(() => app.alertText(), 'the question')).toBe('Remove this signature from the library?');
    await app.dismissAlert();
    expect((await library(app)).stored).toEqual(stored);
    await clickRemove();
    await waitFor(() => app.alertText(), 'the question again');
    await app.acceptAlert();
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
    const l = await library(app);
    expect(l.tiles.map((t) => t.src)).toEqual(stored.map((e) => e.src));
    expect(l.stored).toEqual(stored);
  });
});
