// The app's finish in the real window: its own close questions (each button, for a tab and for
// the window, with a real close from the window manager), a zoom that follows the window,
// where you are (the page field, page keys, the window title), and a copy of what an armed
// press places following the pointer.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, acceptSaveDialog, repoRoot, secondLaunch, uniqueInstance, waitFor } from './app';

const work = mkdtempSync(join(tmpdir(), 'quiverly-finish-'));
const data = join(work, 'data');
const tool = join(repoRoot, 'tests/fixtures/pdf/tool');
const letter = join(work, 'letter.pdf');
const form = join(work, 'form.pdf');
const long = join(work, 'long.pdf');
const mixed = join(work, 'mixed.pdf');
copyFileSync(join(tool, 'items.pdf'), letter);
copyFileSync(join(repoRoot, 'tests/fixtures/pdf/form.pdf'), form);
copyFileSync(join(tool, 'long.pdf'), long);
// Landscape and (turned) portrait pages of one document.
copyFileSync(join(repoRoot, 'tests/fixtures/pdf/rotations.pdf'), mixed);

afterAll(() => rmSync(work, { recursive: true, force: true }));

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root && root.quiverlyTool;`;

/** Each app its own single-instance group, so a later launch hands a document to it. */
const instances = new WeakMap<AppSession, string>();
async function launch(args: string[]): Promise<AppSession> {
  const instance = uniqueInstance();
  const app = await AppSession.launch({ args, instance, env: { XDG_DATA_HOME: data } });
  instances.set(app, instance);
  return app;
}

async function documentShown(app: AppSession, name: string): Promise<void> {
  await waitFor(() => app.execute<boolean>(`${TOOL} return !!(tool && tool.state.document && tool.state.document.name === arguments[0] && root.querySelector('.page'))`, [name]), name);
}

/** The app's top-level window, by its process. */
function appWindow(app: AppSession): string {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.appPid())], { encoding: 'utf8' }).trim().split('\n');
  if (!ids[0]) throw new Error('no window of the app');
  return ids[0];
}

/** The window's title as the desktop shows it (_NET_WM_NAME, UTF-8). */
function windowTitle(app: AppSession): string {
  const line = execFileSync('xprop', ['-id', appWindow(app), '_NET_WM_NAME'], { encoding: 'utf8' });
  const quoted = /"(.*)"/.exec(line);
  return quoted ? quoted[1]! : '';
}

interface Asked {
  title: string;
  focused: string | null;
  buttons: string[];
}

/** The question on screen, once there is one. */
function question(app: AppSession): Promise<Asked> {
  return waitFor(
    () =>
      app.execute<Asked | null>(`const q = document.querySelector('.question.closeask[role="dialog"]');
        const f = document.activeElement;
        // Shown once it has the focus, as it takes it on opening.
        if (!q || !f || !q.contains(f)) return null;
        return { title: q.querySelector('h2').textContent, focused: f && q.contains(f) ? f.className : null,
                 buttons: [...q.querySelectorAll('button')].map((b) => b.textContent) };`),
    'the close question',
  );
}

async function answer(app: AppSession, button: 'save' | 'discard' | 'cancel' | 'review', closesWindow = false): Promise<void> {
  await question(app);
  // The question answered is marked, so the wait below can tell it from the next one.
  await app.execute(`document.querySelector('.question.closeask').dataset.answered = '1'`);
  // Not awaited: Save opens the native save dialog, which WebDriver's click waits behind.
  void app.click(await app.find(`.question.closeask button.${button}`)).catch(() => {});
  if (closesWindow) return;
  await waitFor(async () => !(await app.execute<boolean>(`return !!document.querySelector('.question[data-answered]')`)), 'the answer to be taken');
}

const noQuestion = (app: AppSession) => waitFor(async () => !(await app.execute<boolean>(`return !!document.querySelector('.question')`)), 'the question to go');
const tabTitles = (app: AppSession) => app.execute<string[]>(`return [...document.querySelectorAll('.tabbar [data-tab] .tabtitle')].map((t) => t.textContent)`);

/** Unsaved work: a check mark placed on page 1 by a real click. */
async function placeMark(app: AppSession): Promise<void> {
  const point = await app.execute<[number, number]>(`${TOOL} tool.setMode({ kind: 'mark', mark: 'check' });
    const r = root.querySelector('.page[data-page="0"]').getBoundingClientRect(); return [r.left + 80, r.top + 80];`);
  const before = await app.execute<number>(`${TOOL} return tool.state.items.length`);
  await app.mouse([{ move: point }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
  await waitFor(async () => (await app.execute<number>(`${TOOL} return tool.state.items.length`)) > before, 'the mark');
  await app.execute(`${TOOL} tool.setMode({ kind: 'select' });`);
}

/** Opens a document in a new tab of the running app, as a later launch with it does. */
async function openInNewTab(app: AppSession, path: string, name: string): Promise<void> {
  expect(await secondLaunch(instances.get(app)!, [path])).toBe(0);
  await documentShown(app, name);
}

describe('close questions in the app’s own dialog', () => {
  it('a tab: Cancel and Escape keep it, Save saves as Ctrl+S would and then closes, Don’t Save closes', async () => {
    const app = await launch([letter]);
    try {
      await documentShown(app, 'letter.pdf');
      await placeMark(app);

      await app.keys([Key.Control, 'w']);
      const asked = await question(app);
      expect(asked).toEqual({ title: 'Save changes to letter.pdf before closing?', focused: 'primary save', buttons: ["Don't Save", 'Cancel', 'Save'] });
      // Never the web view's own confirm box.
      await expect(app.alertText()).rejects.toThrow(/no such alert/);
      await answer(app, 'cancel');
      await noQuestion(app);
      expect(await tabTitles(app)).toEqual(['letter.pdf']);

      await app.keys([Key.Control, 'w']);
      await question(app);
      await app.keys([Key.Escape]);
      await noQuestion(app);
      expect(await tabTitles(app)).toEqual(['letter.pdf']);

      await app.keys([Key.Control, 'w']);
      await answer(app, 'save');
      await acceptSaveDialog();
      await waitFor(async () => (await tabTitles(app)).length === 0, 'the saved tab to close', 60_000);
      expect(existsSync(join(work, 'letter-signed.pdf'))).toBe(true);

      await openInNewTab(app, form, 'form.pdf');
      await placeMark(app);
      await app.click(await app.find('.tabbar .tab.active .tabx'));
      await answer(app, 'discard');
      await waitFor(async () => (await tabTitles(app)).length === 0, 'the tab to close');
      expect(existsSync(join(work, 'form-signed.pdf'))).toBe(false);
    } finally {
      await app.close();
    }
  });

  it('the window: names the unsaved documents; Cancel keeps all, Review goes one by one, and the last answer closes it', async () => {
    const app = await launch([letter]);
    try {
      await documentShown(app, 'letter.pdf');
      await openInNewTab(app, form, 'form.pdf');
      await placeMark(app);
      await app.click(await app.find('.tabbar [data-tab="t1"]'));
      await placeMark(app);

      await app.requestWindowClose();
      const asked = await question(app);
      expect(asked).toEqual({
        title: '2 documents have unsaved changes: letter.pdf, form.pdf',
        focused: 'primary review',
        buttons: ['Close Without Saving', 'Cancel', 'Review…'],
      });
      await answer(app, 'cancel');
      await noQuestion(app);
      expect(await app.alive()).toBe(true);
      expect(await tabTitles(app)).toEqual(['letter.pdf', 'form.pdf']);

      await app.requestWindowClose();
      await answer(app, 'review');
      expect((await question(app)).title).toBe('Save changes to letter.pdf before closing?');
      await answer(app, 'discard');
      await waitFor(async () => (await question(app)).title === 'Save changes to form.pdf before closing?', 'the second document’s question');
      // The document asked about is the one shown.
      expect(await app.execute<string>(`${TOOL} return tool.state.document.name`)).toBe('form.pdf');
      await answer(app, 'cancel');
      await noQuestion(app);
      expect(await app.alive()).toBe(true);
      expect(await tabTitles(app)).toEqual(['form.pdf']);

      await app.requestWindowClose();
      expect((await question(app)).title).toBe('Save changes to form.pdf before closing?');
      await answer(app, 'discard', true);
      await waitFor(async () => !(await app.alive()), 'the window to close', 15_000);
    } finally {
      await app.close();
    }
  });

  it('the window: Close Without Saving closes it at once', async () => {
    const app = await launch([letter]);
    try {
      await documentShown(app, 'letter.pdf');
      await placeMark(app);
      await openInNewTab(app, form, 'form.pdf');
      await placeMark(app);
      await app.requestWindowClose();
      await answer(app, 'discard', true);
      await waitFor(async () => !(await app.alive()), 'the window to close', 15_000);
    } finally {
      await app.close();
    }
  });
});

interface Layout {
  zoom: number;
  mode: string;
  area: { left: number; right: number; top: number; bottom: number; width: number; height: number };
  pages: Array<{ left: number; right: number; top: number; bottom: number }>;
}

function layout(app: AppSession): Promise<Layout> {
  return app.execute<Layout>(`${TOOL}
    const area = root.querySelector('.pages');
    const a = area.getBoundingClientRect();
    return { zoom: tool.state.zoom, mode: tool.state.zoomMode,
             area: { left: a.left, right: a.left + area.clientWidth, top: a.top, bottom: a.top + area.clientHeight, width: area.clientWidth, height: area.clientHeight },
             pages: [...root.querySelectorAll('.page')].map((p) => { const r = p.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; }) };`);
}

/** Resizes the app's window as the desktop would, and waits for the page area to follow. */
async function resize(app: AppSession, width: number, height: number): Promise<Layout> {
  const before = await layout(app);
  execFileSync('xdotool', ['windowsize', '--sync', appWindow(app), String(width), String(height)]);
  return waitFor(async () => {
    const now = await layout(app);
    return now.area.width !== before.area.width ? now : undefined;
  }, `the page area to follow a ${width} px window`);
}

describe('zoom that follows the window', () => {
  let app: AppSession;
  beforeAll(async () => {
    app = await launch([letter]);
    await documentShown(app, 'letter.pdf');
  });
  afterAll(() => app?.close());

  it('fits the page’s width as the window narrows and widens, until a fixed zoom is chosen; Fit page shows it whole', async () => {
    for (const width of [1000, 1560]) {
      await resize(app, width, 900);
      const now = await waitFor(async () => {
        const l = await layout(app);
        const page = l.pages[0]!;
        // Fitted: the page is whole in the area and fills it but for the margins.
        return page.right <= l.area.right && page.right - page.left > l.area.width - 96 - 10 ? l : undefined;
      }, `the page to fit a ${width} px window`);
      expect(now.mode).toBe('width');
    }
    const wide = await layout(app);

    await app.click(await app.find('.pane:not([hidden]) .zoom .pct'));
    await app.click(await app.find('.pane:not([hidden]) .zoommenu [data-zoom="2"]'));
    await waitFor(async () => (await layout(app)).zoom === 2, 'the zoom of 200%');
    await resize(app, 1100, 900);
    expect(await layout(app)).toMatchObject({ zoom: 2, mode: 'fixed' });

    await app.click(await app.find('.pane:not([hidden]) .zoom .pct'));
    await app.click(await app.find('.pane:not([hidden]) .zoommenu [data-zoom="page"]'));
    const whole = await waitFor(async () => {
      const l = await layout(app);
      return l.mode === 'page' && l.zoom < 2 ? l : undefined;
    }, 'fit page');
    const page = whole.pages[0]!;
    expect(page.bottom - page.top).toBeLessThanOrEqual(whole.area.height);
    expect(page.right - page.left).toBeLessThan(wide.pages[0]!.right - wide.pages[0]!.left);
  });

  it('centres each page of mixed orientation and fits the widest', async () => {
    await openInNewTab(app, mixed, 'mixed.pdf');
    const l = await waitFor(async () => {
      const now = await layout(app);
      return now.pages.length === 4 ? now : undefined;
    }, 'all four pages');
    const centres = l.pages.map((p) => (p.left + p.right) / 2);
    for (const c of centres) expect(Math.abs(c - centres[0]!)).toBeLessThan(1.5);
    const widest = Math.max(...l.pages.map((p) => p.right - p.left));
    const narrowest = Math.min(...l.pages.map((p) => p.right - p.left));
    expect(widest).toBeGreaterThan(narrowest * 1.4);
    for (const p of l.pages) expect(p.right).toBeLessThanOrEqual(l.area.right);
  });
});

describe('where you are', () => {
  let app: AppSession;
  beforeAll(async () => {
    app = await launch([long]);
    await documentShown(app, 'long.pdf');
  });
  afterAll(() => app?.close());

  const shownPage = () => app.execute<{ value: string; count: string }>(`${TOOL} return { value: root.querySelector('.pagenum').value, count: root.querySelector('.pagecount').textContent }`);
  /** The page whose box holds the page area's centre line. */
  const centredPage = () =>
    app.execute<number>(`${TOOL} const area = root.querySelector('.pages'); const a = area.getBoundingClientRect(); const y = a.top + area.clientHeight / 2;
      const page = [...root.querySelectorAll('.page')].find((p) => { const r = p.getBoundingClientRect(); return r.top <= y && r.bottom + 20 > y; });
      return page ? Number(page.dataset.page) + 1 : 0;`);

  it('shows the page under the centre with its count, goes to a typed page on Enter, and moves by page keys on the page area', async () => {
    expect(await shownPage()).toEqual({ value: '1', count: ' / 40' });
    await app.click(await app.find('.pane:not([hidden]) .pagenum'));
    await app.keys([Key.Control, 'a']);
    await app.typeText('12');
    await app.keys([Key.Enter]);
    await waitFor(async () => (await centredPage()) === 12, 'page 12 in view', 30_000);
    expect((await shownPage()).value).toBe('12');

    // A click on the page area in "select" mode gives it the focus; then the keys move by page.
    await app.execute(`${TOOL} tool.setMode({ kind: 'select' });`);
    const blank = await app.execute<[number, number]>(`${TOOL} const a = root.querySelector('.pages').getBoundingClientRect(); return [a.left + 8, a.top + a.height / 2];`);
    await app.mouse([{ move: blank }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
    expect(await app.execute<boolean>(`return document.activeElement.matches('.pages')`)).toBe(true);
    for (const [key, page] of [['\uE00F', 13], ['\uE00E', 12], ['\uE010', 40], ['\uE011', 1]] as const) {
      await app.keys([key]);
      await waitFor(async () => (await centredPage()) === page && (await shownPage()).value === String(page), `page ${page} after the key`, 30_000);
    }
  });

  it('titles the window "<file name> — Quiverly", with "•" while unsaved', async () => {
    await waitFor(async () => windowTitle(app) === 'long.pdf — Quiverly', 'the document’s title');
    await placeMark(app);
    await waitFor(async () => windowTitle(app) === '• long.pdf — Quiverly', 'the unsaved mark in the title');
    await app.click(await app.find('.tabbar .tab.home'));
    await waitFor(async () => windowTitle(app) === 'Quiverly', 'the plain title on the home page');
  });
});

describe('placing you can see', () => {
  it('a copy of the armed mark follows the pointer before the click, the press places it there, Escape disarms', async () => {
    const app = await launch([letter]);
    try {
      await documentShown(app, 'letter.pdf');
      await app.execute(`${TOOL} tool.setMode({ kind: 'mark', mark: 'cross' });`);
      const page = await app.execute<{ left: number; top: number }>(`${TOOL} const r = root.querySelector('.page[data-page="0"]').getBoundingClientRect(); return { left: r.left, top: r.top };`);
      const ghostBox = () =>
        app.execute<{ x: number; y: number; w: number; h: number; cursor: string } | null>(`const g = document.querySelector('.placeghost .item');
          if (!g) return null; const r = g.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height, cursor: getComputedStyle(document.querySelector('.page .overlay')).cursor };`);
      for (const [dx, dy] of [[150, 200], [300, 260]] as const) {
        await app.mouse([{ move: [page.left + dx, page.top + dy] }]);
        const ghost = await waitFor(async () => {
          const g = await ghostBox();
          return g && Math.abs(g.x - (page.left + dx)) < 1.5 && Math.abs(g.y - (page.top + dy)) < 1.5 ? g : undefined;
        }, 'the copy under the pointer');
        expect(ghost.cursor).toBe('crosshair');
      }
      const shown = (await ghostBox())!;
      expect(await app.execute<number>(`${TOOL} return tool.state.items.length`)).toBe(0);
      await app.mouse([{ move: [page.left + 300, page.top + 260] }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
      const placed = await waitFor(
        () => app.execute<{ x: number; y: number; w: number; h: number } | null>(`${TOOL} const el = root.querySelector('.page .item.mark'); if (!el) return null;
          const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height };`),
        'the placed mark',
      );
      for (const k of ['x', 'y', 'w', 'h'] as const) expect(placed[k]).toBeCloseTo(shown[k], 0);

      // Marks stay armed; Escape disarms, and the copy goes.
      await app.keys([Key.Escape]);
      await app.mouse([{ move: [page.left + 200, page.top + 320] }]);
      await waitFor(async () => (await ghostBox()) === null, 'the copy to go');
      expect(await app.execute<string>(`${TOOL} return tool.state.mode.kind`)).toBe('select');
    } finally {
      await app.close();
    }
  });
});

describe('tabs that stay readable', () => {
  it('with twelve tabs: each at least 120 px, the strip scrolls, Home keeps its size, and ▾ lists every tab to switch to', async () => {
    const app = await launch([]);
    try {
      await waitFor(() => app.execute<boolean>('return !!window.__quiverlyTest && !!document.querySelector("button.tile")'), 'the home page');
      const homeWidth = await app.execute<number>(`return document.querySelector('.tab.home').getBoundingClientRect().width`);
      for (let i = 0; i < 12; i++) {
        await app.execute(`document.querySelector('.tab.home').click(); document.querySelector('button.tile').click();`);
      }
      await waitFor(async () => (await app.execute<number>(`return document.querySelectorAll('.tabstrip [data-tab]').length`)) === 12, 'twelve tabs');
      await app.execute(`window.__quiverlyTest.setDirty('t2', true)`);
      const strip = await waitFor(
        () =>
          app.execute<{ widths: number[]; scrolls: boolean; home: number } | null>(`const s = document.querySelector('.tabstrip');
            const widths = [...s.querySelectorAll('[data-tab]')].map((t) => t.getBoundingClientRect().width);
            return widths.every((w) => w >= 120) ? { widths, scrolls: s.scrollWidth > s.clientWidth, home: document.querySelector('.tab.home').getBoundingClientRect().width } : null;`),
        'the tabs at their least width',
      );
      expect(strip.scrolls).toBe(true);
      expect(strip.home).toBeCloseTo(homeWidth, 0);

      await app.execute(`document.querySelector('.tablist .listbutton').click()`);
      const entries = await waitFor(
        () => app.execute<Array<{ id: string; dirty: boolean }> | null>(`const m = document.querySelector('.tablist [role="menu"]'); return m && [...m.querySelectorAll('button')].map((b) => ({ id: b.dataset.tabEntry, dirty: !!b.querySelector('.dot') }))`),
        'the list of tabs',
      );
      expect(entries.map((e) => e.id)).toEqual(Array.from({ length: 12 }, (_, i) => `t${i + 1}`));
      expect(entries.filter((e) => e.dirty).map((e) => e.id)).toEqual(['t2']);
      await app.execute(`document.querySelector('.tablist [data-tab-entry="t2"]').click()`);
      const shown = await waitFor(
        () =>
          app.execute<{ active: string; inView: boolean } | null>(`const s = document.querySelector('.tabstrip'); const t = s.querySelector('.tab.active'); if (!t) return null;
            const a = s.getBoundingClientRect(), r = t.getBoundingClientRect();
            return { active: t.dataset.tab, inView: r.left >= a.left - 1 && r.right <= a.right + 1 };`),
        'the chosen tab',
      );
      expect(shown).toEqual({ active: 't2', inView: true });
    } finally {
      await app.close();
    }
  });
});
