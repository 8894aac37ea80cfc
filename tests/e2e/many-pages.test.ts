// A PDF of 200,000 small pages opened beside a tab with unsaved work: it opens, page 1 shows,
// the web process stays well within memory and the other tab keeps answering. Asking for
// every page at once once took the web process to about 9 GB and froze every tab.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, repoRoot, secondLaunch, uniqueInstance, waitFor } from './app';
import { webProcessPeak } from '../../bench/procs.mjs';
import { makeManyPagesPdf } from '../fixtures/pdf/large';

const PAGES = 200_000;
const work = mkdtempSync(join(tmpdir(), 'quiverly-many-'));
const letter = join(work, 'Letter.pdf');
const many = join(work, 'Mailing.pdf');
const instance = uniqueInstance();
let app: AppSession;

const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;
/** Script prefix: the tool of the tab that holds the long document, shown or not. */
const MANY = `const tool = [...document.querySelectorAll('.pdfsign')].find((t) => t.quiverlyTool?.state.document?.name === 'Mailing.pdf');`;

beforeAll(async () => {
  copyFileSync(join(repoRoot, 'tests/fixtures/pdf/rotations.pdf'), letter);
  writeFileSync(many, makeManyPagesPdf(PAGES));
  app = await AppSession.launch({ instance, args: [letter] });
  await waitFor(() => app.execute<boolean>(`${TOOL} return !!tool && tool.querySelectorAll('.page').length === 4`), 'the letter');
  // Unsaved work in the first tab.
  await app.execute(`${TOOL} tool.quiverlyTool.changeItems([{ id: 'w1', page: 0, kind: 'text', x: 20, y: 40, text: 'Unsaved',
    font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 12, color: '#000000' }])`);
}, 120_000);

afterAll(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

it('opens, shows page 1 within bounded memory, and the other tab keeps answering', { timeout: 300_000 }, async () => {
  expect(await secondLaunch(instance, [many])).toBe(0);
  await waitFor(
    () => app.execute<boolean>(`${MANY} const c = tool && tool.querySelector('.page[data-page="0"] canvas'); return !!c && c.width > 0`),
    'page 1 of the long document',
    180_000,
  );
  const shown = await app.execute<{ tabs: string[]; boxes: number; count: number; scroll: number }>(`${MANY}
    const t = tool.quiverlyTool.state.document;
    return { tabs: [...document.querySelectorAll('.tabbar .tab')].map((x) => x.textContent), boxes: tool.querySelectorAll('.page').length,
      count: t.pdf.pageCount, scroll: tool.querySelector('.pages').scrollHeight };`);
  expect(shown.count).toBe(PAGES);
  // Only the pages near the view are laid out; the rest stand in at the last page's size.
  expect(shown.boxes).toBeLessThan(1000);
  expect(shown.scroll).toBeGreaterThan(shown.boxes * 150);
  expect(shown.tabs.some((t) => t.includes('Mailing.pdf'))).toBe(true);

  // The first tab still answers, with its work as it was.
  await app.execute(`[...document.querySelectorAll('.tabbar .tab')].find((t) => t.textContent.includes('Letter.pdf')).click()`);
  const first = await waitFor(
    () => app.execute<{ items: number; dirty: boolean } | null>(`${TOOL} const s = tool && tool.quiverlyTool.state;
      return s && s.document && s.document.name === 'Letter.pdf' ? { items: s.items.length, dirty: s.dirty } : null;`),
    'the first tab',
  );
  expect(first).toEqual({ items: 1, dirty: true });
  expect(webProcessPeak(app.appPid())).toBeLessThan(1.5 * 1024 ** 3);
});
