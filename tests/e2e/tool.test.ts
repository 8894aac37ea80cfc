// The PDF tool's view in the real app: documents arriving from the command line, a later
// launch and a drop, password prompts, zoom, lazy rendering and the error toast.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { AppSession, chooseInOpenDialog, Key, repoRoot, secondLaunch, uniqueInstance, waitFor } from './app';

const fixtures = join(repoRoot, 'tests/fixtures/pdf');
const work = mkdtempSync(join(tmpdir(), 'quiverly-tool-'));
// Copies under their own names, so titles and messages name what the test chose.
const longPdf = join(work, 'long report.pdf');
copyFileSync(join(fixtures, 'tool/long.pdf'), longPdf);
const brokenPdf = join(work, 'broken.pdf');
copyFileSync(join(fixtures, 'tool/broken.pdf'), brokenPdf);
const encryptedBytes = [...readFileSync(join(fixtures, 'encrypted.pdf'))];
const fontsBytes = [...readFileSync(join(fixtures, 'fonts.pdf'))];

/** Script prefix: the tool in the shown tab. */
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

interface ToolView {
  tabs: string[];
  active: string;
  pages: number;
  zoom: string | null;
  toast: string | null;
  toastError: boolean;
  busy: string | null;
}

function view(app: AppSession): Promise<ToolView> {
  return app.execute<ToolView>(`${TOOL}
    const toast = tool && tool.querySelector('.toast');
    return {
      tabs: [...document.querySelectorAll('.tabbar .tab:not(.home):not(.plus) .tabtitle')].map((t) => t.textContent),
      active: (document.querySelector('.tabbar .tab.active .tabtitle') || { textContent: 'home' }).textContent,
      pages: tool ? tool.querySelectorAll('.pages .page').length : 0,
      zoom: tool && tool.querySelector('.zoom .pct') ? tool.querySelector('.zoom .pct').textContent : null,
      toast: toast ? toast.querySelector('.msg').textContent : null,
      toastError: !!toast && toast.classList.contains('error'),
      busy: tool && tool.querySelector('.busy') ? tool.querySelector('.busy').textContent : null,
    };`);
}

/** Drops a file built from bytes on an element of the shown tool, as a drag from the desktop would. */
function dropFile(app: AppSession, selector: string, name: string, bytes: number[]): Promise<void> {
  return app.execute(
    `${TOOL}
     const [selector, name, bytes] = arguments;
     const target = tool.querySelector(selector);
     const data = new DataTransfer();
     data.items.add(new File([new Uint8Array(bytes)], name, { type: 'application/pdf' }));
     const rect = target.getBoundingClientRect();
     const at = { bubbles: true, cancelable: true, dataTransfer: data, clientX: rect.left + 10, clientY: rect.top + 10 };
     target.dispatchEvent(new DragEvent('dragover', at));
     target.dispatchEvent(new DragEvent('drop', at));`,
    [selector, name, bytes],
  );
}

async function openEmptyToolTab(app: AppSession): Promise<void> {
  await app.execute(`document.querySelector('.tabbar .tab.home').click()`);
  await waitFor(() => app.execute<boolean>(`return !!document.querySelector('.pane:not([hidden]) .home .tile')`), 'the home page');
  await app.execute(`document.querySelector('.pane:not([hidden]) .home .tile:not(.soon)').click()`);
  await waitFor(() => app.execute<boolean>(`${TOOL} return !!(tool && tool.querySelector('.dropzone'))`), 'an empty tool tab');
}

/**
 * The question of the next password dialog in the shown tool. A dialog already answered is
 * marked, so a question asked again with the same words counts as a new one.
 */
function nextPrompt(app: AppSession): Promise<string> {
  return waitFor(
    () =>
      app.execute<string | null>(`${TOOL}
        const form = tool && tool.querySelector('.modal .pwdialog');
        if (!form || form.answered || document.activeElement !== form.querySelector('input[type="password"]')) return null;
        return form.querySelector('label').textContent;`),
    'the password dialog',
  );
}

/** Types into the shown password dialog and presses Enter (OK), or Escape (Cancel) for null. */
async function answerPrompt(app: AppSession, password: string | null): Promise<void> {
  await app.execute(`${TOOL} tool.querySelector('.modal .pwdialog').answered = true;`);
  if (password === null) {
    await app.keys([Key.Escape]);
    return;
  }
  if (password !== '') await app.typeText(password);
  await app.keys([Key.Enter]);
}

