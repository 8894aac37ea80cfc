// Saving in the real app, driven as a user would: "Save PDF" or Ctrl+S, GTK's own save dialog
// (found by its title, answered with the keyboard), the toast and its "Show in folder".
//
// "Show in folder" asks the desktop's file manager; with none on the test's session bus the
// host opens the folder with the default application for folders, which here is a probe that
// writes down what it was asked to open.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, waitFor } from './app';
import { pageRotations, qpdfCheck, words, type Word } from '../readback';

const fixtures = join(repoRoot, 'tests/fixtures/pdf');
const home = mkdtempSync(join(tmpdir(), 'quiverly-saving-'));
const documents = join(home, 'My Documents');
const lease = join(documents, 'Lease.PDF');
const signed = join(documents, 'Lease-signed.pdf');
const revealed = join(home, 'revealed.txt');

/** Script prefix: the tool in the shown tab. */
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

interface Shown {
  toast: string | null;
  toastError: boolean;
  reveal: boolean;
  busy: string | null;
  dirty: boolean;
}

function shown(app: AppSession): Promise<Shown> {
  return app.execute<Shown>(`${TOOL}
    const toast = tool.querySelector('.toast');
    return {
      toast: toast ? toast.querySelector('.msg').textContent : null,
      toastError: !!toast && toast.classList.contains('error'),
      reveal: !!(toast && toast.querySelector('.reveal')),
      busy: tool.querySelector('.busy') ? tool.querySelector('.busy').textContent : null,
      dirty: !!document.querySelector('.tabbar .tab.active .dot'),
    };`);
}

function findSaveDialog(): string | undefined {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Save$'], { encoding: 'utf8' }).trim().split('\n')[0] || undefined;
  } catch {
    return undefined; // none shown
  }
}

/** Answers GTK's save dialog with a key (Return accepts the proposed name and folder, Escape cancels). */
async function answerSaveDialog(key: 'Return' | 'Escape', typePath?: string): Promise<void> {
  const window = await waitFor(async () => findSaveDialog(), 'the save dialog', 60_000);
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  if (typePath !== undefined) {
    // The name field holds the proposed name, selected: typing replaces it.
    execFileSync('xdotool', ['key', '--window', window, 'ctrl+a']);
    execFileSync('xdotool', ['type', '--window', window, '--delay', '5', typePath]);
  }
  // The name entry may still be completing what was typed and take the first key for itself:
  // press again while the dialog stays, but give each press time to close it, as a second
  // press that arrives after the close would go to whatever takes the focus next.
  await waitFor(async () => {
    if (!findSaveDialog()) return true;
    try {
      execFileSync('xdotool', ['key', '--window', window, key]);
    } catch {
      // Closed in between.
    }
    return waitFor(async () => !findSaveDialog(), 'the press to close the dialog', 3000).catch(() => false);
  }, 'the save dialog to close');
}

/**
 * Presses Ctrl+S in the page and waits for the save dialog. Just after a dialog closes the
 * window may not take keys yet (Xvfb runs no window manager to hand the focus back): press
 * again until the dialog shows. Nothing is asked of the page while a dialog may be up: a
 * WebDriver command then can make WebKit close the native dialog as if it were a prompt.
 */
async function pressCtrlS(app: AppSession): Promise<void> {
  await waitFor(async () => {
    // WebDriver's key action returns only once the page has handled the keys, which is after
    // the modal dialog closes when the save reaches it first: look for the dialog meanwhile.
    void app.keys([Key.Control, 's']).catch(() => {});
    return waitFor(async () => findSaveDialog(), 'the dialog to open', 3000).catch(() => false);
  }, 'Ctrl+S to open the save dialog', 60_000);
}

async function toastAfterSave(app: AppSession): Promise<Shown> {
  return waitFor(async () => {
    const s = await shown(app);
    return s.toast !== null && s.busy === null ? s : undefined;
  }, 'the toast after saving', 60_000);
}

