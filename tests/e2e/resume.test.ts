// Picking up where a save left off, in the real app: text typed on the page, a drawn signature
// and a mark are saved; the saved copy opened again offers them back; Edit puts them back as
// items over the original's bytes; the second save is the original plus one update, which
// poppler and qpdf read.
import { afterAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, repoRoot, saveWithCtrlS, waitFor } from './app';
import { qpdfCheck, words } from '../readback';

const fixture = join(repoRoot, 'tests/fixtures/pdf/tool/items.pdf');
const home = mkdtempSync(join(tmpdir(), 'quiverly-resume-'));
afterAll(() => rmSync(home, { recursive: true, force: true }));

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root && root.quiverlyTool;`;
const DOT = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR42mNgAAIAAAUAAen63NgAAAAASUVORK5CYII=';

interface Shown {
  loaded: boolean;
  bar: string | null;
  items: Array<{ id: string; kind: string; text?: string; x: number; y: number }>;
  length: number;
  dirty: boolean;
  toast: string | null;
  busy: boolean;
}

function shown(app: AppSession): Promise<Shown> {
  return app.execute<Shown>(`${TOOL}
    if (!tool) return { loaded: false, bar: null, items: [], length: 0, dirty: false, toast: null, busy: false };
    const bar = root.querySelector('.resumebar .msg');
    const toast = root.querySelector('.toast .msg');
    const doc = tool.state.document;
    return {
      loaded: root.querySelectorAll('.page').length > 0 && (tool.state.runsByPage.get(0) || []).length > 0,
      bar: bar ? bar.textContent : null,
      items: tool.state.items,
      length: doc ? (doc.bytes ? doc.bytes.length : doc.size) : 0,
      dirty: tool.state.dirty,
      toast: toast ? toast.textContent : null,
      busy: !!root.querySelector('.busy'),
    };`);
}

const loaded = (app: AppSession) => waitFor(async () => (await shown(app)).loaded || undefined, 'the document to show');

async function save(app: AppSession): Promise<string> {
  await saveWithCtrlS(app);
  return waitFor(async () => {
    const s = await shown(app);
    return s.toast !== null && !s.busy ? s.toast : undefined;
  }, 'the toast after saving', 60_000);
}

describe('a saved copy opened again', () => {
  it('offers its items back; Edit and save again gives the original plus one update', async () => {
    const data = join(home, 'data');
    const letter = join(home, 'letter.pdf');
    copyFileSync(fixture, letter);
    const original = readFileSync(letter);

    const first = await AppSession.launch({ args: [letter], env: { XDG_DATA_HOME: data } });
    try {
      await loaded(first);
      // Text typed on the page where a click put it.
      const point = await first.execute<[number, number]>(`${TOOL}
        const box = root.querySelector('.page[data-page="0"]').getBoundingClientRect();
        const scale = tool.state.zoom * 96 / 72;
        return [box.left + 300 * scale, box.top + 400 * scale];`);
      await first.mouse([{ move: point }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
      await waitFor(() => first.execute<boolean>(`return !!document.activeElement && document.activeElement.matches('.item.editing .content')`), 'the editor');
      await first.typeText('Janeword');
      // A drawn signature and a mark, as the library and the mark buttons place them.
      await first.execute(`${TOOL}
        tool.commitPendingEdits();
        tool.changeItems((items) => [...items,
          { id: 'sig', page: 0, kind: 'image', src: '${DOT}', w: 120, h: 40, x: 100, y: 500, ink: { w: 120, h: 40, color: '#0000ff', strokes: [[10, 20, 3, 110, 20, 3]] } },
          { id: 'tick', page: 0, kind: 'mark', mark: 'check', x: 60, y: 560, w: 14, h: 14, color: '#000000' }]);`);
      expect(await save(first)).toBe('Saved letter-signed.pdf');
    } finally {
      await first.close();
    }
    const saved = join(home, 'letter-signed.pdf');
    const before = words(saved)[0]!.words.find((w) => w.text === 'Janeword');
    expect(before).toBeDefined();

    const second = await AppSession.launch({ args: [saved], env: { XDG_DATA_HOME: data } });
    try {
      await loaded(second);
      const bar = await waitFor(async () => (await shown(second)).bar, 'the offer to edit the items again');
      expect(bar).toMatch(/^This file has 3 items added by Quiverly on .+\. Edit them again\?$/);
      expect((await shown(second)).items).toEqual([]);
      await second.execute(`document.querySelector('.pane:not([hidden]) .resumebar button.resume').click()`);
      const back = await waitFor(async () => {
        const s = await shown(second);
        return s.items.length === 3 && s.loaded ? s : undefined;
      }, 'the items back');
      expect(back.bar).toBeNull();
      expect(back.dirty).toBe(true);
      expect(back.length).toBe(original.length);
      expect(back.items.map((item) => item.kind).sort()).toEqual(['image', 'mark', 'text']);
      const text = back.items.find((item) => item.kind === 'text')!;
      expect(text.text).toBe('Janeword');
      // Moved and changed, as the text panel and a drag would.
      await second.execute(`${TOOL} tool.updateItem(${JSON.stringify(text.id)}, { x: ${text.x + 100}, text: 'Johnword' });`);
      expect(await save(second)).toBe('Saved letter-signed-signed.pdf');
    } finally {
      await second.close();
    }

    const again = join(home, 'letter-signed-signed.pdf');
    const bytes = readFileSync(again);
    expect(bytes.subarray(0, original.length).equals(original)).toBe(true);
    expect(qpdfCheck(again).status).toBe(0);
    const found = words(again)[0]!.words;
    expect(found.some((w) => w.text === 'Janeword')).toBe(false);
    const moved = found.find((w) => w.text === 'Johnword');
    // Where it was moved: 100 points to the right of where the first save drew it, on its line.
    expect(moved!.xMin - before!.xMin).toBeCloseTo(100, 0);
    expect(moved!.yMin).toBeCloseTo(before!.yMin, 0);
    // Only one update follows the original: the first save's drawing is gone, not underneath.
    expect(bytes.subarray(original.length).toString('latin1').match(/%%EOF/g)).toHaveLength(1);
  }, 300_000);
});