describe('documents from the command line and from a later launch', () => {
  let app: AppSession;
  const instance = uniqueInstance();

  beforeAll(async () => {
    app = await AppSession.launch({ args: [longPdf], instance });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('opens the start-up document in a tab titled with its name, fitted to the page area', async () => {
    const shown = await waitFor(async () => {
      const v = await view(app);
      return v.pages === 40 ? v : undefined;
    }, 'the start-up document');
    expect(shown.tabs).toEqual(['long report.pdf']);
    expect(shown.active).toBe('long report.pdf');
    expect(shown.busy).toBeNull();
    // "Fit width": the page fills the page area's inner width but for the margins.
    const { width, pageBox } = await app.execute<{ width: number; pageBox: number }>(`${TOOL}
      return { width: tool.querySelector('.pages').clientWidth, pageBox: tool.querySelector('.page').getBoundingClientRect().width };`);
    const fitted = Math.min(4, Math.max(0.25, Math.floor(((width - 96) / 816) * 100 + 1e-9) / 100));
    expect(shown.zoom).toBe(`${Math.round(fitted * 100)}%`);
    expect(pageBox).toBeCloseTo(612 * (96 / 72) * fitted, 0);
  });

  it('renders only the pages within 800 px of the view, crisp at the pixel ratio', async () => {
    const near = `${TOOL}
      const area = tool.querySelector('.pages').getBoundingClientRect();
      return [...tool.querySelectorAll('.page')].map((page) => {
        const r = page.getBoundingClientRect();
        const isNear = r.bottom >= area.top - 800 && r.top <= area.bottom + 800;
        return { isNear, rendered: page.querySelector('canvas').width > 0, canvas: page.querySelector('canvas').width, box: r.width };
      });`;
    type PageState = { isNear: boolean; rendered: boolean; canvas: number; box: number };
    const pages = await waitFor(async () => {
      const all = await app.execute<PageState[]>(near);
      return all.filter((p) => p.isNear).every((p) => p.rendered) ? all : undefined;
    }, 'the pages near the view to render');
    expect(pages.filter((p) => p.rendered).length).toBeLessThan(10);
    expect(pages.map((p) => p.rendered)).toEqual(pages.map((p) => p.isNear));
    const ratio = await app.execute<number>('return window.devicePixelRatio || 1');
    expect(pages[0]!.canvas).toBe(Math.ceil(pages[0]!.box * ratio - 1e-6));
    expect(await app.execute(`${TOOL} return tool.querySelector('.page[data-page="39"] .pageno').textContent`)).toBe('40');

    // Scrolled to the end, the last page renders.
    await app.execute(`${TOOL} const area = tool.querySelector('.pages'); area.scrollTop = area.scrollHeight;`);
    await waitFor(() => app.execute<boolean>(`${TOOL} return tool.querySelector('.page[data-page="39"] canvas').width > 0`), 'the last page to render');
  });

  it('zooms with "−", "+" and Ctrl+wheel, resizing the pages', async () => {
    const zoomOf = async () => Number((await view(app)).zoom!.replace('%', '')) / 100;
    const boxWidth = () => app.execute<number>(`${TOOL} return tool.querySelector('.page').getBoundingClientRect().width`);
    const click = async (label: string) => {
      await app.execute(`${TOOL} [...tool.querySelectorAll('.zoom button')].find((b) => b.textContent === arguments[0]).click()`, [label]);
    };
    const start = await zoomOf();
    await click('+');
    const up = Math.round((start + 0.1) * 10) / 10;
    expect(await zoomOf()).toBe(up);
    expect(await boxWidth()).toBeCloseTo(816 * up, 0);
    await click('\u2212');
    await click('\u2212');
    const down = Math.round((Math.round((up - 0.1) * 10) / 10 - 0.1) * 10) / 10;
    expect(await zoomOf()).toBe(down);

    const wheel = (ctrlKey: boolean, deltaY: number) =>
      app.execute<boolean>(
        `${TOOL} const area = tool.querySelector('.pages');
         const event = new WheelEvent('wheel', { deltaY: arguments[1], ctrlKey: arguments[0], bubbles: true, cancelable: true });
         area.dispatchEvent(event);
         return event.defaultPrevented;`,
        [ctrlKey, deltaY],
      );
    expect(await wheel(true, -120)).toBe(true);
    const wheeled = Math.round(down * 1.1 * 100) / 100;
    expect(await zoomOf()).toBe(wheeled);
    await waitFor(async () => Math.abs((await boxWidth()) - 816 * wheeled) < 1, 'the pages to take the new size');
    expect(await wheel(false, -120)).toBe(false);
    expect(await zoomOf()).toBe(wheeled);
  });

  it('opens a document from a later launch in a new tab, and shows why a broken one can\'t open', async () => {
    expect(await secondLaunch(instance, [brokenPdf])).toBe(0);
    const shown = await waitFor(async () => {
      const v = await view(app);
      return v.toast ? v : undefined;
    }, 'the error toast');
    expect(shown.tabs).toEqual(['long report.pdf', 'PDF Sign & Fill']);
    expect(shown.active).toBe('PDF Sign & Fill');
    expect(shown.toastError).toBe(true);
    expect(shown.toast).toMatch(/^Couldn't open broken\.pdf: \S/);
    expect(shown.pages).toBe(0);
    expect(shown.busy).toBeNull();
    // "×" closes it at once.
    await app.execute(`${TOOL} tool.querySelector('.toast .close').click()`);
    expect((await view(app)).toast).toBeNull();
  });
});

describe('documents dropped on the tool', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.launch();
    await openEmptyToolTab(app);
  });
  afterAll(async () => {
    await app?.close();
  });

  it('asks for the password of a protected PDF until cancelled, and a cancel shows nothing', async () => {
    await dropFile(app, '.dropzone', 'encrypted.pdf', encryptedBytes);
    expect(await nextPrompt(app)).toBe('This PDF needs a password:');
    await answerPrompt(app, 'wrong');
    expect(await nextPrompt(app)).toBe('Wrong password, try again:');
    await answerPrompt(app, '');
    expect(await nextPrompt(app)).toBe('Wrong password, try again:');
    await answerPrompt(app, null);
    const after = await waitFor(async () => {
      const v = await view(app);
      return v.busy === null ? v : undefined;
    }, 'the open to end');
    expect(after).toMatchObject({ tabs: ['PDF Sign & Fill'], pages: 0, toast: null, zoom: null });
  });

  it('opens it with the right password', async () => {
    await dropFile(app, '.pages', 'encrypted.pdf', encryptedBytes);
    expect(await nextPrompt(app)).toBe('This PDF needs a password:');
    // Typed into a masked field: the page never shows it.
    expect(await app.execute<string>(`${TOOL} return tool.querySelector('.modal .pwdialog input').type`)).toBe('password');
    await answerPrompt(app, 'secret');
    const opened = await waitFor(async () => {
      const v = await view(app);
      return v.pages === 1 ? v : undefined;
    }, 'the protected document');
    expect(opened.tabs).toEqual(['encrypted.pdf']);
    expect(opened.toast).toBeNull();
    await waitFor(() => app.execute<boolean>(`${TOOL} return tool.querySelector('.page canvas').width > 0`), 'the page to render');
  });

  it('opens a second dropped PDF in a new tab and leaves the first as it was', async () => {
    await dropFile(app, '.page', 'scan.PDF', fontsBytes);
    const shown = await waitFor(async () => {
      const v = await view(app);
      return v.tabs.length === 2 && v.pages === 1 ? v : undefined;
    }, 'the second tab');
    expect(shown.tabs).toEqual(['encrypted.pdf', 'scan.PDF']);
    expect(shown.active).toBe('scan.PDF');
    const first = await app.execute<number>(`return document.querySelectorAll('.pane[hidden] .pdfsign .page').length`);
    expect(first).toBe(1);
  });

  it('ignores a text file and takes a PDF dropped on the library into the library', async () => {
    await openEmptyToolTab(app);
    await dropFile(app, '.dropzone', 'notes.txt', [104, 105]);
    await dropFile(app, '.sigs', 'scan.pdf', fontsBytes);
    // The toast closes itself after a few seconds: it is read as it shows, not after the marker.
    await waitFor(async () => (await view(app)).toast === 'Signature added. Click the page or drag it there.' || undefined, "the library's toast");
    // A PDF dropped on the page area afterwards is the marker that both drops were handled.
    await dropFile(app, '.dropzone', 'marker.pdf', fontsBytes);
    const shown = await waitFor(async () => {
      const v = await view(app);
      const signatures = await app.execute<number>(`${TOOL} return tool.querySelectorAll('.sigs .sig').length`);
      return v.pages === 1 && signatures === 1 && v.busy === null ? v : undefined;
    }, 'the marker document and the signature');
    expect(shown.tabs).toEqual(['encrypted.pdf', 'scan.PDF', 'marker.pdf']);
  });
});

