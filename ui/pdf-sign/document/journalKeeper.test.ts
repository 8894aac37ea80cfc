import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToolController, type ToolServices } from '../controller';
import type { ImageItem, TextItem } from '../types';
import { decodeJournal, type JournalRecord } from './journal';
import { discardOpenJournals, JournalKeeper, type JournalHost } from './journalKeeper';
import { stubServices } from '../../../tests/toolServices';

const KEY = 'k'.repeat(64);

/**
 * A host that keeps journals in memory as the real one keeps them on disk: one per slot under
 * the content key, offered by the path it records first.
 */
function memoryHost() {
  const journals = new Map<string, JournalRecord>();
  const pictures = new Map<string, Map<string, string>>();
  const log: string[] = [];
  const at = (key: string, slot: string) => `${key}/${slot}`;
  const host: JournalHost = {
    fileKey: vi.fn(async () => KEY),
    find: async (key, path, skip) => {
      const under = [...journals].filter(([name]) => name.startsWith(`${key}/`));
      const forPath = under.some(([, journal]) => journal.path === path);
      const offered = under
        .filter(([name, journal]) => !skip.includes(name.slice(key.length + 1)) && (!forPath || journal.path === path))
        .sort(([, a], [, b]) => b.saved - a.saved)[0];
      if (!offered) return null;
      const [name, journal] = offered;
      return { slot: name.slice(key.length + 1), journal: JSON.parse(JSON.stringify(journal)), pictures: Object.fromEntries(pictures.get(name) ?? []) };
    },
    write: async (key, slot, journal) => {
      log.push(`write ${journal.items.length}`);
      journals.set(at(key, slot), JSON.parse(JSON.stringify(journal)));
      const kept = pictures.get(at(key, slot));
      for (const id of [...(kept?.keys() ?? [])]) if (!journal.pictures.includes(id)) kept!.delete(id);
    },
    putPicture: async (key, slot, id, src) => {
      log.push(`picture ${id}`);
      if (!pictures.has(at(key, slot))) pictures.set(at(key, slot), new Map());
      pictures.get(at(key, slot))!.set(id, src);
    },
    remove: async (key, slot) => {
      log.push('remove');
      journals.delete(at(key, slot));
      pictures.delete(at(key, slot));
    },
    ageOut: async () => void log.push('ageOut'),
  };
  /** The one journal kept, if there is exactly one. */
  const only = (): JournalRecord | undefined => (journals.size === 1 ? [...journals.values()][0] : undefined);
  return { host, journals, pictures, log, only };
}

const services: ToolServices = stubServices({
  readHostFile: async (path) => ({ name: 'letter.pdf', bytes: new Uint8Array([1]), path }),
});

const text = (id: string, body = 'Jane'): TextItem => ({
  id,
  page: 0,
  kind: 'text',
  x: 10,
  y: 20,
  text: body,
  font: { family: '', bold: false, italic: false, std: 'Helvetica' },
  size: 12,
  color: '#000000',
});
const image: ImageItem = { id: 'img', page: 0, kind: 'image', src: 'data:image/png;base64,AAAA', w: 10, h: 10, x: 0, y: 0 };

/** The keeper as a page freshly loaded has it: what a crash or a restart leaves. */
async function freshPage(): Promise<typeof JournalKeeper> {
  vi.resetModules();
  return (await import('./journalKeeper')).JournalKeeper;
}

async function openTool(host: JournalHost, Keeper: typeof JournalKeeper = JournalKeeper, path = '/docs/letter.pdf') {
  const tool = new ToolController(services, () => ({ onTitle() {}, onDirty() {}, onOpenInNewTab() {} }), () => 1000);
  const keeper = new Keeper(tool, host);
  const stop = keeper.attach();
  await tool.start({ path });
  await vi.runAllTimersAsync();
  return { tool, keeper, stop };
}

