// The home page in the real app: the documents opened lately, kept across runs in the user's
// data folder, and the unsaved work a killed run left behind, each opening in a tab.
import { afterAll, describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, repoRoot, waitFor } from './app';

const fixture = join(repoRoot, 'tests/fixtures/pdf/tool/items.pdf');
const home = mkdtempSync(join(tmpdir(), 'quiverly-home-'));
afterAll(() => rmSync(home, { recursive: true, force: true }));

/** Every crash journal of the fixture's content under a data folder, as one text. */
function journalText(data: string): string {
  const folder = join(data, 'quiverly', 'recovery', createHash('sha256').update(readFileSync(fixture)).digest('hex'));
  try {
    return readdirSync(folder)
      .map((slot) => {
        try {
          return readFileSync(join(folder, slot, 'journal.json'), 'utf8');
        } catch {
          return '';
        }
      })
      .join('\n');
  } catch {
    return '';
  }
}

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root && root.quiverlyTool; const journal = root && root.quiverlyJournal;`;

/** The document shown has loaded and its journal has been looked for. */
const loaded = (app: AppSession) =>
  waitFor(
    () => app.execute<boolean>(`${TOOL} return !!tool && root.querySelectorAll('.page').length > 0 && (tool.state.runsByPage.get(0) || []).length > 0 && journal.lookedUp`),
    'the document and its journal look-up',
    60_000,
  );

interface Listed {
  name: string;
  where: string;
  missing: boolean;
  title: string;
}

/** The entries of one of the home page's lists, once it shows. */
function homeList(app: AppSession, list: 'recent' | 'unsaved'): Promise<Listed[]> {
  return waitFor(
    () =>
      app.execute<Listed[] | null>(`const section = document.querySelector('.pane:not([hidden]) .home .homelist.${list}');
        if (!section) return null;
        return [...section.querySelectorAll('button')].map((b) => ({ name: b.querySelector('.docname').textContent,
          where: b.querySelector('.docwhere').textContent, missing: b.classList.contains('missing'), title: b.title }));`),
    `the ${list} list`,
  );
}

async function choose(app: AppSession, list: 'recent' | 'unsaved', name: string): Promise<void> {
  await app.execute(`[...document.querySelectorAll('.home .homelist.${list} button')].find((b) => b.querySelector('.docname').textContent === ${JSON.stringify(name)}).click()`);
}

const tabTitles = (app: AppSession) => app.execute<string[]>(`return [...document.querySelectorAll('.tabbar [data-tab] .tabtitle')].map((t) => t.textContent)`);

describe('the home page', () => {
  it('lists the documents opened in earlier runs, newest first, a deleted one greyed; one opens in a tab', async () => {
    const data = join(home, 'recent-data');
    const paths = ['Letter.pdf', 'Form.pdf', 'Gone.pdf'].map((name) => join(home, name));
    for (const path of paths) copyFileSync(fixture, path);
    for (const path of paths) {
      const app = await AppSession.launch({ args: [path], env: { XDG_DATA_HOME: data } });
      try {
        await loaded(app);
      } finally {
        await app.close();
      }
    }
    rmSync(paths[2]!);
    expect(statSync(join(data, 'quiverly', 'recent.json')).mode & 0o777).toBe(0o600);

    const app = await AppSession.launch({ env: { XDG_DATA_HOME: data } });
    try {
      const listed = await homeList(app, 'recent');
      expect(listed).toEqual([
        { name: 'Gone.pdf', where: home, missing: true, title: `This file is gone: ${paths[2]}` },
        { name: 'Form.pdf', where: home, missing: false, title: paths[1] },
        { name: 'Letter.pdf', where: home, missing: false, title: paths[0] },
      ]);
      await choose(app, 'recent', 'Gone.pdf');
      await choose(app, 'recent', 'Letter.pdf');
      await loaded(app);
      expect(await tabTitles(app)).toEqual(['Letter.pdf']);
    } finally {
      await app.close();
    }
    // What the last run opened is first now.
    expect(JSON.parse(readFileSync(join(data, 'quiverly', 'recent.json'), 'utf8')).paths[0]).toBe(paths[0]);
  }, 300_000);

  it('lists the unsaved work of a killed run; choosing it opens the document with the restore bar', async () => {
    const data = join(home, 'journal-data');
    const letter = join(home, 'Agreement.pdf');
    copyFileSync(fixture, letter);
    const first = await AppSession.launch({ args: [letter], env: { XDG_DATA_HOME: data } });
    try {
      await loaded(first);
      // Text typed on the page, still in its editor: unsaved work the journal keeps.
      const point = await first.execute<[number, number]>(`${TOOL}
        const box = root.querySelector('.page[data-page="0"]').getBoundingClientRect();
        const scale = tool.state.zoom * 96 / 72;
        return [box.left + 300 * scale, box.top + 400 * scale];`);
      await first.mouse([{ move: point }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
      await waitFor(() => first.execute<boolean>(`return !!document.activeElement && document.activeElement.matches('.item.editing .content')`), 'the editor');
      await first.typeText('Jane Doe');
      await waitFor(async () => journalText(data).includes('Jane Doe'), 'the journal to hold what was typed');
      // The open tab's own journal is not offered on the home page of its own run.
      await first.execute(`document.querySelector('.tabbar .tab.home').click()`);
      await homeList(first, 'recent');
      expect(await first.execute<boolean>(`return !!document.querySelector('.home .homelist.unsaved')`)).toBe(false);
      process.kill(first.appPid(), 'SIGKILL');
    } finally {
      await first.close();
    }

    const second = await AppSession.launch({ env: { XDG_DATA_HOME: data } });
    try {
      const listed = await homeList(second, 'unsaved');
      expect(listed).toHaveLength(1);
      expect(listed[0]).toMatchObject({ name: 'Agreement.pdf', missing: false });
      expect(listed[0]!.where).toMatch(/^Changes kept today at \d\d:\d\d$/);
      expect(listed[0]!.title).toContain(letter);
      await choose(second, 'unsaved', 'Agreement.pdf');
      await loaded(second);
      const bar = await waitFor(() => second.execute<string | null>(`${TOOL} const bar = root.querySelector('.recover .msg'); return bar && bar.textContent`), 'the restore bar');
      expect(bar).toMatch(/^Restore 1 unsaved change from .+\?$/);
      await second.execute(`document.querySelector('.pane:not([hidden]) .recover button.restore').click()`);
      const items = await waitFor(() => second.execute<Array<{ text?: string }> | null>(`${TOOL} return tool.state.items.length ? tool.state.items : null`), 'the restored item');
      expect(items.map((item) => item.text)).toEqual(['Jane Doe']);
      // Back home, the work now open in a tab is not offered a second time.
      await second.execute(`document.querySelector('.tabbar .tab.home').click()`);
      await homeList(second, 'recent');
      expect(await second.execute<boolean>(`return !!document.querySelector('.home .homelist.unsaved')`)).toBe(false);
    } finally {
      await second.close();
    }
  }, 300_000);
});
