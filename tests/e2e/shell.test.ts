// The tab shell in the real app: start-up routing, the hand-over from a later launch, tabs by
// mouse and keys, and the question asked when the window closes with unsaved tabs.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, secondLaunch, uniqueInstance, waitFor } from './app';

const work = mkdtempSync(join(tmpdir(), 'quiverly-shell-'));
const firstPdf = join(work, 'first.pdf');
const secondPdf = join(work, 'second one.pdf');
copyFileSync(join(repoRoot, 'tests/fixtures/pdf/fonts.pdf'), firstPdf);
copyFileSync(join(repoRoot, 'tests/fixtures/pdf/rotations.pdf'), secondPdf);

interface ShellState {
  active: string;
  tabs: Array<{ id: string; title: string; dirty: boolean }>;
}

// The page exposes `window.__quiverlyTest` when it is driven by WebDriver.
const state = (app: AppSession) => app.execute<ShellState>('return window.__quiverlyTest.state()');
const tabIds = async (app: AppSession) => (await state(app)).tabs.map((t) => t.id);
const visiblePanes = (app: AppSession) =>
  app.execute<string[]>('return [...document.querySelectorAll(".pane:not([hidden])")].map((p) => p.dataset.pane)');

/**
 * A WebDriver element for a selector, read from the reference the driver gives back, whatever
 * its key. (`AppSession.find` looks for a different key than WebKitWebDriver sends.)
 */
async function el(app: AppSession, css: string): Promise<string> {
  const ref = await app.execute<Record<string, string> | null>('return document.querySelector(arguments[0])', [css]);
  const id = ref && Object.values(ref)[0];
  if (!id) throw new Error(`no element for ${css}`);
  return id;
}

async function waitForState(app: AppSession, what: string, test: (s: ShellState) => boolean): Promise<ShellState> {
  return waitFor(async () => {
    const s = await state(app);
    return test(s) ? s : undefined;
  }, what);
}

async function openFromHome(app: AppSession, times: number) {
  for (let i = 0; i < times; i++) {
    const before = (await state(app)).tabs.length;
    await app.click(await el(app, '.tab.home'));
    await app.click(await el(app, 'button.tile'));
    await waitForState(app, 'a new tab', (s) => s.tabs.length === before + 1);
  }
}

/**
 * Marks tabs unsaved through the tool's own `onDirty` path. A tool reports its clean state
 * once when it starts (an effect after the first paint), so the mark is made after a frame
 * and made again until it holds.
 */
async function markDirty(app: AppSession, ids: string[], dirty = true): Promise<void> {
  await app.run('await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));');
  await waitFor(
    () =>
      app.execute<boolean>(
        `const [ids, dirty] = arguments;
         const hook = window.__quiverlyTest;
         for (const id of ids) hook.setDirty(id, dirty);
         const marked = hook.state().tabs.filter((t) => ids.includes(t.id) && t.dirty === dirty).length === ids.length;
         return marked && document.querySelectorAll('.tabbar .dot').length === hook.state().tabs.filter((t) => t.dirty).length;`,
        [ids, dirty],
      ),
    `tabs ${ids.join(', ')} marked ${dirty ? 'unsaved' : 'saved'}`,
  );
}

/** Starts the host's close question without blocking the driver on the modal it opens. */
async function requestClose(app: AppSession): Promise<void> {
  await app.execute(`
    const q = window.__quiverly;
    q.__closeAnswer = undefined;
    setTimeout(() => q.closeRequested().then((answer) => { q.__closeAnswer = answer; }), 0);`);
}
/** The app's own close question once it shows: its title. */
const closeQuestion = (app: AppSession) =>
  waitFor(() => app.execute<string | null>(`const q = document.querySelector('.question.closeask[role="dialog"] h2'); return q && q.textContent`), 'the close question');
/** Answers the close question with one of its buttons (by class). */
async function answerClose(app: AppSession, button: 'cancel' | 'discard' | 'review' | 'save'): Promise<void> {
  await closeQuestion(app);
  await app.execute(`document.querySelector('.question.closeask button.' + arguments[0]).click()`, [button]);
}
const noQuestion = (app: AppSession) => app.execute<boolean>(`return !document.querySelector('.question')`);
const closeAnswer = (app: AppSession) => waitFor(() => app.execute<boolean | null>('return window.__quiverly.__closeAnswer ?? null').then((a) => (a === null ? undefined : { a })), 'the close answer').then((r) => r.a);