describe('saving through the native dialog', () => {
  let app: AppSession;

  beforeAll(async () => {
    mkdirSync(documents, { recursive: true });
    copyFileSync(join(fixtures, 'rotations.pdf'), lease);
    // The probe for "Show in folder": the default application for folders.
    const data = join(home, 'data');
    const config = join(home, 'config');
    mkdirSync(join(data, 'applications'), { recursive: true });
    mkdirSync(config, { recursive: true });
    const probe = join(home, 'reveal-probe.sh');
    writeFileSync(probe, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${revealed}'\n`);
    chmodSync(probe, 0o755);
    writeFileSync(
      join(data, 'applications', 'reveal-probe.desktop'),
      `[Desktop Entry]\nType=Application\nName=Reveal probe\nExec=${probe} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
    );
    writeFileSync(join(config, 'mimeapps.list'), '[Default Applications]\ninode/directory=reveal-probe.desktop\n');
    app = await AppSession.launch({ args: [lease], env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config } });
    await waitFor(() => app.execute<boolean>(`${TOOL} return !!(tool && tool.querySelectorAll('.page').length === 4)`), 'the document');
  });

  afterAll(async () => {
    await app?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it('cancelling the dialog writes nothing and shows nothing', async () => {
    await app.execute(`${TOOL} [...tool.querySelectorAll('.topbar button')].find((b) => b.textContent === 'Save PDF').click()`);
    await answerSaveDialog('Escape');
    await waitFor(async () => (await shown(app)).busy === null, 'the save to end');
    expect(await shown(app)).toMatchObject({ toast: null, busy: null });
    expect(existsSync(signed)).toBe(false);
  });

  it('Ctrl+S proposes "<name>-signed.pdf" in the document\'s folder, writes it and says so', async () => {
    await pressCtrlS(app);
    await answerSaveDialog('Return');
    const after = await toastAfterSave(app);
    expect(after).toMatchObject({ toast: 'Saved Lease-signed.pdf', toastError: false, reveal: true, dirty: false });
    expect(qpdfCheck(signed).status).toBe(0);
    expect(pageRotations(signed)).toEqual([0, 90, 180, 270]);
    // The opened file is never changed.
    expect(readFileSync(lease).equals(readFileSync(join(fixtures, 'rotations.pdf')))).toBe(true);
  });

  it('"Show in folder" opens the folder that holds the saved file', async () => {
    await app.execute(`${TOOL} tool.querySelector('.toast .reveal').click()`);
    // The probe's file can exist before its line is in it.
    const asked = await waitFor(async () => (existsSync(revealed) ? readFileSync(revealed, 'utf8').trim() || undefined : undefined), 'the folder to be shown');
    expect(decodeURIComponent(asked.replace(/^file:\/\//, '')).replace(/\/$/, '')).toBe(documents);
  });
});

describe('typed text, saved where it was shown', () => {
  let app: AppSession;
  const folder = join(home, 'contracts');
  const contract = join(folder, 'Contract.pdf');

  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    copyFileSync(join(fixtures, 'rotations.pdf'), contract);
    app = await AppSession.launch({ args: [contract] });
    // Fitted to the window's width these small pages run far off the bottom, and pages far
    // from the view aren't drawn: at 150% all four are near enough.
    await waitFor(() => app.execute<boolean>(`${TOOL} if (!tool || !tool.quiverlyTool || !tool.quiverlyTool.state.document) return false; tool.quiverlyTool.setZoom(1.5); return true;`), 'the document');
    // Every page rendered, so each has told its text runs.
    await waitFor(
      () => app.execute<boolean>(`${TOOL} const c = [...tool.querySelectorAll('.page canvas')]; return c.length === 4 && c.every((x) => x.width > 0)`),
      'the pages to render',
    );
  });

  afterAll(async () => {
    await app?.close();
  });

  /** Widths of the fixture's pages as shown (its second and fourth pages are turned). */
  const shownWidth = [300, 200, 300, 200];

  /** Pixels a point on a page at the current zoom. */
  function scaleScript(): string {
    return `const scaleOf = (el) => el.getBoundingClientRect().width / [${shownWidth.join(',')}][Number(el.dataset.page)];`;
  }

  /** Clicks a page at a point in page coordinates, as the mouse would; the point it really hit, in page coordinates. */
  async function clickPage(page: number, x: number, y: number): Promise<[number, number]> {
    const box = await app.execute<{ left: number; top: number; scale: number }>(
      `${TOOL} ${scaleScript()}
       const el = tool.querySelector('.page[data-page="' + arguments[0] + '"]');
       el.scrollIntoView({ block: 'center' });
       const r = el.getBoundingClientRect();
       return { left: r.left, top: r.top, scale: scaleOf(el) };`,
      [page],
    );
    const cx = Math.round(box.left + x * box.scale);
    const cy = Math.round(box.top + y * box.scale);
    await app.mouse([{ move: [cx, cy] }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
    return [(cx - box.left) / box.scale, (cy - box.top) / box.scale];
  }

  /** The box of the text being edited as the page shows it, in page coordinates. */
  function editedBox(page: number): Promise<{ left: number; top: number; bottom: number }> {
    return waitFor(
      () =>
        app.execute<{ left: number; top: number; bottom: number } | null>(
          `${TOOL} ${scaleScript()}
           const pageEl = tool.querySelector('.page[data-page="' + arguments[0] + '"]');
           const content = pageEl.querySelector('.item.editing .content');
           if (!content || document.activeElement !== content) return null;
           const p = pageEl.getBoundingClientRect(), r = content.getBoundingClientRect(), s = scaleOf(pageEl);
           return { left: (r.left - p.left) / s, top: (r.top - p.top) / s, bottom: (r.bottom - p.top) / s };`,
          [page],
        ),
      'the editor to take the focus',
    );
  }

  function find(file: string, page: number, text: string): Word[] {
    return words(file)[page]!.words.filter((w) => w.text === text);
  }

  it('saves text typed on a plain and on a turned page with Ctrl+S pressed while typing, upright where it was shown', async () => {
    await clickPage(0, 150, 150);
    const alpha = await editedBox(0);
    await app.typeText('Alpha');
    // A click on another page ends that edit and starts the next.
    await clickPage(1, 60, 200);
    const beta = await editedBox(1);
    await app.typeText('Beta');
    expect((await shown(app)).dirty).toBe(true);

    await pressCtrlS(app);
    await answerSaveDialog('Return');
    const after = await toastAfterSave(app);
    const saved = join(folder, 'Contract-signed.pdf');
    expect(after).toMatchObject({ toast: 'Saved Contract-signed.pdf', toastError: false, reveal: true, dirty: false });
    expect(qpdfCheck(saved).status).toBe(0);
    for (const [page, text, box] of [
      [0, 'Alpha', alpha],
      [1, 'Beta', beta],
    ] as const) {
      const found = find(saved, page, text);
      expect(found, `${text} on page ${page + 1}`).toHaveLength(1);
      const word = found[0]!;
      // Upright: wider than high. Where it was shown: its left edge on the editor's, its
      // letters within the editor's line.
      expect(word.xMax - word.xMin).toBeGreaterThan(word.yMax - word.yMin);
      expect(Math.abs(word.xMin - box.left)).toBeLessThanOrEqual(0.5);
      expect(word.yMin).toBeGreaterThanOrEqual(box.top - 1);
      expect(word.yMax).toBeLessThanOrEqual(box.bottom + 1);
    }
  });

  it('saving again writes the opened file plus every item once', async () => {
    await app.execute(`${TOOL} const close = tool.querySelector('.toast .close'); if (close) close.click();`);
    await clickPage(2, 100, 120);
    await editedBox(2);
    await app.typeText('Gamma');
    // The editor still holds the focus: the save commits it.
    await pressCtrlS(app);
    const second = join(folder, 'second copy.pdf');
    await answerSaveDialog('Return', second);
    expect(await toastAfterSave(app)).toMatchObject({ toast: 'Saved second copy.pdf', dirty: false });
    const all = words(second);
    expect([find(second, 0, 'Alpha'), find(second, 1, 'Beta'), find(second, 2, 'Gamma')].map((f) => f.length)).toEqual([1, 1, 1]);
    expect(all.map((p) => p.words.filter((w) => w.text === 'Rotation').length)).toEqual([1, 1, 1, 1]);
    expect(readFileSync(contract).equals(readFileSync(join(fixtures, 'rotations.pdf')))).toBe(true);
  });
});