describe('a tab keeping its crash journal', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(async () => {
    // The tabs a test left open end with it.
    await discardOpenJournals();
    vi.useRealTimers();
  });

  it('writes the unsaved items about a second after a change, each picture once, and keys the file through the host', async () => {
    const { host, only, log } = memoryHost();
    const { tool } = await openTool(host);
    expect(host.fileKey).toHaveBeenCalledWith('/docs/letter.pdf');
    expect(log).toEqual(['ageOut']);
    tool.changeItems([text('a'), image]);
    await vi.advanceTimersByTimeAsync(200);
    tool.changeItems((items) => [...items, { ...image, id: 'img2', x: 50 }]);
    await vi.advanceTimersByTimeAsync(299);
    expect(log).toEqual(['ageOut']);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(['ageOut', 'picture p1', 'write 3']);
    tool.updateItem('a', { text: 'Jane Doe' });
    await vi.runAllTimersAsync();
    expect(log).toEqual(['ageOut', 'picture p1', 'write 3', 'write 3']);
    const written = decodeJournal(only(), { p1: image.src });
    expect(written?.items).toEqual(tool.state.items);
    expect(written?.path).toBe('/docs/letter.pdf');
  });

  it('offers a journal found at opening; Restore brings the items back unsaved as one undo step', async () => {
    const first = memoryHost();
    const before = await openTool(first.host);
    before.tool.changeItems([text('a'), image]);
    await vi.runAllTimersAsync();

    // The program died; the same file is opened again.
    const { tool, keeper } = await openTool(first.host, await freshPage());
    expect(keeper.offer?.question).toMatch(/^Restore 2 unsaved changes from .+\?$/);
    expect(tool.state.dirty).toBe(false);
    keeper.restore();
    expect(keeper.offer).toBeNull();
    expect(tool.state.items).toEqual([text('a'), image]);
    expect(tool.state.dirty).toBe(true);
    expect(tool.state.undoStack).toEqual([[]]);
    await vi.runAllTimersAsync();
    // The tab took the journal over: its picture was not stored again, and one journal is left.
    expect(first.log.filter((line) => line.startsWith('picture'))).toEqual(['picture p1']);
    expect(first.journals.size).toBe(1);
    tool.undo();
    expect(tool.state.items).toEqual([]);
  });

  it('keeps an offered journal until the user chooses, even when the tab writes nothing', async () => {
    const { host, journals } = memoryHost();
    const before = await openTool(host);
    before.tool.changeItems([text('a')]);
    await vi.runAllTimersAsync();
    const Keeper = await freshPage();
    const { keeper, stop } = await openTool(host, Keeper);
    stop();
    await vi.runAllTimersAsync();
    expect(journals.size).toBe(1);
    const again = await openTool(host, Keeper);
    again.keeper.discard();
    await vi.runAllTimersAsync();
    expect(journals.size).toBe(0);
    expect(keeper.offer).not.toBeNull();
  });

  it.each([
    ['a save (the tab is no longer unsaved)', (tool: ToolController) => tool.setDirty(false)],
    ['closing the tab', (_tool: ToolController, stop: () => void) => stop()],
    ['closing the window past the question', () => void discardOpenJournals()],
    ['undoing every item away', (tool: ToolController) => tool.undo()],
  ])('deletes the journal after %s', async (_what, act) => {
    const { host, journals } = memoryHost();
    const { tool, stop } = await openTool(host);
    tool.changeItems([text('a')]);
    await vi.runAllTimersAsync();
    expect(journals.size).toBe(1);
    act(tool, stop);
    await vi.runAllTimersAsync();
    expect(journals.size).toBe(0);
    stop();
  });

  it('journals what an editor holds before its first commit, and forgets it when the edit is thrown away', async () => {
    const { host, journals, only } = memoryHost();
    const { tool, keeper } = await openTool(host);
    tool.replaceItems([text('a', '')]);
    tool.startEditing('a');
    expect(tool.state.dirty).toBe(false);
    keeper.draft('a', 'Jane Do');
    await vi.runAllTimersAsync();
    expect(decodeJournal(only(), {})?.items).toEqual([text('a', 'Jane Do')]);
    // Emptied and committed: the item goes, and so does the journal that held only it.
    tool.commitText(tool.state.items[0]!, '');
    await vi.runAllTimersAsync();
    expect(tool.state.items).toEqual([]);
    expect(journals.size).toBe(0);
  });

  it('offers nothing when the same file is open in another tab, whose journal is live work', async () => {
    const { host } = memoryHost();
    const first = await openTool(host);
    first.tool.changeItems([text('a')]);
    await vi.runAllTimersAsync();
    const second = await openTool(host);
    expect(second.keeper.offer).toBeNull();
    first.stop();
    second.stop();
  });

  it('keeps form values beside the items and counts each as a change', async () => {
    const { host, only } = memoryHost();
    const tool = new ToolController(services, () => ({ onTitle() {}, onDirty() {}, onOpenInNewTab() {} }), () => 1000);
    let forms: Record<string, string | boolean> = {};
    const keeper = new JournalKeeper(tool, host, () => forms);
    const stop = keeper.attach();
    await tool.start({ path: '/docs/letter.pdf' });
    await vi.runAllTimersAsync();
    forms = { name: 'Jane', agree: true };
    tool.setDirty(true);
    keeper.changed();
    await vi.runAllTimersAsync();
    expect(decodeJournal(only(), {})).toMatchObject({ items: [], forms });
    // The program dies and the file is opened again.
    const again = await openTool(host, await freshPage());
    expect(again.keeper.offer?.question).toMatch(/^Restore 2 unsaved changes/);
    again.stop();
    stop();
  });

  it('a save that lands while a write is queued still leaves no journal behind', async () => {
    const { host, journals } = memoryHost();
    const { tool, keeper } = await openTool(host);
    tool.changeItems([text('a')]);
    await keeper.flush();
    tool.setDirty(false);
    await vi.runAllTimersAsync();
    expect(journals.size).toBe(0);
  });

  it('turns recovery off with a toast for a journal over 64 MB, and deletes the stale one', async () => {
    const { host, journals } = memoryHost();
    const { tool } = await openTool(host);
    tool.changeItems([text('a')]);
    await vi.runAllTimersAsync();
    const huge = { ...image, src: `data:image/png;base64,${'A'.repeat(64 * 1024 * 1024)}` };
    tool.changeItems((items) => [...items, huge]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(tool.state.toast?.msg).toBe('Recovery is off for letter.pdf: its unsaved changes are larger than 64 MB.');
    expect(journals.size).toBe(0);
  });

  it('ignores a journal it cannot read, with a warning, and opens as usual', async () => {
    const { host, journals } = memoryHost();
    journals.set(`${KEY}/t0`, { version: 99, path: '/docs/letter.pdf' } as unknown as JournalRecord);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { tool, keeper } = await openTool(host);
    expect(keeper.offer).toBeNull();
    expect(tool.state.document?.name).toBe('letter.pdf');
    expect(warn).toHaveBeenCalledWith('ignored a crash journal that could not be read', KEY);
    host.find = async () => Promise.reject('permission denied');
    const other = await openTool(host, await freshPage());
    expect(other.keeper.offer).toBeNull();
    expect(other.tool.state.document).not.toBeNull();
    warn.mockRestore();
  });

  // Two copies of one blank form (same bytes, two names) filled in two tabs, then the program
  // killed: each copy gets its own text back, and saving one leaves the other's journal.
  it('keeps the journals of two tabs on files with the same bytes apart', async () => {
    const { host, journals } = memoryHost();
    const alice = await openTool(host, JournalKeeper, '/forms/form-alice.pdf');
    const bob = await openTool(host, JournalKeeper, '/forms/form-bob.pdf');
    alice.tool.changeItems([text('a', 'Alice Example')]);
    bob.tool.changeItems([text('b', 'Bob Example'), image]);
    await vi.runAllTimersAsync();
    expect(journals.size).toBe(2);

    const Keeper = await freshPage();
    const again = { alice: await openTool(host, Keeper, '/forms/form-alice.pdf'), bob: await openTool(host, Keeper, '/forms/form-bob.pdf') };
    expect(again.alice.keeper.offer?.question).toMatch(/^Restore 1 unsaved change from /);
    again.alice.keeper.restore();
    again.bob.keeper.restore();
    expect(again.alice.tool.state.items).toEqual([text('a', 'Alice Example')]);
    expect(again.bob.tool.state.items).toEqual([text('b', 'Bob Example'), image]);
    await vi.runAllTimersAsync();
    expect(journals.size).toBe(2);

    again.bob.tool.setDirty(false);
    await vi.runAllTimersAsync();
    expect([...journals.values()].map((journal) => journal.path)).toEqual(['/forms/form-alice.pdf']);
  });

  it('offers the journal of a moved file naming where its changes were made, and none twice', async () => {
    const { host } = memoryHost();
    const bob = await openTool(host, JournalKeeper, '/forms/form-bob.pdf');
    bob.tool.changeItems([text('b', 'Bob Example')]);
    await vi.runAllTimersAsync();
    const Keeper = await freshPage();
    const moved = await openTool(host, Keeper, '/elsewhere/form.pdf');
    expect(moved.keeper.offer?.question).toBe('Restore 1 unsaved change made to form-bob.pdf?');
    // Shown in one tab, the same journal is not offered in a second.
    const second = await openTool(host, Keeper, '/elsewhere/form.pdf');
    expect(second.keeper.offer).toBeNull();
  });

  it('tells the user once when the host refuses the journal, and goes on', async () => {
    const { host } = memoryHost();
    host.write = async () => Promise.reject(new Error('/data/recovery: this folder of crash journals belongs to another user, so no journal is kept there'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { tool } = await openTool(host);
    const toast = vi.spyOn(tool, 'showToast');
    tool.changeItems([text('a')]);
    await vi.runAllTimersAsync();
    tool.changeItems([text('a'), text('b')]);
    await vi.runAllTimersAsync();
    expect(toast.mock.calls).toEqual([
      ['Recovery is off for letter.pdf: /data/recovery: this folder of crash journals belongs to another user, so no journal is kept there'],
    ]);
    expect(tool.state.items).toHaveLength(2);
    warn.mockRestore();
  });
});