describe('documents chosen in the open dialog', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.launch();
    await openEmptyToolTab(app);
  });
  afterAll(async () => {
    await app?.close();
  });

  it('"Open PDF…" opens the chosen file in this tab', async () => {
    await app.execute(`${TOOL} [...tool.querySelectorAll('.dropzone button')].find((b) => b.textContent === 'Open PDF…').click()`);
    await chooseInOpenDialog(longPdf);
    const shown = await waitFor(async () => {
      const v = await view(app);
      return v.pages === 40 ? v : undefined;
    }, 'the chosen document');
    expect(shown.tabs).toEqual(['long report.pdf']);
  });

  it('Ctrl+O in a tab that holds a document opens the chosen file in a new tab', async () => {
    await app.keys([Key.Control, 'o']);
    await chooseInOpenDialog(brokenPdf);
    const shown = await waitFor(async () => {
      const v = await view(app);
      return v.tabs.length === 2 && v.toast ? v : undefined;
    }, 'the new tab with its message');
    expect(shown.tabs).toEqual(['long report.pdf', 'PDF Sign & Fill']);
    expect(shown.toast).toBe("Couldn't open broken.pdf: Invalid PDF structure.");
  });
});

describe('the open dialog from a document', () => {
  // Three letters in a folder of their own: the dialog is opened from the first.
  const letters = join(work, 'letters');
  mkdirSync(letters, { recursive: true });
  const [first, second, third] = ['first.pdf', 'second.pdf', 'third.pdf'].map((name) => join(letters, name));
  copyFileSync(join(fixtures, 'rotations.pdf'), first!);
  copyFileSync(join(fixtures, 'cropbox.pdf'), second!);
  copyFileSync(join(fixtures, 'fonts.pdf'), third!);
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.launch({ args: [first!] });
    await waitFor(async () => (await view(app)).tabs.includes('first.pdf'), 'the first letter');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('takes several PDFs at once, each opening in its own tab', async () => {
    await app.keys([Key.Control, 'o']);
    const window = await waitFor(async () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Open$'], { encoding: 'utf8' }).trim().split('\n')[0] || undefined;
      } catch {
        return undefined;
      }
    }, 'the open dialog');
    execFileSync('xdotool', ['windowfocus', '--sync', window]);
    // The file list has the focus as the dialog opens: every file in it, then Open.
    execFileSync('xdotool', ['key', '--window', window, 'ctrl+a']);
    execFileSync('xdotool', ['key', '--window', window, 'Return']);
    // Before any path was typed in a dialog of this run, whose entry would then keep the focus.
    const shown = await waitFor(async () => {
      const v = await view(app);
      return v.tabs.length === 4 && !v.tabs.includes('PDF Sign & Fill') ? v : undefined;
    }, 'a tab for each letter chosen');
    expect(shown.tabs[0]).toBe('first.pdf');
    expect(shown.tabs.slice(1).sort()).toEqual(['first.pdf', 'second.pdf', 'third.pdf']);
  });

  it("starts in the shown document's folder: a bare name there is found", async () => {
    await app.keys([Key.Control, 'o']);
    await chooseInOpenDialog('second.pdf');
    const shown = await waitFor(async () => {
      const v = await view(app);
      return v.tabs.length === 5 && !v.tabs.includes('PDF Sign & Fill') ? v : undefined;
    }, 'the second letter again');
    expect(shown.tabs[4]).toBe('second.pdf');
    expect(shown.toast).toBeNull();
  });
});
