// Crash journals in the real app: what is typed survives the program being killed outright
// and the page's process dying, and goes once the work is saved. The program's data folder,
// where the journals and the signature library live, is the user's alone.
import { afterAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, saveWithCtrlS, secondLaunch, uniqueInstance, waitFor } from './app';

const fixture = join(repoRoot, 'tests/fixtures/pdf/tool/items.pdf');
const home = mkdtempSync(join(tmpdir(), 'quiverly-journal-'));
const key = createHash('sha256').update(readFileSync(fixture)).digest('hex');

afterAll(() => rmSync(home, { recursive: true, force: true }));

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root && root.quiverlyTool; const journal = root && root.quiverlyJournal;`;

interface Shown {
  loaded: boolean;
  lookedUp: boolean;
  bar: string | null;
  items: Array<{ kind: string; text?: string; page: number; x: number; y: number; font?: unknown; size?: number; color?: string }>;
  dirty: boolean;
  undo: number;
  toast: string | null;
  busy: boolean;
}

function shown(app: AppSession): Promise<Shown> {
  return app.execute<Shown>(`${TOOL}
    if (!tool) return { loaded: false, lookedUp: false, bar: null, items: [], dirty: false, undo: 0, toast: null, busy: false };
    const bar = root.querySelector('.recover .msg');
    const toast = root.querySelector('.toast .msg');
    return {
      loaded: root.querySelectorAll('.page').length > 0 && (tool.state.runsByPage.get(0) || []).length > 0,
      lookedUp: journal.lookedUp,
      bar: bar ? bar.textContent : null,
      items: tool.state.items,
      dirty: !!document.querySelector('.tabbar .tab.active .dot'),
      undo: tool.state.undoStack.length,
      toast: toast ? toast.textContent : null,
      busy: !!root.querySelector('.busy'),
    };`);
}

const loaded = (app: AppSession) => waitFor(async () => ((await shown(app)).loaded && (await shown(app)).lookedUp) || undefined, 'the document and its journal look-up');

/** Clicks page 1 in text mode and types, leaving the edit open: the text is in the editor only. */
async function typeOnPage(app: AppSession, text: string): Promise<void> {
  const point = await app.execute<[number, number]>(`${TOOL}
    const box = root.querySelector('.page[data-page="0"]').getBoundingClientRect();
    const scale = tool.state.zoom * 96 / 72;
    return [box.left + 300 * scale, box.top + 400 * scale];`);
  await app.mouse([{ move: point }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
  await waitFor(() => app.execute<boolean>(`return !!document.activeElement && document.activeElement.matches('.item.editing .content')`), 'the editor');
  await app.typeText(text);
}

/** The folder of each tab's journal of the fixture's content. */
function journalFolders(data: string): string[] {
  try {
    return readdirSync(join(data, 'quiverly', 'recovery', key)).map((slot) => join(data, 'quiverly', 'recovery', key, slot));
  } catch {
    return [];
  }
}

/** Every journal of the fixture's content, as text. */
function journalTexts(data: string): string[] {
  return journalFolders(data).flatMap((folder) => {
    try {
      return [readFileSync(join(folder, 'journal.json'), 'utf8')];
    } catch {
      return [];
    }
  });
}

function journalText(data: string): string | undefined {
  return journalTexts(data).join('\n') || undefined;
}

/** Saves with Ctrl+S, accepting the proposed "<name>-signed.pdf" in the document's folder. */
async function save(app: AppSession): Promise<string> {
  await saveWithCtrlS(app);
  return waitFor(async () => {
    const s = await shown(app);
    return s.toast !== null && !s.busy ? s.toast : undefined;
  }, 'the toast after saving', 60_000);
}

function mode(path: string): number {
  return statSync(path).mode & 0o777;
}

describe('crash journals in the real app', () => {
  it('brings back what was typed after the program is killed, from a moved copy, and offers nothing once saved', async () => {
    const data = join(home, 'kill-data');
    const original = join(home, 'letter.pdf');
    copyFileSync(fixture, original);

    const first = await AppSession.launch({ args: [original], env: { XDG_DATA_HOME: data } });
    try {
      await loaded(first);
      await typeOnPage(first, 'Jane Doe');
      await waitFor(async () => journalText(data)?.includes('Jane Doe'), 'the journal to hold what was typed');
      process.kill(first.appPid(), 'SIGKILL');
    } finally {
      await first.close();
    }
    expect(mode(join(data, 'quiverly'))).toBe(0o700);
    expect(mode(join(data, 'quiverly', 'recovery', key))).toBe(0o700);
    expect(journalFolders(data)).toHaveLength(1);
    expect(mode(journalFolders(data)[0]!)).toBe(0o700);
    expect(mode(join(journalFolders(data)[0]!, 'journal.json'))).toBe(0o600);

    // The same bytes under another name in another folder find the journal, which says where
    // its changes were made.
    const moved = join(home, 'moved', 'Letter (copy).pdf');
    mkdirSync(join(home, 'moved'));
    copyFileSync(original, moved);
    rmSync(original);
    const second = await AppSession.launch({ args: [moved], env: { XDG_DATA_HOME: data } });
    try {
      await loaded(second);
      const offered = await shown(second);
      expect(offered.bar).toBe('Restore 1 unsaved change made to letter.pdf?');
      expect(offered).toMatchObject({ items: [], dirty: false });
      await second.execute(`document.querySelector('.pane:not([hidden]) .recover button.restore').click()`);
      const restored = await shown(second);
      expect(restored.bar).toBeNull();
      expect(restored.items).toHaveLength(1);
      expect(restored.items[0]).toMatchObject({ kind: 'text', text: 'Jane Doe', page: 0 });
      expect(restored).toMatchObject({ dirty: true, undo: 1 });

      await save(second);
      expect((await shown(second)).toast).toBe('Saved Letter (copy)-signed.pdf');
      await waitFor(async () => !existsSync(join(data, 'quiverly', 'recovery', key)), 'the journal to go after the save');
    } finally {
      await second.close();
    }

    const third = await AppSession.launch({ args: [moved], env: { XDG_DATA_HOME: data } });
    try {
      await loaded(third);
      expect((await shown(third)).bar).toBeNull();
    } finally {
      await third.close();
    }
  }, 300_000);

  it('keeps two tabs on files with the same bytes apart: each reopened file gets its own text back', async () => {
    const data = join(home, 'twins-data');
    const alice = join(home, 'form-alice.pdf');
    const bob = join(home, 'form-bob.pdf');
    copyFileSync(fixture, alice);
    copyFileSync(fixture, bob);
    const instance = uniqueInstance();
    const first = await AppSession.launch({ args: [alice], env: { XDG_DATA_HOME: data }, instance });
    try {
      await loaded(first);
      await typeOnPage(first, 'Alice Example');
      await waitFor(async () => journalText(data)?.includes('Alice Example'), 'the first tab\'s journal');
      expect(await secondLaunch(instance, [bob])).toBe(0);
      await waitFor(async () => (await first.execute<number>(`return document.querySelectorAll('.tabbar [data-tab]').length`)) === 2 || undefined, 'the second tab');
      await loaded(first);
      expect((await shown(first)).bar).toBeNull();
      await typeOnPage(first, 'Bob Example');
      await waitFor(async () => journalTexts(data).length === 2 && journalText(data)?.includes('Bob Example'), 'the second tab\'s journal');
      process.kill(first.appPid(), 'SIGKILL');
    } finally {
      await first.close();
    }

    for (const [path, typed] of [
      [alice, 'Alice Example'],
      [bob, 'Bob Example'],
    ] as const) {
      const again = await AppSession.launch({ args: [path], env: { XDG_DATA_HOME: data } });
      try {
        await loaded(again);
        expect((await shown(again)).bar).toMatch(/^Restore 1 unsaved change from .+\?$/);
        await again.execute(`document.querySelector('.pane:not([hidden]) .recover button.restore').click()`);
        const restored = await shown(again);
        expect(restored.items.map((item) => item.text)).toEqual([typed]);
        await waitFor(async () => journalTexts(data).length === 2 || undefined, 'the restored journal kept');
      } finally {
        await again.close();
      }
    }
  }, 400_000);

  it('refuses a journal command whose body declares more than a journal may be, before reading it', async () => {
    const data = join(home, 'bound-data');
    const app = await AppSession.launch({ env: { XDG_DATA_HOME: data } });
    try {
      const key = 'a'.repeat(64);
      const answer = await app.run<[number, unknown]>(
        `const body = JSON.stringify({ key: arguments[0], slot: 't1', id: 'p1', keep: ['p1'], src: 'x'.repeat(65 * 1024 * 1024) });
        const reply = await fetch('app://localhost/__cmd/journal_picture', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
        return [reply.status, await reply.json()];`,
        [key],
      );
      expect(answer).toEqual([413, 'journal_picture: the request is larger than the 64 MB this command takes']);
      expect(existsSync(join(data, 'quiverly', 'recovery', key))).toBe(false);
    } finally {
      await app.close();
    }
  });

  it('after the page is reloaded from a crash, reopens the journaled document in its own tab with its bar', async () => {
    const data = join(home, 'crash-data');
    const pdf = join(home, 'crash.pdf');
    copyFileSync(fixture, pdf);
    const app = await AppSession.launch({ args: [pdf], env: { XDG_DATA_HOME: data } });
    try {
      await loaded(app);
      await typeOnPage(app, 'Typed before the crash');
      await waitFor(async () => journalText(data)?.includes('Typed before the crash'), 'the journal');
      // WebDriver's session does not survive the web process itself dying; the host's answer
      // to that death (tests/e2e/crash.test.ts) is to load the page again with this address,
      // which is what the page then sees. The host and its journals live on.
      await app.execute(`location.replace('app://localhost/index.html?recovered=crashed')`);
      const button = await waitFor(
        () => app.execute<string | null>(`const b = document.querySelector('.notice button.reopen'); return b && b.textContent`),
        'the offer to reopen',
      );
      expect(button).toBe('Reopen the documents that were open');
      expect(await app.execute<number>(`return document.querySelectorAll('.tabbar [data-tab]').length`)).toBe(0);
      await app.execute(`document.querySelector('.notice button.reopen').click()`);
      await loaded(app);
      const s = await shown(app);
      expect(s.bar).toMatch(/^Restore 1 unsaved change from .+\?$/);
      expect(await app.execute<string[]>(`return [...document.querySelectorAll('.tabbar [data-tab] .tabtitle')].map((t) => t.textContent)`)).toEqual([
        'crash.pdf',
      ]);
      await app.execute(`document.querySelector('.pane:not([hidden]) .recover button.discard').click()`);
      await waitFor(async () => !existsSync(join(data, 'quiverly', 'recovery', key)), 'Discard to delete the journal');
    } finally {
      await app.close();
    }
  });

  it('makes the data folder private before the web view writes the signature library into it, and tightens an old one', async () => {
    const data = join(home, 'private-data');
    mkdirSync(join(data, 'quiverly'), { recursive: true, mode: 0o755 });
    execFileSync('chmod', ['755', join(data, 'quiverly')]);
    const app = await AppSession.launch({ env: { XDG_DATA_HOME: data } });
    try {
      await app.execute(`localStorage.setItem('quiverly.signatures.v1', '[]')`);
      await waitFor(async () => readdirSync(join(data, 'quiverly')).length > 0 || undefined, 'the web view to store something');
      expect(mode(join(data, 'quiverly'))).toBe(0o700);
    } finally {
      await app.close();
    }
  });
});