describe('the tab shell started with a PDF', () => {
  let app: AppSession;
  const instance = uniqueInstance();

  beforeAll(async () => {
    app = await AppSession.launch({ args: [firstPdf], instance });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('opens the start-up document as t1 and shows it', async () => {
    const s = await waitForState(app, 'the start-up tab', (s) => s.tabs.length === 1);
    expect(s.tabs.map((t) => t.id)).toEqual(['t1']);
    expect(s.active).toBe('t1');
    expect(await visiblePanes(app)).toEqual(['t1']);
  });

  it('adds one tab at the end, shown, for a later launch with another PDF', async () => {
    await app.click(await el(app, '.tab.home'));
    expect(await secondLaunch(instance, [secondPdf, firstPdf])).toBe(0);
    const s = await waitForState(app, 'the handed-over tab', (s) => s.tabs.length === 2);
    expect(s.tabs.map((t) => t.id)).toEqual(['t1', 't2']);
    expect(s.active).toBe('t2');
    // A later launch without a PDF opens nothing; by the time it has been handled, an extra
    // tab for the first launch's second PDF would have arrived too.
    expect(await secondLaunch(instance, ['notes.txt'])).toBe(0);
    expect(await tabIds(app)).toEqual(['t1', 't2']);
  });

  it('opens the start-up document again as t1 after a reload', async () => {
    await app.execute('location.reload()');
    const s = await waitFor(async () => {
      const ready = await app.execute<boolean>('return !!window.__quiverlyTest');
      const now = ready ? await state(app) : undefined;
      return now && now.tabs.length === 1 ? now : undefined;
    }, 'the start-up tab after the reload');
    expect(s).toMatchObject({ active: 't1', tabs: [{ id: 't1' }] });
  });
});

describe('the tab shell started without a document', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.launch({ instance: uniqueInstance() });
    await waitFor(() => app.execute<boolean>('return !!window.__quiverlyTest && !!document.querySelector("button.tile")'), 'the home page');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('shows the home page and no tab', async () => {
    expect(await state(app)).toEqual({ active: 'home', tabs: [] });
    expect(await app.text(await el(app, '.pane > .home h1'))).toBe('Quiverly');
    expect(await app.text(await el(app, 'button.tile .name'))).toBe('PDF Sign & Fill');
    // The host reports its update status at once: the footer shows the version, no state
    // yet (automatic checks are off in tests), and the button.
    const footer = await waitFor(() => app.execute<string | null>('return document.querySelector(".about")?.textContent ?? null'), 'the footer');
    expect(footer).toBe('Quiverly 0.2.0 · TessaryCheck for updates');
  });

  it('numbers tabs from the tile without reuse and closes the active middle tab to its right', async () => {
    await openFromHome(app, 3);
    expect(await tabIds(app)).toEqual(['t1', 't2', 't3']);
    await app.click(await el(app, '[data-tab="t2"]'));
    await waitForState(app, 't2 shown', (s) => s.active === 't2');
    await app.click(await el(app, '[data-tab="t2"] .tabx'));
    const s = await waitForState(app, 't2 closed', (s) => s.tabs.length === 2);
    expect(s.tabs.map((t) => t.id)).toEqual(['t1', 't3']);
    expect(s.active).toBe('t3');
    await openFromHome(app, 1);
    expect(await tabIds(app)).toEqual(['t1', 't3', 't4']);
  });

  it('goes from home to the last tab with Ctrl+Shift+Tab, and Ctrl+W on home does nothing', async () => {
    await app.click(await el(app, '.tab.home'));
    await waitForState(app, 'home shown', (s) => s.active === 'home');
    await app.keys([Key.Control, 'w']);
    expect(await state(app)).toMatchObject({ active: 'home' });
    expect(await tabIds(app)).toEqual(['t1', 't3', 't4']);
    await app.keys([Key.Control, Key.Shift, Key.Tab]);
    await waitForState(app, 'the last tab shown', (s) => s.active === 't4');
    await app.keys([Key.Control, Key.Tab]);
    await waitForState(app, 'home shown again', (s) => s.active === 'home');
    await app.keys([Key.Control, Key.Tab]);
    await waitForState(app, 't1 shown', (s) => s.active === 't1');
    await app.keys([Key.Control, 'w']);
    const s = await waitForState(app, 't1 closed', (s) => s.tabs.length === 2);
    expect(s).toMatchObject({ active: 't3' });
  });

  it('closes the window at once with nothing unsaved', async () => {
    await requestClose(app);
    expect(await closeAnswer(app)).toBe(true);
    expect(await noQuestion(app)).toBe(true);
  });

  it('asks in its own dialog when two tabs are unsaved; Cancel keeps every tab as it was', async () => {
    const open = (await state(app)).tabs.length;
    if (open < 3) await openFromHome(app, 3 - open);
    const [first, , last] = (await state(app)).tabs.map((t) => t.id) as [string, string, string];
    await markDirty(app, [first, last]);
    const before = await state(app);
    await requestClose(app);
    expect(await closeQuestion(app)).toBe('2 documents have unsaved changes: PDF Sign & Fill, PDF Sign & Fill');
    await answerClose(app, 'cancel');
    expect(await closeAnswer(app)).toBe(false);
    expect(await state(app)).toEqual(before);
    expect(await noQuestion(app)).toBe(true);

    await markDirty(app, [last], false);
    await requestClose(app);
    expect(await closeQuestion(app)).toBe('Save changes to PDF Sign & Fill before closing?');
    await answerClose(app, 'discard');
    expect(await closeAnswer(app)).toBe(true);
  });
});

describe('closing the real window', () => {
  it('asks in its own dialog with two unsaved tabs and stays open on Cancel; closes without asking once nothing is unsaved', async () => {
    const app = await AppSession.launch({ instance: uniqueInstance() });
    try {
      await waitFor(() => app.execute<boolean>('return !!window.__quiverlyTest && !!document.querySelector("button.tile")'), 'the home page');
      await openFromHome(app, 3);
      await markDirty(app, ['t1', 't3']);
      const before = await state(app);

      await app.requestWindowClose();
      expect(await closeQuestion(app)).toBe('2 documents have unsaved changes: PDF Sign & Fill, PDF Sign & Fill');
      await answerClose(app, 'cancel');
      expect(await app.alive()).toBe(true);
      expect(await noQuestion(app)).toBe(true);
      expect(await state(app)).toEqual(before);

      await markDirty(app, ['t1', 't3'], false);
      await app.requestWindowClose();
      await waitFor(async () => !(await app.alive()), 'the window to close', 15_000);
    } finally {
      await app.close();
    }
  });
});
